// Edits made with "Sửa" and the file they came from: the question before
// they would be lost, and writing them back into the loaded file.
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/uc_login_app.hpp"
#include "app/widgets.hpp"
#include "core/paths.hpp"
#include "prompts/prompt_file.hpp"

namespace clipmill::app {

bool UCLoginApp::has_unsaved_edits() const {
    if (!loaded_file_) return false;
    const std::vector<PromptItem> items = prompts.snapshot();
    std::size_t k = 0;
    for (const auto& line : loaded_file_->lines) {
        if (!line.prompt) continue;
        if (k >= items.size() || items[k].text != line.text) return true;
        ++k;
    }
    return k != items.size();
}

bool UCLoginApp::save_edited_prompts() {
    if (!loaded_file_) return true;
    std::vector<std::string> texts;
    for (const PromptItem& item : prompts.snapshot()) texts.push_back(item.text);
    try {
        auto saved = std::make_shared<const PromptFileText>(with_prompt_texts(*loaded_file_, texts));
        write_prompt_file(u8path(prompts_file_var), *saved);
        // The list holds what the file now says (an edit's line breaks became
        // spaces), so a video made from here on carries the file's own text
        // in its sidecar and the next run of the file does not take it for
        // another prompt's.
        int idx = 1;
        for (const auto& line : saved->lines) {
            if (!line.prompt) continue;
            if (const auto item = prompts.at(idx); item && item->text != line.text) prompts.set_text(idx, line.text);
            ++idx;
        }
        loaded_file_ = saved;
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
