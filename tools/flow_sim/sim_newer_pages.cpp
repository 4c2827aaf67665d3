// The newer page's texts, its settings' radio groups and its HTML: home with
// the project grid, and the project page with the composer and the tiles.
#include <cstdlib>

#include "sim_newer.hpp"
#include "sim_pages.hpp"

namespace clipmill::sim {
namespace {

// Builds the HTML of the home and project pages as strings, along with the localized texts, radio
// groups and stylesheet they draw on. Each page function takes the config and a boot JSON: head()
// embeds that JSON for the page script, header_bar() adds the top bar, and the body is joined from
// the same values, so markup and script start from one state. Texts and boot values pass through
// html_escape where they are joined into the body. Setting changes go through apply_newer_setting,
// which checks them against the same radio groups that newer_radio_groups hands out.
NewerTexts make_vi() {
    NewerTexts t;
    t.prompt_label = "Câu lệnh";
    t.placeholder = "Bạn muốn tạo gì?";
    t.submit = "Gửi";
    t.settings = "Cài đặt";
    t.model = "Mô hình";
    t.price = "Giá";
    t.balance = "Tín dụng";
    t.more = "Tùy chọn khác";
    t.download = "Tải xuống";
    t.failed = "Không thành công";
    t.not_charged = "Bạn chưa bị tính phí";
    t.upscaling = "Đang nâng cấp lên 1080p…";
    t.upscaled_link = "Tải xuống 1080p";
    t.home_heading = "Dự án của bạn";
    // The text keeps a literal {n}. The pages below print finished titles from the boot JSON and
    // do not fill the marker themselves.
    t.project_title = "Dự án {n}";
    t.group_type = "Loại";
    t.group_mode = "Chế độ";
    t.group_aspect = "Tỷ lệ khung hình";
    t.group_outputs = "Số đầu ra";
    t.group_duration = "Thời lượng";
    t.type_video = "Video";
    t.type_image = "Hình ảnh";
    t.mode_frames = "Khung hình";
    t.mode_ingredients = "Thành phần";
    t.toast_credits = "Bạn không đủ tín dụng để tạo nội dung này.";
    t.tiles_label = "Kết quả";
    return t;
}

// A new text needs a value here and in make_vi, because newer_texts hands out one whole set and
// does not fall back from one language to the other.
NewerTexts make_en() {
    NewerTexts t;
    t.prompt_label = "Prompt";
    t.placeholder = "What do you want to create?";
    t.submit = "Submit";
    t.settings = "Settings";
    t.model = "Model";
    t.price = "Price";
    t.balance = "Credits";
    t.more = "More options";
    t.download = "Download";
    t.failed = "Failed";
    t.not_charged = "You have not been charged";
    t.upscaling = "Upscaling to 1080p…";
    t.upscaled_link = "Download 1080p";
    t.home_heading = "Your projects";
    t.project_title = "Project {n}";
    t.group_type = "Type";
    t.group_mode = "Mode";
    t.group_aspect = "Aspect ratio";
    t.group_outputs = "Outputs";
    t.group_duration = "Duration";
    t.type_video = "Video";
    t.type_image = "Image";
    t.mode_frames = "Frames";
    t.mode_ingredients = "Ingredients";
    t.toast_credits = "You don't have enough credits to generate this.";
    t.tiles_label = "Results";
    return t;
}

// Returns everything up to the end of the head element; the caller adds the body and closes the
// document. window.SIM is assigned ahead of newer_js() in the same script, so the script can read
// the boot data from its first statement on.
std::string head(const std::string& lang, const nlohmann::json& boot) {
    // JSON inside a <script> element must not close it early.
    std::string j = boot.dump();
    // Each "</" becomes "<\/", which a script reads as the same two characters, so the data does
    // not change. The search goes on at + 3, just past the three characters written: in
    // "</script>" it resumes at the "s".
    for (std::size_t at = j.find("</"); at != std::string::npos; at = j.find("</", at + 3)) j.replace(at, 2, "<\\/");
    return "<!doctype html>\n<html lang=\"" + lang + "\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>Flow</title>"
           "<link rel=\"stylesheet\" href=\"/sim/static/newer.css\">"
           // The script sits in the head and acts through the document, so each
           // control works as soon as it is parsed, whatever a client's timing.
           "<script>window.SIM = " + j + ";\n" + newer_js() + "</script></head>\n";
}

// Puts middle into the bar as markup without escaping it, so the caller must escape what it holds:
// the home page passes nothing, the project page a span with an escaped title. boot needs an
// integer "balance" only when has_balance is set; at() throws if it is missing then.
std::string header_bar(const SimConfig& c, const nlohmann::json& boot, const std::string& middle) {
    const auto& t = newer_texts(c.lang);
    std::string h = "<header class=\"bar\"><a class=\"brand\" href=\"/\">Flow</a>" + middle;
    if (c.newer.has_balance) {
        // The restyled bar gives the balance no accessible name, which leaves only the amount text
        // to find it by. The attribute brings its own leading space because it is joined straight
        // onto the class attribute.
        const std::string label = c.newer.restyled ? "" : " aria-label=\"" + html_escape(t.balance) + "\"";
        h += "<div class=\"balance\"" + label + "><span>" +
             html_escape(credits_text(boot.at("balance").get<int>(), c.lang)) + "</span></div>";
    }
    return h + "</header>\n";
}

}  // namespace

// Both sets are built once, on the first call, and live until the program ends, so callers may
// keep the reference. A language other than "en" gets the Vietnamese texts.
const NewerTexts& newer_texts(const std::string& lang) {
    static const NewerTexts vi = make_vi();
    static const NewerTexts en = make_en();
    return lang == "en" ? en : vi;
}

// In each pair the first string is the value kept in NewerSettings and the second is the text
// shown. Keys and values are the same in both languages; only the shown texts follow lang. The
// vector is built anew on each call.
std::vector<RadioGroup> newer_radio_groups(const std::string& lang) {
    const auto& t = newer_texts(lang);
    return {
        {"type", t.group_type, {{"Video", t.type_video}, {"Image", t.type_image}}},
        {"mode", t.group_mode, {{"Frames", t.mode_frames}, {"Ingredients", t.mode_ingredients}}},
        {"aspect", t.group_aspect, {{"16:9", "16:9"}, {"9:16", "9:16"}}},
        {"outputs", t.group_outputs, {{"x1", "x1"}, {"x2", "x2"}, {"x3", "x3"}, {"x4", "x4"}}},
        {"duration", t.group_duration, {{"4s", "4s"}, {"6s", "6s"}, {"8s", "8s"}}},
    };
}

// Returns true when the value was accepted, even if it was already set, and false for an unknown
// key or value, in which case s is left as it was. The model is checked against newer_models()
// because it has no radio group.
bool apply_newer_setting(NewerSettings& s, const std::string& key, const std::string& value) {
    if (key == "model") {
        for (const auto& m : newer_models()) {
            if (m == value) {
                s.model = value;
                return true;
            }
        }
        return false;
    }
    // The language does not matter here: only keys and values are compared, and the shown texts
    // are ignored.
    for (const auto& g : newer_radio_groups("en")) {
        if (g.key != key) continue;
        for (const auto& [v, text] : g.radios) {
            if (v != value) continue;
            // Key and value have both matched a group by now, so one of these lines applies. A
            // group added to newer_radio_groups needs its own line here; without it the call would
            // return true and store nothing.
            if (key == "type") s.type = v;
            if (key == "mode") s.mode = v;
            if (key == "aspect") s.aspect = v;
            // The values run from "x1" to "x4", so the second character is the whole number: "x3"
            // gives '3' - '0' = 3. This holds for one digit only; an "x10" would be read as 1.
            if (key == "outputs") s.outputs = v[1] - '0';
            if (key == "duration") s.duration = v;
            return true;
        }
    }
    return false;
}

// Formats an amount with thousands separators and its unit: 12345 becomes "12,345 credits" in
// English and "12.345 tín dụng" otherwise.
std::string credits_text(int credits, const std::string& lang) {
    // The sign is taken off first so that digits.size() counts digits only; otherwise the minus
    // would take part in the grouping.
    const std::string digits = std::to_string(std::abs(credits));
    const char sep = lang == "en" ? ',' : '.';
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A separator goes in front of a digit when the number of digits left, that one included,
        // is a multiple of three. For "12345" this is true at i = 2, with three left, giving "12"
        // then "345". The test i > 0 keeps "123" from starting with a separator.
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += sep;
        grouped += digits[i];
    }
    // The minus comes back in front of the grouped digits, so -1500 reads "-1,500 credits".
    return (credits < 0 ? "-" : "") + grouped + (lang == "en" ? " credits" : " tín dụng");
}

