/*
 * Keeps the fixed table of roles and answers questions about one page's description: which roles
 * its kinds call for, which models it offers, and their prices and texts. The table and the
 * description's own arrays share one index, the numeric value of Role, so the order of that enum
 * ties them together. fill_xpath is separate from this state: it puts run-time values into an
 * XPath template. Nothing here talks to the browser.
 */
#include "flow/page_description.hpp"

#include <algorithm>

#include "flow/xpath.hpp"

namespace clipmill::flow {

// Rows must stand in the order of the Role enum, because role_info uses the enum's value as the
// index. A row put in the wrong place compiles but gives other roles the wrong key, label and
// kind. The table is built on the first call and lives until the program ends, so references into
// it stay valid.
const std::array<RoleInfo, ROLE_COUNT>& all_roles() {
    using K = RoleKind;
    // In the order of a run; the names are what doctor prints.
    static const std::array<RoleInfo, ROLE_COUNT> roles = {{
        {Role::PageMark, "page_mark", "Dấu hiệu trang", K::XPath, {}, std::nullopt},
        {Role::SignedOut, "signed_out", "Dấu hiệu trang đăng nhập", K::Text, {}, std::nullopt},
        {Role::EntryLink, "entry_link", "Liên kết vào Flow", K::XPath, {}, std::nullopt, true, true},
        {Role::ChangelogPopup, "changelog_popup", "Popup changelog", K::XPath, {}, std::nullopt},
        {Role::ChangelogClose, "changelog_close", "Nút đóng popup", K::Inside, {}, Role::ChangelogPopup},
        {Role::ChangelogButtons, "changelog_buttons", "Các nút của popup", K::Inside, {}, Role::ChangelogPopup},
        {Role::NewProject, "new_project", "Nút Dự án mới", K::XPath, {}, std::nullopt},
        {Role::PromptBox, "prompt_box", "Ô prompt", K::XPath, {}, std::nullopt},
        {Role::Create, "create", "Nút Tạo", K::XPath, {}, std::nullopt},
        {Role::SettingsButton, "settings_button", "Nút Cài đặt", K::XPath, {}, std::nullopt},
        {Role::SettingsDialog, "settings_dialog", "Hộp cài đặt", K::XPath, {}, std::nullopt},
        {Role::SettingControl, "setting_control", "Ô chọn cài đặt", K::XPath, {"label"}, std::nullopt, false, true},
        {Role::SettingListAttribute, "setting_list_attribute", "Thuộc tính tên danh sách", K::Text, {}, std::nullopt, false, true},
        {Role::SettingList, "setting_list", "Danh sách lựa chọn", K::XPath, {"list"}, std::nullopt, false, true},
        {Role::SettingOpenList, "setting_open_list", "Danh sách đang mở", K::XPath, {}, std::nullopt, false, true},
        {Role::SettingOption, "setting_option", "Lựa chọn", K::Step, {"option", "option_lower"}, Role::SettingOpenList, false, true},
        {Role::OutputsLabel, "outputs_label", "Nhãn số đầu ra", K::Text, {}, std::nullopt},
        {Role::OutputsOne, "outputs_one", "Lựa chọn một đầu ra", K::Text, {}, std::nullopt},
        {Role::AspectLabel, "aspect_label", "Nhãn tỷ lệ khung hình", K::Text, {}, std::nullopt},
        {Role::AspectPortrait, "aspect_portrait", "Lựa chọn khổ dọc", K::Text, {}, std::nullopt},
        {Role::AspectLandscape, "aspect_landscape", "Lựa chọn khổ ngang", K::Text, {}, std::nullopt},
        {Role::ModelLabel, "model_label", "Nhãn mô hình", K::Text, {}, std::nullopt, false, true},
        {Role::Card, "card", "Card kết quả", K::XPath, {}, std::nullopt},
        {Role::CardPrompt, "card_prompt", "Prompt trong card", K::Inside, {}, Role::Card},
        {Role::CardVideo, "card_video", "Video trong card", K::Inside, {}, Role::Card},
        {Role::CardFailed, "card_failed", "Dấu hiệu card lỗi", K::Inside, {}, Role::Card},
        {Role::Notices, "notices", "Thông báo của Flow", K::XPath, {}, std::nullopt},
        {Role::NoticeBlock, "notice_block", "Chữ báo bị chặn", K::Text, {}, std::nullopt},
        {Role::NoticeLimit, "notice_limit", "Chữ báo giới hạn", K::Text, {}, std::nullopt},
        {Role::NoticePace, "notice_pace", "Chữ báo gửi quá nhanh", K::Text, {}, std::nullopt},
        {Role::TileIdAttribute, "tile_id_attribute", "Thuộc tính mã của ô kết quả", K::Text, {}, std::nullopt, false, true},
        {Role::SettingGroup, "setting_group", "Nhóm lựa chọn cài đặt", K::XPath, {"label", "option"}, std::nullopt, false, true},
        {Role::SettingRadio, "setting_radio", "Nút chọn cài đặt", K::Step, {"option"}, Role::SettingGroup, false, true},
        {Role::SettingCheckedAttribute, "setting_checked_attribute", "Thuộc tính đã chọn", K::Text, {}, std::nullopt, false, true},
        {Role::TypeLabel, "type_label", "Nhãn loại", K::Text, {}, std::nullopt, false, true},
        {Role::TypeVideo, "type_video", "Lựa chọn video", K::Text, {}, std::nullopt, false, true},
        {Role::ModeLabel, "mode_label", "Nhãn chế độ", K::Text, {}, std::nullopt, false, true},
        {Role::ModeFrames, "mode_frames", "Lựa chọn khung hình", K::Text, {}, std::nullopt, false, true},
        {Role::ModelButton, "model_button", "Nút mô hình", K::XPath, {}, std::nullopt, false, true},
        {Role::ModelItem, "model_item", "Mục mô hình", K::XPath, {"option"}, std::nullopt, false, true},
        {Role::PriceLine, "price_line", "Dòng giá", K::XPath, {}, std::nullopt, false, true},
        {Role::Balance, "balance", "Số dư tín dụng", K::XPath, {}, std::nullopt, false, true},
        {Role::TileMenu, "tile_menu", "Nút menu của ô", K::Inside, {}, Role::Card, false, true},
        {Role::DownloadItem, "download_item", "Mục tải xuống", K::XPath, {}, std::nullopt, false, true},
        {Role::UpscaleItem, "upscale_item", "Mục 1080p", K::XPath, {}, std::nullopt, false, true},
        {Role::UpscaleLink, "upscale_link", "Liên kết tải 1080p", K::Inside, {}, Role::Card, false, true},
        {Role::NoticeCredits, "notice_credits", "Chữ báo không đủ tín dụng", K::Text, {}, std::nullopt, false, true},
        {Role::ConfirmGenerate, "confirm_generate", "Nút xác nhận tạo", K::XPath, {}, std::nullopt, false, true},
        {Role::DurationLabel, "duration_label", "Nhãn thời lượng", K::Text, {}, std::nullopt, false, true},
        {Role::ModeIngredients, "mode_ingredients", "Lựa chọn thành phần", K::Text, {}, std::nullopt, false, true},
        {Role::StartFrameLabel, "start_frame_label", "Nhãn khung hình đầu", K::Text, {}, std::nullopt, false, true},
        {Role::EndFrameLabel, "end_frame_label", "Nhãn khung hình cuối", K::Text, {}, std::nullopt, false, true},
        {Role::PictureSlot, "picture_slot", "Ô ảnh khung hình", K::XPath, {"label"}, std::nullopt, false, true},
        {Role::FrameSlots, "frame_slots", "Các ô khung hình theo thứ tự", K::XPath, {}, std::nullopt, false, true},
        {Role::SlotOpen, "slot_open", "Nút thêm ảnh của ô", K::Inside, {}, Role::PictureSlot, false, true},
        {Role::SlotPicture, "slot_picture", "Ảnh trong ô", K::Inside, {}, Role::PictureSlot, false, true},
        {Role::SlotPictureName, "slot_picture_name", "Thuộc tính tên ảnh", K::Text, {}, std::nullopt, false, true},
        {Role::SlotRemove, "slot_remove", "Nút bỏ ảnh của ô", K::Inside, {}, Role::PictureSlot, false, true},
        {Role::SlotBusy, "slot_busy", "Dấu hiệu đang tải ảnh lên", K::Inside, {}, Role::PictureSlot, false, true},
        {Role::IngredientSlot, "ingredient_slot", "Ô ảnh thành phần", K::XPath, {}, std::nullopt, false, true},
        {Role::IngredientAdd, "ingredient_add", "Nút thêm thành phần", K::XPath, {}, std::nullopt, false, true},
        {Role::UploadMenu, "upload_menu", "Menu tải ảnh đang mở", K::XPath, {}, std::nullopt, false, true},
        {Role::UploadInput, "upload_input", "Ô chọn tệp tải lên", K::XPath, {}, std::nullopt, false, true},
        {Role::UploadConfirm, "upload_confirm", "Nút xác nhận khi tải ảnh", K::XPath, {}, std::nullopt, false, true},
        {Role::NoticeUploadFailed, "notice_upload_failed", "Chữ báo tải ảnh không được", K::Text, {}, std::nullopt, false, true},
    }};
    return roles;
}

// No range check: r must be a real role, below ROLE_COUNT.
const RoleInfo& role_info(Role r) { return all_roles()[static_cast<std::size_t>(r)]; }

// Compares the exact key, case included, row by row. An unknown key gives no value, which leaves
// it to the caller to decide whether that is an error.
std::optional<Role> role_by_key(std::string_view key) {
    for (const RoleInfo& info : all_roles()) {
        if (key == info.key) return info.role;
    }
    return std::nullopt;
}

// Replaces whatever the role had; nothing is merged with an earlier list. The candidates, their
// bare values and the origin flag are written together, so values(r) stays in step with
// candidates(r), entry by entry.
void PageDescription::set(Role r, std::vector<Candidate> list, bool from_file) {
    std::vector<std::string> vals;
    vals.reserve(list.size());
    // The values are copied out first, since the move below takes the list's contents away.
    for (const Candidate& c : list) vals.push_back(c.value);
    candidates_[index(r)] = std::move(list);
    values_[index(r)] = std::move(vals);
    from_file_[index(r)] = from_file;
}

// Depends only on the page's kinds, not on what a description already holds. A page with
// comboboxes and tiles needs six roles, five for its settings and TileIdAttribute; one with the
// other settings kind and tiles needs ten.
std::vector<Role> roles_needed(const PageKinds& kinds) {
    std::vector<Role> need;
    if (kinds.settings == SettingsKind::Combobox) {
        need.insert(need.end(), {Role::SettingControl, Role::SettingList, Role::SettingOpenList, Role::SettingOption,
                                 Role::ModelLabel});
    } else {
        // Taken for every settings kind other than Combobox, so a new kind would land here unless
        // it gets a branch of its own.
        need.insert(need.end(), {Role::SettingGroup, Role::SettingRadio, Role::SettingCheckedAttribute, Role::TypeLabel,
                                 Role::TypeVideo, Role::ModeLabel, Role::ModeFrames, Role::ModelButton,
                                 Role::ModelItem});
    }
    if (kinds.results == ResultsKind::Tiles) need.push_back(Role::TileIdAttribute);
    return need;
}

// A description that lists no models restricts nothing, so every name passes. Once it lists one,
// only exact names from the list do.
bool PageDescription::offers_model(const std::string& model) const {
    return models.empty() || models.count(model) > 0;
}

// The names in model_order come first, as given, and then each listed model that the order leaves
// out. With the order B and the models A, B and C, the result starts with B and holds A and C
// after it, so a model missing from the order is still shown.
std::vector<std::string> PageDescription::model_names() const {
    std::vector<std::string> names = model_order;
    for (const auto& [name, texts] : models) {
        // Searches the list being built, which keeps a model already placed by the order from
        // appearing twice.
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
}

// The stored price is for one output: at 20 credits, two outputs give 40. A model without a price
// gives no value rather than 0, so an unknown price can't be taken for a free one.
std::optional<long long> PageDescription::price_for(const std::string& model, int outputs) const {
    const auto it = prices.find(model);
    if (it == prices.end()) return std::nullopt;
    return it->second * outputs;
}

// The texts under which the page may show the model. An unlisted model, or one listed without
// texts, falls back to its own name, so the result is never empty and a caller always has
// something to look for.
std::vector<std::string> PageDescription::model_options(const std::string& model) const {
    const auto it = models.find(model);
    if (it != models.end() && !it->second.empty()) return it->second;
    return {model};
}

// Replaces each {name} in the template with its value as an XPath literal, so the template writes
// [.={option}] without quotes of its own. The template is read once from left to right and
// inserted text is not scanned again: a value that itself contains "{label}" stays as it is. A
// name may occur several times and is filled each time.
std::string fill_xpath(std::string_view tmpl,
                       std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    std::string out;
    out.reserve(tmpl.size() + 32);
    std::size_t at = 0;
    while (at < tmpl.size()) {
        const std::size_t open = tmpl.find('{', at);
        if (open == std::string_view::npos) break;
        const std::size_t close = tmpl.find('}', open + 1);
        // A brace that is never closed ends the search, and the rest of the template is copied
        // unchanged after the loop.
        if (close == std::string_view::npos) break;
        const std::string_view name = tmpl.substr(open + 1, close - open - 1);
        const std::pair<std::string_view, std::string_view>* hit = nullptr;
        for (const auto& v : values) {
            // The loop doesn't stop at a match, so when a name is given twice the last value wins.
            // The pointer stays valid because the list outlives the call.
            if (v.first == name) hit = &v;
        }
        out.append(tmpl.substr(at, open - at));
        if (hit) {
            // The value goes in through safe_xpath_literal, not as raw text, because a quote
            // inside a label would otherwise end the string early and break the expression.
            out += safe_xpath_literal(hit->second);
        } else {
            // An unknown name keeps its braces, so a misspelt placeholder remains visible in the
            // resulting XPath.
            out.append(tmpl.substr(open, close - open + 1));
        }
        at = close + 1;
    }
    // Copies what follows the last placeholder, or the whole template when it has none.
    out.append(tmpl.substr(at));
    return out;
}

// The index counts from 0 and is shown from 1: index 0 of 3 gives "mẫu 1/3".
std::string candidate_text(std::size_t index, std::size_t count) {
    return "mẫu " + std::to_string(index + 1) + "/" + std::to_string(count);
}

}  // namespace clipmill::flow
