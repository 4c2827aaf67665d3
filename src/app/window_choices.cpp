// The choices of the window that outlive a start: the Flow address in force,
// and the settings remembered between starts in an INI file (accounts ticked,
// model, aspect, duration, download size, credit cap, headless, GPU, the last
// prompt file, the Flow address and the window's geometry).
#include <algorithm>

#include <QByteArray>
#include <QTimer>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QStringList>

#include "app/account_list.hpp"
#include "app/logger.hpp"
#include "app/uc_login_app.hpp"
#include "app/widgets.hpp"
#include "core/choices.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "flow/flow_address.hpp"
#include "flow/site_loader.hpp"

namespace clipmill::app {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

bool is_one_of(const std::string& v, const std::vector<std::string>& options) {
    return std::find(options.begin(), options.end(), v) != options.end();
}

}  // namespace

bool UCLoginApp::apply_flow_address() {
    std::string base = options_.site.base_url;
    if (!text::trim(flow_url_var).empty()) {
        const flow::FlowAddress given = flow::check_flow_address(flow_url_var, "Địa chỉ Flow");
        if (given.error) {
            dialogs_->error(root, "Địa chỉ Flow", *given.error);
            return false;
        }
        base = given.url;
    }
    if (base == site_in_use_.base_url) return true;
    // A run reads the site while it goes; the field waits while one runs,
    // so this is the case only between runs.
    const runs::Holdings& h = holdings();
    if (h.running(runs::Use::Batch) > 0 || h.running(runs::Use::Regeneration) > 0 || h.running(runs::Use::SignIn) > 0)
        return true;
    site_in_use_.base_url = base;
    if (logger) logger->log("Địa chỉ Flow: " + base);
    return true;
}

void UCLoginApp::show_batch_notice(const std::string& text) {
    if (!batch_notice) return;
    batch_notice->setText(q(text));
    batch_notice->setToolTip(q(text));
    batch_notice->show();
    // The rows' last states land with the board's next flush.
    QTimer::singleShot(RowStatusBoard::FLUSH_MS * 3, batch_notice, [this] { update_busy(); });
}

void UCLoginApp::restore_remembered_values() {
    if (!options_.settings_file) return;
    QSettings s(QString::fromStdString(u8string(*options_.settings_file)), QSettings::IniFormat);
    // A value another version wrote, or a hand edit, that no control offers
    // is dropped: the control's own default stays.
    const std::string model = s.value("run/model").toString().toStdString();
    if (is_one_of(model, flow::model_entries(site().pages()))) model_var = model;
    const std::string aspect = s.value("run/aspect").toString().toStdString();
    for (const char* a : ASPECT_ENTRIES) {
        if (aspect == a) aspect_var = aspect;
    }
    bool seconds_ok = false;
    const int seconds = s.value("run/duration").toInt(&seconds_ok);
    for (const int d : DURATION_CHOICES) {
        if (seconds_ok && seconds == d) duration_var = seconds;
    }
    const std::string download = s.value("run/download").toString().toStdString();
    if (download == "720p" || download == "1080p") download_var = download;
    bool ok = false;
    const int cap = s.value("run/max_credits", 0).toInt(&ok);
    max_credits_var = ok && cap > 0 ? std::optional<int>(cap) : std::nullopt;
    run_hidden_var = s.value("run/headless", run_hidden_var).toBool();
    use_gpu_var = s.value("run/gpu", use_gpu_var).toBool();
    const std::string url = s.value("flow/url").toString().toStdString();
    if (!url.empty() && !flow::check_flow_address(url, "Địa chỉ Flow").error) flow_url_var = url;
}

void UCLoginApp::restore_remembered_widgets() {
    if (!options_.settings_file) return;
    QSettings s(QString::fromStdString(u8string(*options_.settings_file)), QSettings::IniFormat);
    if (accounts && s.contains("accounts/checked")) {
        const QStringList ticked = s.value("accounts/checked").toStringList();
        for (const std::string& name : accounts->names()) accounts->set_checked(name, ticked.contains(q(name)));
    }
    const QByteArray geometry = s.value("window/geometry").toByteArray();
    if (root && !geometry.isEmpty()) {
        root->restoreGeometry(geometry);
        // A window kept on a larger screen than this one comes back whole.
        if (const QScreen* screen = root->screen()) {
            const QRect room = screen->availableGeometry();
            if (root->width() > room.width() || root->height() > room.height())
                root->resize(std::min(root->width(), room.width()), std::min(root->height(), room.height()));
        }
    }
    const std::string last = s.value("list/last_file").toString().toStdString();
    std::error_code ec;
    if (!last.empty() && fs::is_regular_file(u8path(last), ec)) load_prompts_file(last);
}

void UCLoginApp::remember_choices() const {
    if (!options_.settings_file) return;
    try {
        QSettings s(QString::fromStdString(u8string(*options_.settings_file)), QSettings::IniFormat);
        if (accounts) {
            QStringList ticked;
            for (const std::string& name : accounts->checked()) ticked << q(name);
            s.setValue("accounts/checked", ticked);
        }
        s.setValue("run/model", q(model_var));
        s.setValue("run/aspect", q(aspect_var));
        s.setValue("run/duration", duration_var);
        s.setValue("run/download", q(download_var));
        s.setValue("run/max_credits", max_credits_var.value_or(0));
        s.setValue("run/headless", run_hidden_var);
        s.setValue("run/gpu", use_gpu_var);
        s.setValue("flow/url", q(text::trim(flow_url_var)));
        s.setValue("list/last_file", list_from_file() ? q(prompts_file_var) : QString());
        if (root) s.setValue("window/geometry", root->saveGeometry());
        s.sync();
    } catch (...) {
    }
}

}  // namespace clipmill::app