// Sums up the settings for the settings button, for example "Video · 16:9 · x2 · 8s". A type other
// than "Image" is shown as video, here and in the duration test below, so the two parts agree.
std::string chip_text(const NewerSettings& s, const std::string& lang) {
    const auto& t = newer_texts(lang);
    const std::string dot = " · ";
    std::string text = (s.type == "Image" ? t.type_image : t.type_video) + dot + s.aspect + dot + "x" +
                       std::to_string(s.outputs);
    // An image has no length, so its chip ends after the output count. s.duration keeps its value
    // and shows again once the type is back to video.
    if (s.type != "Image") text += dot + s.duration;
    return text;
}

// boot must hold a "projects" array whose items have a string id and title; at() and get() throw
// on a missing or differently typed value. An empty array gives an empty grid.
std::string newer_home_page(const SimConfig& c, const nlohmann::json& boot) {
    const auto& t = newer_texts(c.lang);
    std::string body = header_bar(c, boot, "");
    body += "<main class=\"home\"><div class=\"home-head\"><h1>" + html_escape(t.home_heading) + "</h1>";
    // The button's text comes from texts_for, not from the NewerTexts set used for the rest of the
    // page.
    if (c.has_new_project) {
        body += "<button type=\"button\" class=\"new-project\"><i class=\"icon\">add</i><span>" +
                html_escape(texts_for(c.lang).new_project) + "</span></button>";
    }
    body += "</div>\n<div class=\"project-grid\" role=\"list\">";
    // Cards follow the order of the boot array; nothing is sorted or filtered here.
    for (const auto& p : boot.at("projects")) {
        // The id is escaped for HTML but not URL-encoded. That fits ids made of letters, digits
        // and dashes, which are the characters the project routes match.
        body += "<a role=\"listitem\" class=\"project-card\" href=\"/project/" +
                html_escape(p.at("id").get<std::string>()) + "\"><span>" +
                html_escape(p.at("title").get<std::string>()) + "</span></a>";
    }
    body += "</div></main>\n";
    return head(c.lang, boot) + "<body class=\"newer\">" + body + "</body></html>\n";
}

