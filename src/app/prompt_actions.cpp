// The actions behind a row: the prompt editor, deleting a video after asking,
// and opening a file in the desktop's own program.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <system_error>

#include <QDialog>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

#include "app/uc_login_app.hpp"
#include "app/widgets.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "runs/sidecar.hpp"

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

namespace clipmill::app {

namespace {

// The box's text with every character as typed: the toolkit's own plain-text
// conversion would turn no-break spaces into spaces and line and paragraph
// separators into line breaks. Only the separators between the document's
// blocks (the lines of the box) become "\n".
std::string editor_text(const QPlainTextEdit& box) {
    QString raw = box.document()->toRawText();
    raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return raw.toStdString();
}

// Escape would close the editor and drop what was typed: it asks first.
class PromptEditorDialog final : public QDialog {
public:
    using QDialog::QDialog;
    // True when the typed text may be dropped.
    std::function<bool()> may_discard;

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (e->matches(QKeySequence::Cancel) && may_discard && !may_discard()) {
            e->accept();
            return;
        }
        QDialog::keyPressEvent(e);
    }
};

// The prompt index of a video named "Prompt{i}.mp4".
std::optional<int> prompt_index_of_video(const fs::path& path) {
    static const std::regex name_re("Prompt([1-9][0-9]{0,8})\\.mp4");
    std::smatch m;
    const std::string name = u8string(path.filename());
    if (!std::regex_match(name, m, name_re)) return std::nullopt;
    return std::stoi(m[1]);
}

}  // namespace

void UCLoginApp::open_editor_dialog(int idx) {
    if (idx < 1) return;
    const auto item = prompts.at(idx);
    if (!item) return;
    if (!list_may_change("sửa prompt")) return;
    // A workbook is the spreadsheet program's to change: an edit here could
    // never be saved.
    if (const auto refused = edits_refused()) {
        if (logger) logger->log(*refused);
        dialogs_->error(root, "Sửa Prompt " + std::to_string(idx), *refused);
        return;
    }

    auto* dialog = new PromptEditorDialog(root);
    dialog->setObjectName(QStringLiteral("promptEditor"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Sửa Prompt %1").arg(idx));
    dialog->resize(820, 520);
    // Until it closes, the main window receives no input.
    dialog->setWindowModality(Qt::ApplicationModal);

    auto* col = new QVBoxLayout(dialog);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* box = new QPlainTextEdit(dialog);
    box->setObjectName(QStringLiteral("editorText"));
    box->setPlainText(QString::fromStdString(item->text));
    // What the box shows for the stored text: a box that still shows it was
    // not edited, and saving it keeps the stored text's own characters.
    const std::string shown = editor_text(*box);
    const std::string original = item->text;
    auto* box_line = new QHBoxLayout();
    box_line->setContentsMargins(10, 10, 10, 10);
    box_line->addWidget(box);
    col->addLayout(box_line, 1);

    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(10, 0, 10, 10);
    bar->setSpacing(0);
    bar->addStretch(1);
    auto* cancel = new QPushButton(QString::fromUtf8("Hủy"), dialog);
    cancel->setObjectName(QStringLiteral("editorCancel"));
    auto* save = new QPushButton(QString::fromUtf8("Lưu"), dialog);
    save->setObjectName(QStringLiteral("editorSave"));
    save->setDefault(true);
    bar->addSpacing(6);
    bar->addWidget(cancel);
    bar->addSpacing(12);
    bar->addWidget(save);
    bar->addSpacing(6);
    col->addLayout(bar);

    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    dialog->may_discard = [this, dialog, box, shown, idx] {
        if (editor_text(*box) == shown) return true;
        return dialogs_->ask_yes_no(dialog, "Sửa Prompt " + std::to_string(idx), "Bỏ các thay đổi?");
    };
    QObject::connect(save, &QPushButton::clicked, dialog, [this, dialog, box, idx, shown, original] {
        const std::string typed = editor_text(*box);
        const std::string content = typed == shown ? original : typed;
        // An empty prompt would take its line out of the file and move every
        // later prompt onto another's video.
        if (text::trim(content).empty()) {
            dialogs_->error(dialog, "Sửa Prompt " + std::to_string(idx), "Prompt không được để trống");
            return;
        }
        if (!list_may_change("sửa prompt")) return;
        // A list that no longer reaches idx stores nothing; the dialog stays open.
        if (!prompts.set_text(idx, text::trim(content))) return;
        render_page();
        dialog->accept();
    });

    dialog->show();
    box->setFocus();
}

void UCLoginApp::delete_file_and_refresh(const std::string& path) {
    const fs::path p = u8path(path);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(p, ec))) {
        dialogs_->info(root, "Thông báo", "File không tồn tại.");
        return;
    }
    const std::string name = u8string(p.filename());
    if (!dialogs_->ask_yes_no(root, "Xóa video?", "Bạn chắc muốn xóa:\n" + name + "?")) return;

    try {
        // A video is a file: a folder in its place is refused like the
        // platform's file removal would, never removed.
        if (fs::is_directory(fs::symlink_status(p))) {
            throw fs::filesystem_error("remove", p, std::make_error_code(std::errc::is_a_directory));
        }
        if (!fs::remove(p)) {
            throw fs::filesystem_error("remove", p, std::make_error_code(std::errc::no_such_file_or_directory));
        }
    } catch (const fs::filesystem_error& e) {
        dialogs_->error(root, "Lỗi xóa file", e.code().message() + ": " + path);
        return;
    } catch (const std::exception& e) {
        dialogs_->error(root, "Lỗi xóa file", e.what());
        return;
    }
    if (logger) logger->log("[Xóa] " + path);
    // The video's record goes with it: a sidecar left behind would describe
    // the next video of that prompt.
    const fs::path sidecar = u8path(runs::sidecar_path_for(path));
    std::error_code side_ec;
    if (fs::remove(sidecar, side_ec)) {
        if (logger) logger->log("[Xóa] " + u8string(sidecar));
    } else if (side_ec && logger) {
        logger->log("[Xóa] Không xóa được " + u8string(sidecar) + ": " + side_ec.message());
    }
    // The row's file part and state go; the rest of the page stays as it is.
    // A storyboard row's video has the row's own name.
    std::optional<int> row_idx;
    for (const PromptItem& item : prompts.snapshot()) {
        if (item.target == path) row_idx = item.index;
    }
    if (!row_idx) row_idx = prompt_index_of_video(p);
    update_plan_line();
    if (const auto idx = row_idx) {
        if (row_status) row_status->forget(*idx);
        refresh_row_file(*idx);
        update_merge_button_state();
    } else {
        render_page();
    }
}

