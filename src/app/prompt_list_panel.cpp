// The prompt list panel: choosing and loading a prompt file, the paged list
// drawn in chunks, the rows with their file chips, and the merge button state.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <thread>

#include <QFrame>
#include <QHBoxLayout>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/page_math.hpp"
#include "app/row_picture_notes.hpp"
#include "app/row_status_board.hpp"
#include "app/theme.hpp"
#include "app/uc_login_app.hpp"
#include "app/widgets.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"
#include "media/poster_frame.hpp"
#include "prompts/prompt_file.hpp"
#include "prompts/prompt_item.hpp"
#include "prompts/storyboard.hpp"
#include "runs/row_plan.hpp"
#include "runs/sidecar.hpp"

namespace clipmill::app {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

bool something_exists_at(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(u8path(path), ec));
}

constexpr int THUMB_W = UCLoginApp::ROW_THUMB_W;
constexpr int THUMB_H = UCLoginApp::ROW_THUMB_H;

// The poster scaled into the thumbnail's box; null when it cannot be read.
QImage thumbnail_of(const fs::path& poster) {
    QImage picture;
    if (!picture.load(QString::fromStdString(u8string(poster)))) return {};
    return picture.scaled(THUMB_W, THUMB_H, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QString capitalised(const std::string& words) {
    QString out = q(words);
    if (!out.isEmpty()) out[0] = out[0].toUpper();
    return out;
}

void set_thumbnail(QLabel* thumb, const QImage& picture) {
    thumb->setPixmap(QPixmap::fromImage(picture));
    thumb->show();
}

}  // namespace

int UCLoginApp::page_size() const { return std::max(1, page_size_var); }

int UCLoginApp::total_pages() const { return total_pages_for(prompts.size(), page_size()); }

void UCLoginApp::set_page_info() {
    if (!page_info) return;
    page_info->setText(q(page_info_text(current_page.load(), total_pages(), prompts.size())));
}

void UCLoginApp::set_prompts_file(const std::string& path) {
    prompts_file_var = path;
    if (prompts_file_label_) prompts_file_label_->set_wrapped_text(q(path));
}

void UCLoginApp::pick_prompts() {
    if (!list_may_change("đổi file prompt")) return;
    const auto path = dialogs_->open_file_name(
        root, "Chọn file Prompts",
        "Prompt (*.txt *.csv *.tsv *.jsonl *.xlsx);;Text (*.txt);;Bảng phân cảnh (*.csv *.tsv *.jsonl *.xlsx);;All (*.*)");
    if (!path || path->empty()) return;
    if (!settle_unsaved_edits()) return;
    load_prompts_file(*path);
}

void UCLoginApp::load_prompts_file(const std::string& path) {
    if (!list_may_change("đổi file prompt")) return;
    const std::uint64_t generation = ++load_generation_;
    // A storyboard's models and settings are checked against the pages the
    // runs will meet: the descriptions in force now.
    auto pages = site().pages();
    std::thread([this, path, generation, pages = std::move(pages)] {
        std::shared_ptr<const PromptFileText> file;
        std::shared_ptr<const Storyboard> board;
        std::string error;
        std::vector<std::string> faults;
        try {
            const fs::path where = u8path(path);
            if (prompt_file_format(where) == PromptFileFormat::Text) {
                file = std::make_shared<const PromptFileText>(read_prompt_file(where));
            } else {
                board = std::make_shared<const Storyboard>(read_storyboard(where, runs::storyboard_checks(pages)));
            }
        } catch (const StoryboardError& e) {
            faults = e.faults();
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "Không đọc được file prompt " + path + ".";
        }
        // The list, the label and the rows change together, on the UI thread,
        // and only for the load asked for last: a slow first file must not
        // replace the one the user chose after it.
        ui([this, path, generation, file, board, error, faults] {
            if (generation != load_generation_) return;
            if (!faults.empty()) {
                // Every fault at once: the user mends the file in one go.
                std::string text;
                for (const auto& line : faults) text += (text.empty() ? "" : "\n") + line;
                dialogs_->error(root, "File prompt có lỗi", text);
                return;
            }
            if (!file && !board) {
                dialogs_->error(root, "Không đọc được file prompt", error);
                return;
            }
            // A batch may have started while the file was read.
            if (!list_may_change("đổi file prompt")) return;
            auto items = file ? prompt_items_of(*file) : board->items;
            // Nothing to run: the list the user had stays.
            if (items.empty()) {
                dialogs_->error(root, "Không có prompt", no_prompt_message(path));
                return;
            }
            prompts.replace_all(std::move(items));
            loaded_file_ = file;
            loaded_board_ = board;
            list_from_quick_prompt_ = false;
            set_prompts_file(path);
            // The states of the last run belong to the old list's prompts.
            if (row_status) row_status->forget_all();
            render_page(true);
            update_plan_line();
        });
    }).detach();
}

void UCLoginApp::clear_rows() {
    if (!list_layout_) return;
    if (row_status) row_status->detach_rows();
    unwatch_row_pictures();
    while (QLayoutItem* item = list_layout_->takeAt(0)) {
        try {
            if (QWidget* w = item->widget()) {
                // Deferred: a row may be cleared from a click of one of its own buttons.
                w->hide();
                w->deleteLater();
            }
        } catch (...) {
        }
        delete item;
    }
}

void UCLoginApp::render_page(bool reset_to_first) {
    if (!list_layout_) return;
    if (reset_to_first) current_page = 1;
    const std::uint64_t generation = ++render_generation_;
    clear_rows();

    const std::size_t n = prompts.size();
    if (n == 0) {
        render_pending_ = false;
        set_page_info();
        update_merge_button_state();
        return;
    }
    const int psz = page_size();
    const int page = clamp_page(current_page.load(), total_pages_for(n, psz));
    current_page = page;
    const PageRange range = page_range(n, psz, page);
    auto snapshot = std::make_shared<const std::vector<PromptItem>>(prompts.slice(range.begin, range.end));
    render_pending_ = true;
    render_chunk(generation, std::move(snapshot), 0);
}

void UCLoginApp::render_chunk(std::uint64_t generation, std::shared_ptr<const std::vector<PromptItem>> snapshot,
                              std::size_t offset) {
    if (generation != render_generation_) return;
    if (offset >= snapshot->size()) {
        render_pending_ = false;
        set_page_info();
        update_merge_button_state();
        return;
    }
    const std::size_t end = std::min(offset + static_cast<std::size_t>(ROW_RENDER_CHUNK), snapshot->size());
    for (std::size_t i = offset; i < end; ++i) {
        _add_prompt_row((*snapshot)[i]);
    }
    QTimer::singleShot(CHUNK_DELAY_MS, list_content_,
                       [this, generation, snapshot = std::move(snapshot), end] { render_chunk(generation, snapshot, end); });
}

void UCLoginApp::next_page() {
    if (current_page.load() < total_pages()) {
        ++current_page;
        render_page();
    }
}

void UCLoginApp::prev_page() {
    if (current_page.load() > 1) {
        --current_page;
        render_page();
    }
}

void UCLoginApp::_add_prompt_row(const PromptItem& item) {
    const int idx = item.index;
    const std::string& text = item.text;
    auto* row = new QFrame(list_content_);
    row->setObjectName(QStringLiteral("promptRow"));
    row->setProperty("prompt_index", idx);
    auto* col = new QVBoxLayout(row);
    col->setContentsMargins(10, 8, 10, 8);
    col->setSpacing(4);

    // A storyboard row's own name tells the shots apart at a glance.
    QString title = QStringLiteral("Prompt %1").arg(idx);
    if (!item.name.empty()) title += QStringLiteral(" · ") + q(item.name);
    auto* header = new QLabel(title, row);
    header->setObjectName(QStringLiteral("rowHeader"));
    header->setFont(inter_font(13, true));
    col->addWidget(header, 0, Qt::AlignLeft);

    // A row with pictures shows the one its video starts from left of its
    // text; a text row keeps the whole width for its prompt.
    QVBoxLayout* text_col = col;
    QLabel* picture = nullptr;
    if (!item.pictures.empty()) {
        auto* body = new QHBoxLayout();
        body->setSpacing(8);
        picture = new QLabel(row);
        picture->setObjectName(QStringLiteral("rowPicture"));
        picture->setFixedSize(THUMB_W, THUMB_H);
        picture->setAlignment(Qt::AlignCenter);
        body->addWidget(picture, 0, Qt::AlignTop);
        text_col = new QVBoxLayout();
        text_col->setSpacing(4);
        body->addLayout(text_col, 1);
        col->addLayout(body);
    }

    auto* preview = new DoubleClickLabel(row);
    preview->setObjectName(QStringLiteral("rowPreview"));
    preview->setTextFormat(Qt::PlainText);
    preview->setText(q(preview_text(text)));
    preview->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // No wrap: a long line is cut at the row's edge rather than widening the list.
    preview->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    preview->on_double_click = [this, idx] { open_editor_dialog(idx); };
    // The row cuts a long prompt with "…"; the whole of it shows on hover,
    // as typed (escaped, so a prompt with markup is not drawn as markup).
    preview->setToolTip(QStringLiteral("<p style='white-space:pre-wrap'>") + q(text).toHtmlEscaped() +
                        QStringLiteral("</p>"));
    text_col->addWidget(preview);

    // What the row sets beyond the batch's choices, small and grey, and what
    // pictures it carries: the batch's own values need no line.
    const std::string own = runs::row_settings_text(item.settings);
    const std::string carries = row_pictures_note(item.pictures);
    if (!own.empty() || !carries.empty()) {
        auto* settings = new QLabel(q(own + (own.empty() || carries.empty() ? "" : " · ") + carries), row);
        settings->setObjectName(QStringLiteral("rowSettings"));
        settings->setTextFormat(Qt::PlainText);
        settings->setFont(inter_font(11, false));
        QPalette pal = settings->palette();
        pal.setColor(QPalette::WindowText, QColor(tone_colour(runs::Tone::Neutral)));
        settings->setPalette(pal);
        QString tip;
        if (!own.empty()) tip = QString::fromUtf8("Thiết lập riêng của hàng này; phần còn lại theo lựa chọn bên trái.");
        for (const auto& p : row_picture_list(item.pictures)) {
            tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) + capitalised(picture_role_text(p)) +
                   QStringLiteral(": ") + q(p.path);
        }
        settings->setToolTip(tip);
        if (item.pictures.empty()) {
            text_col->addWidget(settings);
        } else {
            // A picture that is gone or unreadable is named beside, in red.
            auto* line = new QHBoxLayout();
            line->setSpacing(8);
            line->addWidget(settings);
            auto* fault = new QLabel(row);
            fault->setObjectName(QStringLiteral("rowPictureFault"));
            fault->setTextFormat(Qt::PlainText);
            fault->setFont(inter_font(11, true));
            QPalette bad = fault->palette();
            bad.setColor(QPalette::WindowText, QColor(tone_colour(runs::Tone::Bad)));
            fault->setPalette(bad);
            fault->hide();
            line->addWidget(fault);
            line->addStretch(1);
            text_col->addLayout(line);
        }
    }
    if (picture) attach_row_pictures(row, item.pictures);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    auto* edit = new QPushButton(QString::fromUtf8("Sửa"), row);
    edit->setFixedWidth(70);
    auto* regen = new QPushButton(QString::fromUtf8("Tạo lại prompt này"), row);
    buttons->addWidget(edit);
    buttons->addWidget(regen);
    buttons->addStretch(1);
    col->addLayout(buttons);
    QObject::connect(edit, &QPushButton::clicked, [this, idx] { open_editor_dialog(idx); });
    QObject::connect(regen, &QPushButton::clicked, [this, idx] {
        // The text is read now, so an edit saved after the row was drawn counts.
        const auto item = prompts.at(idx);
        if (!item) return;
        regenerate_single(idx, item->text);
    });

    auto* file_line = new QFrame(row);
    file_line->setObjectName(QStringLiteral("fileLine"));
    auto* file_col = new QHBoxLayout(file_line);
    file_col->setContentsMargins(0, 0, 0, 0);
    // The chip or "(chưa có video)": rebuilt alone when the video comes or goes.
    auto* slot = new QWidget(file_line);
    slot->setObjectName(QStringLiteral("fileSlot"));
    auto* slot_col = new QHBoxLayout(slot);
    slot_col->setContentsMargins(0, 0, 0, 0);
    file_col->addWidget(slot, 1);
    fill_file_slot(slot, item);
    // Beside the file: where the prompt stands in a run, kept up to date by
    // the status board without drawing the row again.
    auto* state = new QLabel(file_line);
    state->setObjectName(QStringLiteral("rowState"));
    state->setTextFormat(Qt::PlainText);
    state->setContentsMargins(8, 4, 8, 4);
    state->setFont(inter_font(12, true));
    state->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    // Wide enough for the common labels, so the chips' buttons line up from row to row.
    state->setMinimumWidth(state->fontMetrics().horizontalAdvance(QString::fromUtf8("Đang tải 100%")) + 16);
    state->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    state->hide();
    file_col->addWidget(state, 0, Qt::AlignRight | Qt::AlignVCenter);
    if (row_status) row_status->attach_row(idx, state, regen);
    col->addWidget(file_line);

    list_layout_->addWidget(row);
}