namespace {

// The composer and the results of the restyled page: the controls carry the
// accessible names public descriptions give ("Settings trigger", "Select
// model family", "Start generation"), icons are spans of an icon font, the
// box is a rich editor without a role, the price shows in the settings pane
// only, and the results are a list whose items carry no tile id attribute.
std::string restyled_project_body(const SimConfig& c, const NewerSettings& s) {
    // Only the chip text and the placeholder follow the language here. The accessible names of the
    // settings, model and submit buttons are fixed English strings, so they stay the same on a
    // Vietnamese page.
    const auto& t = newer_texts(c.lang);
    std::string body = "<main class=\"project\"><div class=\"composer\">";
    // A control switched off in the config is left out of the markup altogether, so a client finds
    // no element at all rather than a hidden or disabled one.
    if (c.has_settings_button) {
        body += "<button type=\"button\" class=\"settings-chip\" aria-label=\"Settings trigger\" "
                "aria-haspopup=\"dialog\" aria-expanded=\"false\"><span class=\"chip-text\">" +
                html_escape(chip_text(s, c.lang)) + "</span></button>";
    }
    if (c.newer.has_model_button) {
        body += "<button type=\"button\" class=\"model-button\" aria-haspopup=\"menu\" aria-expanded=\"false\" "
                "aria-label=\"Select model family\"><span>" + html_escape(s.model) +
                "</span><span class=\"google-symbols\">arrow_drop_down</span></button>";
    }
    // Nothing may stand between the opening and closing tag: the stylesheet draws the placeholder
    // through :empty::before from data-placeholder, and even a single space would make it
    // disappear.
    body += "<div contenteditable=\"true\" translate=\"no\" class=\"prompt-box ProseMirror\" data-placeholder=\"" +
            html_escape(t.placeholder) + "\"></div>";
    // Only None matters at this point; the other kinds all get the same arrow button.
    if (c.create_button_kind != ButtonKind::None) {
        body += std::string("<button type=\"button\" class=\"submit\" aria-label=\"Start generation\"") +
                (c.create_disabled_when_empty ? " disabled" : "") +
                "><span class=\"google-symbols\">arrow_forward</span></button>";
    }
    // The id "tiles" is the same in both designs. Here the element is a list without a name, in
    // the other design a section with an aria-label.
    body += "</div>\n<div id=\"tiles\" class=\"tiles\" role=\"list\"></div></main>\n";
    return body;
}

}  // namespace