namespace {

#if !defined(_WIN32)
// An opener that fails later than this after its start is taken for the
// opened program ending, not for a file nobody could open.
constexpr qint64 OPENER_FAIL_WINDOW_MS = 5000;
#endif

#if defined(_WIN32)
std::wstring widen(const std::string& s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// The shell's default action for the file type, as a double-click in the
// file manager would; it does not wait for the opened program.
void shell_open(const std::string& path) {
    const std::wstring wpath = widen(path);
    const auto result =
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wpath.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) {
        const DWORD err = GetLastError();
        throw std::system_error(static_cast<int>(err ? err : ERROR_NO_ASSOCIATION), std::system_category());
    }
}
#endif

}  // namespace

void UCLoginApp::open_file(const std::string& path) {
    std::error_code ec;
    if (!fs::exists(u8path(path), ec)) {
        dialogs_->error(root, "Không mở được file", "File không tồn tại: " + path);
        return;
    }
    // Said when nothing on this desktop opens the video, with where it lies,
    // so the user can open it by hand.
    const std::string no_program = "Không có chương trình nào mở được video này. File ở: " + path;
#if defined(_WIN32)
    try {
        shell_open(path);
    } catch (const std::exception& e) {
        dialogs_->error(root, "Không mở được file", no_program + "\n(" + e.what() + ")");
    }
#else
#if defined(__APPLE__)
    const QString opener = QStringLiteral("open");
#else
    const QString opener = QStringLiteral("xdg-open");
#endif
    // The opener hands the file to the desktop's program and ends; when no
    // program takes the type it ends at once with a failure and shows
    // nothing, so its exit is watched (by the event loop, never waiting on
    // it). An opener that runs the program itself may end much later, with
    // the program's own status: that is no longer ours to report.
    auto* process = new QProcess(ui_receiver_.get());
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    auto told = std::make_shared<bool>(false);
    const auto fail = [this, process, told, no_program](const std::string& detail) {
        if (*told) return;
        *told = true;
        process->deleteLater();
        if (!ui_alive.load()) return;
        dialogs_->error(root, "Không mở được file", detail.empty() ? no_program : no_program + "\n(" + detail + ")");
    };
    QObject::connect(process, &QProcess::errorOccurred, process, [process, fail, opener](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart) return;
        fail(opener.toStdString() + ": " + process->errorString().toStdString());
    });
    QObject::connect(process, &QProcess::finished, process,
                     [process, fail, started, told](int code, QProcess::ExitStatus status) {
                         if (*told) return;
                         if ((code != 0 || status != QProcess::NormalExit) && started->elapsed() < OPENER_FAIL_WINDOW_MS) {
                             fail({});
                             return;
                         }
                         *told = true;
                         process->deleteLater();
                     });
    process->start(opener, {QString::fromStdString(path)});
#endif
}

}  // namespace clipmill::app