void UCLoginApp::fill_file_slot(QWidget* slot, const PromptItem& item) {
    const std::string& target = item.target;
    QLayout* lay = slot->layout();
    while (QLayoutItem* item = lay->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Deferred: the chip's own "Xóa" may be what asked for this.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    lay->setContentsMargins(0, 0, 0, 0);
    if (something_exists_at(target)) {
        _add_file_chip(slot, target, runs::holds_another_prompts_video(item), item.outputs() - 1,
                       frame_mismatch_of(item));
        return;
    }
    auto* none = new QLabel(QString::fromUtf8("(chưa có video)"), slot);
    none->setObjectName(QStringLiteral("noVideo"));
    none->setContentsMargins(8, 4, 8, 4);
    static_cast<QHBoxLayout*>(lay)->addWidget(none, 0, Qt::AlignLeft);
    static_cast<QHBoxLayout*>(lay)->addStretch(1);
}

void UCLoginApp::refresh_row_file(int idx) {
    if (!list_layout_) return;
    for (int i = 0; i < list_layout_->count(); ++i) {
        QWidget* row = list_layout_->itemAt(i)->widget();
        if (!row || row->property("prompt_index").toInt() != idx) continue;
        if (auto* slot = row->findChild<QWidget*>(QStringLiteral("fileSlot"))) {
            const auto item = prompts.at(idx);
            fill_file_slot(slot, item ? *item : PromptItem{idx, "", target_path_for_index(idx, ".mp4")});
        }
        return;
    }
}

void UCLoginApp::_add_file_chip(QWidget* parent, const std::string& file_path, bool other_prompts, int more_outputs,
                                const std::optional<FrameMismatch>& mismatch) {
    auto* chip = new QFrame(parent);
    chip->setObjectName(QStringLiteral("fileChip"));
    // The chip takes the line's width; the state label beside it only what it needs.
    chip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* line = new QHBoxLayout(chip);
    line->setContentsMargins(8, 4, 4, 4);
    // As high with its thumbnail as without: a poster that comes later does
    // not move the rows below.
    chip->setMinimumHeight(THUMB_H + 8);
    line->setSpacing(8);
    chip->setProperty("video_path", q(file_path));
    // Left of the name, shown once the video's poster is there.
    auto* thumb = new QLabel(chip);
    thumb->setObjectName(QStringLiteral("fileThumb"));
    thumb->setFixedSize(THUMB_W, THUMB_H);
    thumb->setAlignment(Qt::AlignCenter);
    thumb->hide();
    line->addWidget(thumb);
    // A cached poster is a PNG a few kilobytes big: read here at once, the
    // row shows whole. Anything else is the worker's, never this thread's.
    const fs::path video = u8path(file_path);
    if (posters_dir_.empty()) posters_dir_ = media::poster_cache_dir();
    if (const auto cached = media::poster_cache_path(video, posters_dir_)) {
        std::error_code ec;
        const QImage picture = fs::is_regular_file(*cached, ec) ? thumbnail_of(*cached) : QImage();
        if (!picture.isNull()) {
            set_thumbnail(thumb, picture);
        } else if (!posters_failed_.count(u8string(cached->filename()))) {
            posters().request(video);
        }
    }
    // A row of several videos names its first; "(+N)" counts the others.
    QString shown = q(u8string(u8path(file_path).filename()));
    if (more_outputs > 0) shown += QStringLiteral(" (+%1)").arg(more_outputs);
    auto* name = new QLabel(shown, chip);
    name->setObjectName(QStringLiteral("fileName"));
    name->setTextFormat(Qt::PlainText);
    line->addWidget(name);
    // The file at this row's name was made for another text (a line was
    // inserted or edited since): it is not this row's video, and neither
    // the merge nor "Xong" counts it.
    if (other_prompts) {
        auto* other = new QLabel(QString::fromUtf8("Khác prompt"), chip);
        other->setObjectName(QStringLiteral("otherPrompt"));
        other->setToolTip(QString::fromUtf8("Video này được tạo cho một prompt khác; "
                                            "bấm 'Tạo lại prompt này' để tạo video của prompt này."));
        QPalette pal = other->palette();
        pal.setColor(QPalette::WindowText, QColor(tone_colour(runs::Tone::Bad)));
        other->setPalette(pal);
        other->setFont(inter_font(12, true));
        line->addWidget(other);
    }
    // The video came back, but its first (last) frame is not the picture it
    // was sent with: the user decides whether it will do.
    if (mismatch) {
        auto* proof = new QLabel(q(frame_mismatch_text(*mismatch)), chip);
        proof->setObjectName(QStringLiteral("frameMismatch"));
        proof->setTextFormat(Qt::PlainText);
        QString tip;
        for (const auto& video : mismatch->videos) tip += (tip.isEmpty() ? "" : ", ") + q(video);
        proof->setToolTip(QString::fromUtf8("Khung hình của video (%1) không giống ảnh đã gửi; "
                                            "bấm 'Tạo lại prompt này' nếu cần tạo lại.")
                              .arg(tip));
        QPalette pal = proof->palette();
        pal.setColor(QPalette::WindowText, QColor(WARNING_COLOUR));
        proof->setPalette(pal);
        proof->setFont(inter_font(12, true));
        line->addWidget(proof);
    }
    line->addStretch(1);
    auto* del = new QPushButton(QString::fromUtf8("Xóa"), chip);
    del->setFixedWidth(70);
    make_danger_button(del);
    auto* view = new QPushButton(QString::fromUtf8("Xem"), chip);
    view->setFixedWidth(70);
    line->addWidget(del);
    line->addWidget(view);
    QObject::connect(view, &QPushButton::clicked, [this, file_path] { open_file(file_path); });
    QObject::connect(del, &QPushButton::clicked, [this, file_path] { delete_file_and_refresh(file_path); });

    if (auto* lay = parent->layout()) {
        lay->setContentsMargins(4, 4, 4, 4);
        lay->addWidget(chip);
    }
}

media::PosterMaker& UCLoginApp::posters() {
    if (!posters_) {
        if (posters_dir_.empty()) posters_dir_ = media::poster_cache_dir();
        const fs::path dir = posters_dir_;
        posters_ = std::make_unique<media::PosterMaker>(
            dir, [this, dir](const fs::path& video, const std::optional<fs::path>& poster) {
                // On the maker's thread: the picture is read and scaled here.
                if (!poster) {
                    const auto key = media::poster_cache_path(video, dir);
                    if (key) ui([this, name = u8string(key->filename())] { posters_failed_.insert(name); });
                    return;
                }
                QImage picture = thumbnail_of(*poster);
                if (picture.isNull()) return;
                ui([this, video, where = *poster, picture = std::move(picture)] {
                    show_row_poster(video, where, picture);
                });
            });
    }
    return *posters_;
}

void UCLoginApp::show_row_poster(const fs::path& video, const fs::path& poster, const QImage& picture) {
    if (!list_content_) return;
    // A video replaced since it was asked for has another poster, asked for
    // by the chip that shows the new file.
    if (media::poster_cache_path(video, posters_dir_) != poster) return;
    // The rows may have been drawn again meanwhile: the chips of this video
    // are looked up now.
    const QString path = q(u8string(video));
    for (auto* chip : list_content_->findChildren<QFrame*>(QStringLiteral("fileChip"))) {
        if (chip->property("video_path").toString() != path) continue;
        if (auto* thumb = chip->findChild<QLabel*>(QStringLiteral("fileThumb"))) set_thumbnail(thumb, picture);
    }
}

void UCLoginApp::update_merge_button_state() {
    if (!merge_btn) return;
    if (merge_running_) {
        merge_btn->setEnabled(false);
        return;
    }
    // Two videos are enough to decide, so the walk stops there.
    int found = 0;
    const std::size_t n = prompts.size();
    for (std::size_t pos = 0; pos < n && found < 2; ++pos) {
        const auto read = prompts.read(pos);
        if (read.item && something_exists_at(read.item->target) && !runs::holds_another_prompts_video(*read.item))
            ++found;
    }
    merge_btn->setEnabled(found >= 2);
}

void UCLoginApp::refresh_prompt_row_after_save(int idx) {
    // Only the row of the saved video changes: the page is not drawn again,
    // so the list keeps its scroll position while videos land.
    ui([this, idx] {
        refresh_row_file(idx);
        update_merge_button_state();
    });
}

}  // namespace clipmill::app