// boot must hold "title" and "settings" for both designs; "price" is read only for the design that
// is not restyled, and only when has_price_line is set.
std::string newer_project_page(const SimConfig& c, const nlohmann::json& boot) {
    const auto& t = newer_texts(c.lang);
    // The chip and the model button are drawn from the same settings JSON that head() embeds, so
    // the markup is right before the script changes anything.
    const NewerSettings s = newer_settings_from_json(boot.at("settings"), NewerSettings{});
    std::string body =
        header_bar(c, boot, "<span class=\"project-name\">" + html_escape(boot.at("title").get<std::string>()) +
                                "</span>");
    // Both designs share the head, the bar and the body class and part here. A change to the
    // composer below therefore does not reach the restyled page; restyled_project_body needs its
    // own.
    if (c.newer.restyled) {
        return head(c.lang, boot) + "<body class=\"newer\">" + body + restyled_project_body(c, s) + "</body></html>\n";
    }
    body += "<main class=\"project\"><div class=\"composer\">";
    // This chip has no aria-label, so its accessible name comes from its content, the icon's word
    // "tune" included.
    if (c.has_settings_button) {
        body += "<button type=\"button\" class=\"settings-chip\" aria-haspopup=\"dialog\" aria-expanded=\"false\">"
                "<i class=\"icon\">tune</i><span class=\"chip-text\">" + html_escape(chip_text(s, c.lang)) +
                "</span></button>";
    }
    // The icon is a word inside the button, so with model_button_icon set the button's text reads
    // as the model's name followed by "arrow_drop_down". The aria-label stays the same either way.
    if (c.newer.has_model_button) {
        body += "<button type=\"button\" class=\"model-button\" aria-haspopup=\"menu\" aria-expanded=\"false\" "
                "aria-label=\"" + html_escape(t.model) + "\"><span>" + html_escape(s.model) + "</span>" +
                (c.newer.model_button_icon ? "<i class=\"icon\">arrow_drop_down</i>" : "") + "</button>";
    }
    // Unlike the restyled box, this one has the textbox role and an accessible name, so it can be
    // found by either.
    body += "<div contenteditable=\"true\" role=\"textbox\" aria-multiline=\"true\" class=\"prompt-box\" aria-label=\"" +
            html_escape(t.prompt_label) + "\" data-placeholder=\"" + html_escape(t.placeholder) + "\"></div>";
    // The config flag is tested before boot is read, so a boot without "price" works as long as
    // the line is switched off.
    if (c.newer.has_price_line) {
        body += "<div role=\"status\" class=\"price-line\" aria-label=\"" + html_escape(t.price) + "\">" +
                html_escape(credits_text(boot.at("price").get<int>(), c.lang)) + "</div>";
    }
    if (c.create_button_kind != ButtonKind::None) {
        // Disabled from the start when the box must hold text: the box is empty.
        body += std::string("<button type=\"button\" class=\"submit\" aria-label=\"") + html_escape(t.submit) + "\"" +
                (c.create_disabled_when_empty ? " disabled" : "") + "><i class=\"icon\">arrow_forward</i></button>";
    }
    body += "</div>\n<section id=\"tiles\" class=\"tiles\" aria-label=\"" + html_escape(t.tiles_label) +
            "\"></section></main>\n";
    return head(c.lang, boot) + "<body class=\"newer\">" + body + "</body></html>\n";
}

