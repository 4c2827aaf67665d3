// The pictures of the list's rows: the start frame (or first ingredient)
// beside the prompt, read by the picture reader off the UI thread, and a
// picture that is gone or unreadable named on its row in red. The page's
// picture files are watched, so a file deleted while the list shows turns
// its row red without a redraw.
#include <QFileSystemWatcher>
#include <QLabel>
#include <QPixmap>
#include <QStringList>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "app/row_picture_notes.hpp"
#include "app/uc_login_app.hpp"
#include "core/paths.hpp"

namespace clipmill::app {

namespace {

// Files change in bursts (a folder copied in, an editor's save in steps):
// the page is looked at again once they calm down.
constexpr int RECHECK_DELAY_MS = 200;

QString q(const std::string& s) { return QString::fromStdString(s); }

// The row's own pictures, as a row property: rows drawn again find their
// answers by it.
QString pictures_key(const RowPictures& pictures) {
    QString key;
    for (const auto& p : row_picture_list(pictures)) key += q(p.path) + QLatin1Char('\n');
    return key;
}

}  // namespace

PictureThumbs& UCLoginApp::picture_thumbs() {
    if (!picture_thumbs_) {
        picture_thumbs_ = std::make_unique<PictureThumbs>(
            QSize(ROW_THUMB_W, ROW_THUMB_H), [this](const RowPictures& pictures, const PictureThumbs::Looks& looks) {
                ui([this, pictures, looks] { show_row_pictures(pictures, looks); });
            });
    }
    return *picture_thumbs_;
}

void UCLoginApp::attach_row_pictures(QWidget* row, const RowPictures& pictures) {
    row->setProperty("pictures_key", pictures_key(pictures));
    // What was seen of these files before shows at once, so a page turned
    // back does not flash empty boxes; the look that follows corrects it.
    if (const auto seen = picture_thumbs().last_seen(pictures)) apply_row_pictures(row, pictures, *seen);
    picture_thumbs().request(pictures);
    watch_row_pictures(pictures);
}

void UCLoginApp::show_row_pictures(const RowPictures& pictures, const PictureThumbs::Looks& looks) {
    if (!list_layout_) return;
    // The rows may have been drawn again meanwhile: the rows of these
    // pictures are looked up now.
    const QString key = pictures_key(pictures);
    for (int i = 0; i < list_layout_->count(); ++i) {
        QWidget* row = list_layout_->itemAt(i)->widget();
        if (row && row->property("pictures_key").toString() == key) apply_row_pictures(row, pictures, looks);
    }
}

void UCLoginApp::apply_row_pictures(QWidget* row, const RowPictures& pictures, const PictureThumbs::Looks& looks) {
    const auto list = row_picture_list(pictures);
    if (looks.size() != list.size()) return;
    QStringList faults, details;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (looks[i].found == PictureThumbs::Found::Ok) continue;
        const auto fault =
            looks[i].found == PictureThumbs::Found::Missing ? PictureFault::Missing : PictureFault::Unreadable;
        faults << q(picture_fault_text(list[i], fault));
        details << faults.back() + QStringLiteral("\n    ") + q(list[i].path);
    }

    if (auto* picture = row->findChild<QLabel*>(QStringLiteral("rowPicture"))) {
        const int cover = cover_picture(pictures);
        const PictureThumbs::Picture& shown = looks[static_cast<std::size_t>(cover)];
        if (shown.found == PictureThumbs::Found::Ok) {
            picture->setPixmap(QPixmap::fromImage(shown.thumb));
            picture->setToolTip(q(list[static_cast<std::size_t>(cover)].path));
        } else {
            picture->clear();
            picture->setToolTip(details.join(QLatin1Char('\n')));
        }
        const bool fault = !faults.isEmpty();
        if (picture->property("fault").toBool() != fault) {
            // The style sheet's red border follows the property once the
            // label is styled again.
            picture->setProperty("fault", fault);
            picture->style()->unpolish(picture);
            picture->style()->polish(picture);
        }
    }
    if (auto* line = row->findChild<QLabel*>(QStringLiteral("rowPictureFault"))) {
        if (faults.isEmpty()) {
            line->hide();
            line->clear();
            line->setToolTip({});
        } else {
            // The first fault by name; the tooltip lists them all with their paths.
            QString text = faults.front();
            if (faults.size() > 1) text += QStringLiteral(" (+%1)").arg(faults.size() - 1);
            line->setText(text);
            line->setToolTip(details.join(QLatin1Char('\n')));
            line->show();
        }
    }
}

void UCLoginApp::watch_row_pictures(const RowPictures& pictures) {
    if (!list_content_) return;
    if (!picture_watch_) {
        picture_watch_ = new QFileSystemWatcher(list_content_);
        picture_recheck_ = new QTimer(list_content_);
        picture_recheck_->setSingleShot(true);
        picture_recheck_->setInterval(RECHECK_DELAY_MS);
        QObject::connect(picture_recheck_, &QTimer::timeout, [this] { recheck_row_pictures(); });
        QObject::connect(picture_watch_, &QFileSystemWatcher::fileChanged, [this] { picture_recheck_->start(); });
        QObject::connect(picture_watch_, &QFileSystemWatcher::directoryChanged,
                         [this] { picture_recheck_->start(); });
    }
    // A file the watcher lost (deleted, then put back) is watched again;
    // its folder tells when a missing one comes.
    const QStringList files = picture_watch_->files();
    const QStringList dirs = picture_watch_->directories();
    QStringList add;
    for (const auto& p : row_picture_list(pictures)) {
        std::error_code ec;
        const fs::path file = u8path(p.path);
        const QString name = q(p.path);
        if (fs::is_regular_file(file, ec) && !files.contains(name) && !add.contains(name)) add << name;
        const QString dir = q(u8string(file.parent_path()));
        if (fs::is_directory(file.parent_path(), ec) && !dirs.contains(dir) && !add.contains(dir)) add << dir;
    }
    if (!add.isEmpty()) picture_watch_->addPaths(add);
}

void UCLoginApp::unwatch_row_pictures() {
    if (!picture_watch_) return;
    if (picture_recheck_) picture_recheck_->stop();
    QStringList all = picture_watch_->files() + picture_watch_->directories();
    if (!all.isEmpty()) picture_watch_->removePaths(all);
}

void UCLoginApp::recheck_row_pictures() {
    if (!list_layout_) return;
    for (int i = 0; i < list_layout_->count(); ++i) {
        QWidget* row = list_layout_->itemAt(i)->widget();
        if (!row || row->property("pictures_key").toString().isEmpty()) continue;
        const auto item = prompts.at(row->property("prompt_index").toInt());
        if (!item || item->pictures.empty()) continue;
        picture_thumbs().request(item->pictures);
        watch_row_pictures(item->pictures);
    }
}

}  // namespace clipmill::app
