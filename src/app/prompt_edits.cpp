// Edits made with "Sửa" and the file they came from: the question before
// they would be lost, and writing them back into the loaded file, a line of
// a text file or a storyboard's cell.
#include <exception>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "app/uc_login_app.hpp"
#include "app/widgets.hpp"
#include "core/paths.hpp"
#include "prompts/prompt_file.hpp"
#include "prompts/storyboard.hpp"
#include "runs/row_plan.hpp"

namespace clipmill::app {

bool UCLoginApp::has_unsaved_edits() const {
    const std::vector<PromptItem> items = prompts.snapshot();
    if (loaded_board_) {
        const auto& rows = loaded_board_->items;
        if (rows.size() != items.size()) return true;
        for (std::size_t k = 0; k < rows.size(); ++k) {
            if (rows[k].text != items[k].text) return true;
        }
        return false;
    }
    if (!loaded_file_) return false;
    std::size_t k = 0;
    for (const auto& line : loaded_file_->lines) {
        if (!line.prompt) continue;
        if (k >= items.size() || items[k].text != line.text) return true;
        ++k;
    }
    return k != items.size();
}

std::optional<std::string> UCLoginApp::edits_refused() const {
    if (!loaded_board_ || loaded_board_->format != PromptFileFormat::Xlsx) return std::nullopt;
    // The engine's own refusal, so the window says what the command line says.
    try {
        storyboard_with_prompts(*loaded_board_, {});
    } catch (const PromptFileError& e) {
        return std::string(e.what());
    } catch (const std::exception&) {
    }
    return "Không sửa được " + loaded_board_->file_label + ": hãy sửa trong bảng tính.";
}

bool UCLoginApp::save_edited_prompts() {
    if (!list_from_file()) return true;
    std::vector<std::string> texts;
    for (const PromptItem& item : prompts.snapshot()) texts.push_back(item.text);
    try {
        std::vector<std::string> saved_texts;
        if (loaded_board_) {
            write_storyboard(u8path(prompts_file_var), *loaded_board_, texts);
            // Read back from the bytes just written: the cells' places moved
            // with the new texts, and the list takes each cell's own text.
            const std::string bytes = storyboard_with_prompts(*loaded_board_, texts);
            auto saved = std::make_shared<const Storyboard>(parse_storyboard(
                bytes, loaded_board_->format, loaded_board_->file_label, runs::storyboard_checks(site().pages()),
                loaded_board_->folder));
            for (const PromptItem& row : saved->items) saved_texts.push_back(row.text);
            loaded_board_ = saved;
        } else {
            auto saved = std::make_shared<const PromptFileText>(with_prompt_texts(*loaded_file_, texts));
            write_prompt_file(u8path(prompts_file_var), *saved);
            for (const auto& line : saved->lines) {
                if (line.prompt) saved_texts.push_back(line.text);
            }
            loaded_file_ = saved;
        }
        // The list holds what the file now says (an edit's line breaks became
        // spaces), so a video made from here on carries the file's own text
        // in its sidecar and the next run of the file does not take it for
        // another prompt's.
        for (std::size_t k = 0; k < saved_texts.size(); ++k) {
            const int idx = static_cast<int>(k) + 1;
            if (const auto item = prompts.at(idx); item && item->text != saved_texts[k])
                prompts.set_text(idx, saved_texts[k]);
        }
        if (logger) logger->log("Đã lưu các prompt đã sửa vào " + prompts_file_var);
        render_page();
        return true;
    } catch (const std::exception& e) {
        dialogs_->error(root, "Không lưu được file prompt", e.what());
        return false;
    }
}

bool UCLoginApp::settle_unsaved_edits() {
    if (!has_unsaved_edits()) return true;
    switch (dialogs_->ask_save(root, "Prompt đã sửa", "Lưu các prompt đã sửa vào " + prompts_file_var + "?")) {
        case Dialogs::SaveChoice::Save: return save_edited_prompts();
        case Dialogs::SaveChoice::Discard: return true;
        case Dialogs::SaveChoice::Cancel: break;
    }
    return false;
}

}  // namespace clipmill::app