// One sheet serves both designs and also the elements the picture script creates, such as .slot,
// .upload-menu and .crop-dialog. Renaming a class means changing it in the markup or script too.
const std::string& newer_css() {
    // The order of rules matters where selectors weigh the same. div.upload-terms and
    // div.crop-dialog get position: fixed only because they come after div[role="dialog"], and
    // .project-name + .balance must follow .bar .balance to reset its margin. The raw string lets
    // the rules hold quotes and parentheses unescaped.
    static const std::string css = R"CSS(
body { font-family: sans-serif; margin: 0; background: #0f1115; color: #eee; }
.bar { display: flex; gap: 12px; align-items: center; padding: 10px 16px; background: #1a1d23; }
.brand { font-weight: bold; color: #fff; text-decoration: none; }
.project-name { margin-right: auto; color: #bbb; }
.home .balance, .bar .balance { margin-left: auto; }
.project-name + .balance { margin-left: 0; }
main { padding: 16px; }
button { background: #2b4a8b; color: #fff; border: 0; border-radius: 18px; padding: 6px 12px; cursor: pointer; }
button:disabled { background: #444; color: #999; }
.icon { font-style: normal; font-family: monospace; }
.home-head { display: flex; align-items: center; gap: 16px; }
.project-grid { display: grid; grid-template-columns: repeat(auto-fill, 200px); gap: 12px; margin-top: 12px; }
.project-card { display: block; height: 110px; background: #1d2129; border-radius: 10px; padding: 10px; color: #ddd; text-decoration: none; }
.tiles { display: flex; flex-wrap: wrap; gap: 12px; }
.tile { width: 340px; background: #1b1e24; border-radius: 10px; padding: 8px; position: relative; }
.tile p, .tile-caption { margin: 0 0 6px 0; font-size: 13px; color: #ccc; }
.google-symbols { font-family: monospace; font-size: 11px; margin: 0 4px; }
.tile video, .tile img, .tile-progress, .tile-failed { width: 320px; height: 180px; display: block; background: #000; }
.tile-progress { display: flex; align-items: center; justify-content: center; font-size: 22px; }
.tile-failed { display: flex; flex-direction: column; align-items: center; justify-content: center; gap: 6px; background: #2a1717; }
.tile-more { position: absolute; right: 10px; bottom: 10px; padding: 4px 8px; }
.tile-upscale { margin-top: 6px; font-size: 13px; }
.tile-upscale a { color: #8ab4f8; }
.composer { display: flex; gap: 8px; align-items: flex-end; background: #1a1d23; border-radius: 16px; padding: 10px; margin-bottom: 16px; }
.prompt-box { flex: 1; min-height: 44px; max-height: 160px; overflow: auto; background: #22262e; border-radius: 10px; padding: 8px; outline: none; white-space: pre-wrap; }
.prompt-box:empty::before { content: attr(data-placeholder); color: #888; }
.price-line { color: #bbb; font-size: 13px; padding-bottom: 8px; }
div[role="dialog"], div[role="menu"] { position: absolute; z-index: 10; background: #202329; border: 1px solid #555; border-radius: 10px; padding: 12px; }
div.settings-pane { width: 420px; }
.settings-pane .group { margin-bottom: 10px; }
.settings-pane .group-label { font-size: 11px; color: #bbb; margin-bottom: 4px; }
[role="radio"] { background: #2a2e36; margin-right: 4px; }
[role="radio"][aria-checked="true"] { background: #2b4a8b; }
[role="radio"][aria-disabled="true"] { opacity: 0.4; cursor: not-allowed; }
div.model-menu { width: 240px; }
[role="menuitem"], [role="menuitemradio"] { padding: 6px 10px; cursor: pointer; }
[role="menuitemradio"][aria-checked="true"] { background: #2b4a8b; }
[role="menuitem"]:hover, [role="menuitemradio"]:hover { background: #3a3a3a; }
div.changelog { position: fixed; left: 25%; top: 60px; width: 50%; z-index: 20; }
div.confirm-generate { position: fixed; left: 35%; top: 120px; width: 30%; z-index: 25; background: #202329; border: 1px solid #555; border-radius: 10px; padding: 12px; }
div.changelog iframe { width: 100%; height: 200px; border: 0; background: #fff; }
.frames, .ingredients { display: flex; gap: 6px; align-items: center; }
.frames .slot, .ingredients .slot { position: relative; width: 64px; height: 64px; border: 1px dashed #666; border-radius: 8px; display: flex; align-items: center; justify-content: center; }
button.slot { padding: 0; background: #22262e; flex-direction: column; font-size: 11px; }
.slot img { width: 100%; height: 100%; object-fit: cover; border-radius: 8px; }
.slot [role="progressbar"], .slot.is-uploading { background: repeating-linear-gradient(45deg, #333, #333 6px, #444 6px, #444 12px); width: 100%; height: 100%; border-radius: 8px; }
.slot button[aria-label], .slot .slot-remove { position: absolute; top: -6px; right: -6px; padding: 0 5px; font-size: 11px; }
div.upload-menu { width: 240px; }
div.upload-menu [role="menuitemcheckbox"][aria-checked="true"] { background: #2b4a8b; }
div.upload-terms, div.crop-dialog { position: fixed; left: 30%; top: 100px; width: 40%; z-index: 25; }
.crop-area { height: 160px; background: #000 center / contain no-repeat; margin-bottom: 8px; }
.toast, .snackbar { position: fixed; z-index: 30; left: 50%; bottom: 24px; transform: translateX(-50%); background: #5a2323; color: #fff; padding: 10px 16px; border-radius: 8px; }
)CSS";
    return css;
}

}  // namespace clipmill::sim
