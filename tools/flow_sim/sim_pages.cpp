/*
 * Builds the simulator's HTML pages as plain strings from one table of texts per language and the
 * flags of a SimConfig. A page function picks its table with texts_for, opens the document with
 * head, and appends a body whose buttons and links come and go with the config. Texts pass through
 * html_escape on their way into markup, while the boot JSON goes through script_json, because the
 * two places need different escaping. The tables are function-local statics, built once and then
 * only read, so pages hold references to them rather than copies.
 */
#include "sim_pages.hpp"

namespace clipmill::sim {
namespace {

// Several of these strings are matched letter for letter by the self-check script, so a changed
// accent or the single-character ellipsis in the placeholder makes its locators miss. A text
// changed here has to be changed there too.
PageTexts make_vi() {
    PageTexts t;
    t.new_project = "Dự án mới";
    t.settings = "Cài đặt";
    t.create = "Tạo";
    t.placeholder = "Tạo một video bằng văn bản…";
    t.generating = "Đang tạo…";
    t.label_outputs = "Câu trả lời đầu ra cho mỗi câu lệnh";
    t.label_model = "Mô hình";
    t.label_aspect = "Tỷ lệ khung hình";
    // The two aspect texts serve as labels and as stored values: initial_settings saves the
    // landscape one as a project's "aspect", and aspect_options offers the same strings.
    t.landscape = "Khổ ngang (16:9)";
    t.portrait = "Khổ dọc (9:16)";
    t.changelog_title = "Có gì mới trong Flow";
    t.changelog_known = "Bắt đầu";
    // None of these may equal a label the self-check takes for the known button ("Bắt đầu", "Get
    // started" or "Start"), since its fallback case expects to find no known button in the popup.
    t.changelog_fallback = {"Để sau", "Đóng"};
    t.signin = "Đăng nhập";
    t.signin_title = "Đăng nhập vào Tài khoản Google";
    t.home_heading = "Dự án của bạn";
    // Holds both the unaccented "VI PHAM" and the accented lower-case "vi phạm". The self-check
    // searches for each of them, and its case folding covers just the letters A to Z, so neither
    // spelling stands in for the other.
    t.vipham = "VI PHAM: nội dung vi phạm chính sách.";
    t.about_intro = "Công cụ làm phim bằng AI, dùng các mô hình Veo.";
    // The entry text and the two failure texts are English in both languages, and the self-check
    // looks for them in English whatever the configured language is.
    t.entry = "Create with Flow";
    t.failed_generation = "Failed Generation";
    t.failed_short = "Failed";
    t.changelog_path = "/flow/changelogs/latest";
    t.toast_concurrent = "Bạn chỉ có thể tạo {k} video cùng lúc. Vui lòng thử lại sau.";
    t.toast_rate = "Bạn đang tạo quá nhanh. Hãy thử lại sau giây lát.";
    t.unusual_traffic = "Hệ thống phát hiện lưu lượng truy cập bất thường từ mạng của bạn.";
    return t;
}

// Fills the same fields as make_vi. A field left out here would be an empty string and show up as
// a blank label, with no error at build or run time.
PageTexts make_en() {
    PageTexts t;
    t.new_project = "New project";
    t.settings = "Settings";
    t.create = "Create";
    t.placeholder = "Generate a video with text…";
    t.generating = "Generating…";
    t.label_outputs = "Outputs per prompt";
    t.label_model = "Model";
    t.label_aspect = "Aspect ratio";
    t.landscape = "Landscape (16:9)";
    t.portrait = "Portrait (9:16)";
    t.changelog_title = "What's new in Flow";
    t.changelog_known = "Get started";
    t.changelog_fallback = {"Later", "Close"};
    t.signin = "Sign in";
    t.signin_title = "Sign in to your Google Account";
    t.home_heading = "Your projects";
    // Stays Vietnamese on the English page too, so one pair of locators finds it in either
    // language.
    t.vipham = "VI PHAM: nội dung vi phạm chính sách.";
    t.about_intro = "An AI filmmaking tool built with the Veo models.";
    t.entry = "Create with Flow";
    t.failed_generation = "Failed Generation";
    t.failed_short = "Failed";
    t.changelog_path = "/flow/changelogs/latest";
    t.toast_concurrent = "You can only generate {k} videos at a time. Please try again later.";
    t.toast_rate = "You're generating too quickly. Please try again in a moment.";
    t.unusual_traffic = "Our systems have detected unusual traffic from your computer network.";
    return t;
}

// The same page after a redesign: every text a locator may lean on is
// another one. The refusal toasts and the sign-in page stay as they are.
PageTexts reskin(PageTexts t, const std::string& lang) {
    // Any code other than "en" counts as Vietnamese, the same rule texts_for follows, so the base
    // table and its replacements agree on the language.
    const bool vi = lang != "en";
    t.new_project = vi ? "Tạo dự án" : "Start a project";
    t.settings = vi ? "Tùy chỉnh" : "Options";
    t.create = vi ? "Tạo video" : "Generate";
    // Neither wording contains "video", "text" or "văn bản", the words by which the self-check's
    // looser placeholder locator would still find the box.
    t.placeholder = vi ? "Mô tả cảnh bạn muốn xem…" : "Describe the scene you imagine…";
    t.generating = vi ? "Đang xử lý…" : "Working…";
    t.label_outputs = vi ? "Số video mỗi lần" : "Videos per prompt";
    t.label_model = vi ? "Mẫu AI" : "AI model";
    t.label_aspect = vi ? "Khung hình" : "Frame";
    t.changelog_known = vi ? "Đã hiểu" : "Got it";
    // Leaves out "/flow/changelogs/", the part of the address by which the self-check recognises
    // the popup's frame.
    t.changelog_path = "/flow/release-notes/latest";
    t.entry = vi ? "Dùng thử Flow" : "Try Flow";
    t.failed_generation = vi ? "Không tạo được video này" : "Couldn't make this video";
    t.failed_short = vi ? "Không thành công" : "Unsuccessful";
    // Drops both spellings of the violation words, so a search for "vi pham" or "vi phạm" finds
    // nothing in this text.
    t.vipham = vi ? "Nội dung bị chặn theo chính sách." : "Blocked by the content policy.";
    return t;
}

// Returns the document up to and including its closing head tag, and the caller adds the body. The
// title is escaped here, so callers pass it as plain text; escaping it beforehand would show the
// entities to the reader. flow_page searches the result for the closing head tag, so that tag has
// to stay.
std::string head(const std::string& lang, const std::string& title) {
    return "<!doctype html>\n<html lang=\"" + lang + "\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>" + html_escape(title) + "</title>"
           "<link rel=\"stylesheet\" href=\"/sim/static/style.css\"></head>\n";
}

// JSON inside a <script> element must not close it early.
std::string script_json(const nlohmann::json& j) {
    // dump throws if a string in the JSON is not valid UTF-8, so bad bytes in the boot data end
    // the page build with an exception.
    std::string s = j.dump();
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An HTML parser ends a script at the closing tag even inside a JavaScript string. Each
        // "</" therefore becomes "<\/", which JSON and JavaScript read back as the same two
        // characters: "a</b" is sent as "a<\/b" and parsed as "a</b". The size test keeps a "<" at
        // the very end from reading past the string.
        if (s[i] == '<' && i + 1 < s.size() && s[i + 1] == '/') {
            out += "<\\/";
            // Skips the slash, which has just been written in its escaped form.
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

// An unknown or empty language code gets the Vietnamese table, so there is no failure case. The
// reference stays valid until the program ends.
const PageTexts& texts_for(const std::string& lang) {
    static const PageTexts vi = make_vi();
    static const PageTexts en = make_en();
    return lang == "en" ? en : vi;
}

const PageTexts& texts_for(const SimConfig& c) {
    // The code given to reskin must match the table it is given, or the fields it leaves alone
    // would be in one language and the replaced ones in the other. Both reskinned tables are built
    // on the first call, even for a config that does not ask for them.
    static const PageTexts vi = reskin(make_vi(), "vi");
    static const PageTexts en = reskin(make_en(), "en");
    if (!c.reskinned) return texts_for(c.lang);
    return c.lang == "en" ? en : vi;
}

// The options are strings, numbers included, because a choice is compared as text: the self-check
// expects "1" both on the combobox and in the recorded settings.
std::vector<std::string> outputs_options() { return {"1", "2", "3", "4"}; }
std::vector<std::string> model_options() { return {"Veo 3 - Fast", "Veo 3 - High", "Veo 2", "Veo 2 - Fast"}; }
// Takes a language rather than a config, which is enough because reskin leaves the landscape and
// portrait texts unchanged.
std::vector<std::string> aspect_options(const std::string& lang) {
    const auto& t = texts_for(lang);
    return {t.landscape, t.portrait};
}

// Each value must be one of the strings its options function returns, or a new project would start
// with a choice its list does not offer. The braces become a JSON object, not an array, because
// each inner pair begins with a string.
nlohmann::json initial_settings(const std::string& lang) {
    return {{"outputs", "2"}, {"model", "Veo 3 - Fast"}, {"aspect", texts_for(lang).landscape}};
}

// Escapes both kinds of quotes as well, so the result fits inside an attribute value and between
// tags. It works byte by byte, which leaves accented UTF-8 letters whole because none of their
// bytes equals one of the five ASCII characters. Apply it once to each text: a second pass would
// turn "&lt;" into "&amp;lt;".
std::string html_escape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += ch;
        }
    }
    return out;
}

std::string about_page(const SimConfig& c) {
    const auto& t = texts_for(c);
    // Stays empty when the config has no entry link, and the page is then served with its heading
    // and intro alone.
    std::string link;
    if (c.entry_link) {
        // The text sits in a span inside the link, so it can be found through the span or through
        // the link's own text. The address stays the same after a reskin, which changes just the
        // wording.
        link = std::string("<a class=\"entry\" href=\"/fx/flow\"") + (c.entry_same_tab ? "" : " target=\"_blank\"") +
               "><span>" + html_escape(t.entry) + "</span></a>";
    }
    return head(c.lang, "Flow") +
           "<body class=\"about\"><header class=\"bar\"><span class=\"brand\">Flow</span></header>\n"
           "<main><h1>Flow</h1><p>" + html_escape(t.about_intro) + "</p>" + link +
           "</main></body></html>\n";
}

std::string signin_page(const SimConfig& c, const std::string& continue_to) {
    // Chooses by language alone, so a reskinned config gets today's sign-in wording, in line with
    // reskin leaving these texts untouched.
    const auto& t = texts_for(c.lang);
    return head(c.lang, t.signin_title) +
           "<body class=\"signin\"><main><h1>" + html_escape(t.signin_title) + "</h1>"
           "<form method=\"post\" action=\"/ServiceLogin\">"
           "<input type=\"hidden\" name=\"continue\" value=\"" + html_escape(continue_to) + "\">"
           "<button id=\"signin\" type=\"submit\">" + html_escape(t.signin) + "</button>"
           "</form></main></body></html>\n";
}

// Builds the body first and the head afterwards, then joins them. With `project` false the page
// has a heading and perhaps the new-project button; with it true it has the settings button, the
// composer and an empty card section. Ids such as "prompt" and "create" are the same in every
// language and skin, while the visible texts vary.
std::string flow_page(const SimConfig& c, const nlohmann::json& boot, bool project) {
    const auto& t = texts_for(c);
    std::string body;
    if (!project) {
        body += "<header class=\"bar\"><span class=\"brand\">Flow</span>";
        if (c.has_new_project) {
            body += "<button id=\"new-project\" type=\"button\"><i class=\"icon\">add</i> <span>" +
                    html_escape(t.new_project) + "</span></button>";
        }
        body += "</header>\n<main><h2>" + html_escape(t.home_heading) + "</h2></main>\n";
    } else {
        body += "<header class=\"bar\"><span class=\"brand\">Flow</span>";
        // Either setting is enough to leave the button out: the flag turned off, or the kind set
        // to None.
        if (c.has_settings_button && c.settings_button_kind != ButtonKind::None) {
            body += "<button id=\"settings\" type=\"button\">";
            // The icon form carries the word "tune" and no translated label, so a locator by text
            // misses it and one by icon finds it. The text form is the reverse.
            body += c.settings_button_kind == ButtonKind::Icon ? "<i class=\"icon\">tune</i>"
                                                               : "<span>" + html_escape(t.settings) + "</span>";
            body += "</button>";
        }
        body += "</header>\n<main><section class=\"composer\">"
                "<textarea id=\"prompt\" rows=\"3\" placeholder=\"" + html_escape(t.placeholder) + "\"></textarea>";
        // This button has no separate on/off flag, so the kind None is the one way to leave it
        // out.
        if (c.create_button_kind != ButtonKind::None) {
            // Disabled from the start when the box must hold text: the box is empty.
            body += c.create_disabled_when_empty ? "<button id=\"create\" type=\"button\" disabled>"
                                                 : "<button id=\"create\" type=\"button\">";
            body += c.create_button_kind == ButtonKind::Icon ? "<i class=\"icon\">arrow_forward</i>"
                                                             : "<span>" + html_escape(t.create) + "</span>";
            body += "</button>";
        }
        body += "</section>\n<section id=\"cards\"></section></main>\n";
    }
    // The script sits in the head and acts through the document, so each
    // control works as soon as it is parsed, whatever the timing of a client.
    std::string page = head(c.lang, "Flow");
    // The insertion goes before the closing head tag, and the title was escaped, so head's result
    // holds exactly one such tag to find. window.SIM is assigned ahead of flow_js in the same
    // script element, so the boot data is there when that code starts.
    page.insert(page.rfind("</head>"), "<script>window.SIM = " + script_json(boot) + ";\n" + flow_js() + "</script>");
    return page + "<body class=\"flow\">" + body + "</body></html>\n";
}

// A whole document of its own, since it is loaded into an iframe inside the popup. Its title is
// the same before and after a reskin; the address it is served from is what changes.
std::string changelog_frame_page(const SimConfig& c) {
    const auto& t = texts_for(c);
    return head(c.lang, t.changelog_title) + "<body class=\"changelog-frame\"><h3>" +
           html_escape(t.changelog_title) + "</h3><ul><li>Veo 3</li><li>Flow TV</li></ul></body></html>\n";
}

// Only the paragraph follows the configured language; the title and heading are English in both.
// The text is picked by language alone, so a reskin does not alter this page.
std::string unusual_traffic_page(const SimConfig& c) {
    const auto& t = texts_for(c.lang);
    return head(c.lang, "Unusual traffic") + "<body class=\"blocked\"><main><h1>Unusual traffic</h1><p>" +
           html_escape(t.unusual_traffic) + "</p></main></body></html>\n";
}

// The script looks up "results" and "frame" as soon as it runs, so its tag must come after both
// elements. The frame has a fixed size so that the pages in it are laid out and the script's
// visibility tests, which need elements with a box on screen, can succeed.
std::string selfcheck_page() {
    return head("en", "Flow simulator self-check") +
           "<body class=\"selfcheck\"><h1>Self-check</h1><pre id=\"results\"></pre>"
           "<iframe id=\"frame\" name=\"frame\" style=\"width:1200px;height:900px\"></iframe>"
           "<script src=\"/sim/static/selfcheck.js\"></script></body></html>\n";
}

}  // namespace clipmill::sim
