/*
 * Turns JSON page descriptions into PageDescription objects and picks the ones in force. A
 * complete text goes through parse_full_site, which starts from an empty description and demands
 * the required parts; a user's file goes through merge_site, which lays its sections over a copy
 * of a built-in page. Both paths end in apply, where faults are gathered in a Faults object and
 * thrown together as one SiteError, so a user sees them in one go. load_site joins the steps: find
 * the file, read it, choose the base by the file's page kind, merge. The built-in pages are parsed
 * once and shared from then on.
 */
#include "flow/site_loader.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <system_error>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "core/choices.hpp"
#include "core/paths.hpp"

namespace clipmill::flow {

namespace detail {
// The sizes are objects of their own because sizeof cannot be applied to an array declared without
// a bound.
extern const unsigned char BUILTIN_SITE_JSON[];
extern const std::size_t BUILTIN_SITE_JSON_SIZE;
extern const unsigned char BUILTIN_NEWER_SITE_JSON[];
extern const std::size_t BUILTIN_NEWER_SITE_JSON_SIZE;
}  // namespace detail

namespace {

using json = nlohmann::ordered_json;  // faults are told in the file's own order

// Compared for equality, so 2 or "1" is a fault; a file without "format" is accepted as it is.
constexpr int FORMAT = 1;
constexpr const char* BUILTIN_NAME = "bản dựng sẵn";
// The page kinds a description may be for; a file changes the built-in
// description of its own kind.
const char* const PAGE_KINDS[] = {"labs", "newer"};
const char* const PICTURE_KEYS[] = {"frames_models", "ingredients_models", "max_ingredients", "max_bytes",
                                    "upload_timeout_ms"};
// These key lists serve twice: one_of rejects what is not in them, and listed prints them in the
// fault. A new key needs both an entry here and code in apply that reads it, or it would pass
// without any effect.
const char* const TOP_KEYS[] = {"format", "page", "name", "addresses", "kinds", "roles", "models", "default_model", "prices", "pictures"};
const char* const ADDRESS_KEYS[] = {"about", "app", "sign_in_host", "host"};
// Every address but these must be given by a complete description.
const char* const OPTIONAL_ADDRESS_KEYS[] = {"host"};
const char* const KIND_KEYS[] = {"prompt_box", "settings", "results"};
// In each of the three lists below apply tests for the first value and takes anything else that
// passed one_of as the second. A third value added here alone would therefore be read as the
// second one.
const char* const PROMPT_BOX_KINDS[] = {"textarea", "contenteditable"};
const char* const SETTINGS_KINDS[] = {"combobox", "radio_pane"};
const char* const RESULTS_KINDS[] = {"cards", "tiles"};

// N is deduced from the array, so the lists need no end mark or separate length. The comparison is
// exact, case included.
template <std::size_t N>
bool one_of(const std::string& s, const char* const (&list)[N]) {
    return std::any_of(std::begin(list), std::end(list), [&](const char* k) { return s == k; });
}

template <std::size_t N>
std::string listed(const char* const (&list)[N]) {
    // Joins with ", " and no trailing separator: PAGE_KINDS gives "labs, newer".
    std::string out;
    for (const char* k : list) out += (out.empty() ? "" : ", ") + std::string(k);
    return out;
}

// Collects the faults of one file; each becomes one line.
class Faults {
public:
    explicit Faults(std::string file) : file_(std::move(file)) {}
    // An empty `where` means the fault concerns the file as a whole. The closing full stop is
    // added here, so reasons are passed without one: "a.json", "name" and "x" give "a.json: name:
    // x."
    void add(const std::string& where, const std::string& reason) {
        lines_.push_back(file_ + ": " + (where.empty() ? "" : where + ": ") + reason + ".");
    }
    // Does nothing while no fault is stored, so it can end a stage of work unconditionally; a
    // caller that cannot go on after a fault calls it right after add.
    void throw_if_any() const {
        if (!lines_.empty()) throw SiteError(lines_);
    }

private:
    std::string file_;
    std::vector<std::string> lines_;
};

std::string role_where(const RoleInfo& info) { return "vai trò '" + std::string(info.key) + "'"; }
// `i` counts from 0 and the message from 1, so the first candidate is shown as number 1.
std::string candidate_where(const RoleInfo& info, std::size_t i) {
    return role_where(info) + ", mẫu " + std::to_string(i + 1);
}

// Line and column (from 1) of a byte offset, for a parse error.
std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t offset) {
    // A parse can fail at the end of the text, so the offset is held to the text's size before the
    // loop indexes with it.
    offset = std::min(offset, text.size());
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return {line, column};
}

// Syntax errors end the work at once, since there is no value to check further; they leave as
// SiteError through `faults`, not as the library's exception.
json parse_json(std::string_view text, Faults& faults) {
    try {
        return json::parse(text.begin(), text.end());
    } catch (const json::parse_error& e) {
        // The reported byte is one past the character that broke the parse.
        const auto [line, column] = line_and_column(text, e.byte > 0 ? e.byte - 1 : 0);
        faults.add("", "JSON không hợp lệ ở dòng " + std::to_string(line) + ", cột " + std::to_string(column));
        faults.throw_if_any();
    }
    // Not reached after a parse error, because a fault has just been added and throw_if_any
    // throws; the line only gives every path a return value.
    return {};
}

// The {names} a candidate holds.
std::vector<std::string> placeholders_in(const std::string& s) {
    // Names come without their braces, in order and with repeats kept: "{a}/{b}/{a}" gives a, b,
    // a. A name runs to the next '}', so "{a{b}" gives the single name "a{b", and "{}" gives an
    // empty one.
    std::vector<std::string> names;
    std::size_t at = 0;
    while ((at = s.find('{', at)) != std::string::npos) {
        const std::size_t close = s.find('}', at + 1);
        // An opening brace that is never closed is no placeholder; nothing after it can be closed
        // either, so the scan stops.
        if (close == std::string::npos) break;
        names.push_back(s.substr(at + 1, close - at - 1));
        at = close + 1;
    }
    return names;
}

std::string placeholders_text(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "{" : ", {") + n + "}";
    return out;
}

// Whether `s` may stand as an attribute's name in an XPath (@name).
bool attribute_name(const std::string& s) {
    if (s.empty()) return false;
    // Only ASCII letters and '_' may come first; digits, '-', '.' and ':' are allowed from the
    // second character on. "data-id" passes, "1id" and "a b" do not.
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        const bool more = (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
        if (!letter && !(i > 0 && more)) return false;
    }
    return true;
}

// The first character that is not a blank.
char lead(const std::string& s) {
    const auto at = s.find_first_not_of(" \t\r\n");
    // The '\0' for a blank string equals none of the characters callers compare with, so such a
    // string fails their tests.
    return at == std::string::npos ? '\0' : s[at];
}

// Returns a candidate only if it added no fault, so a caller can take nullopt to mean that the
// reason is already recorded.
std::optional<Candidate> read_candidate(const RoleInfo& info, const json& j, std::size_t i, Faults& faults) {
    const std::string where = candidate_where(info, i);
    Candidate c;
    // The object form is for roles that allow link texts. For other roles an object falls through
    // to the string test below and is reported there.
    if (j.is_object() && info.link_texts) {
        // The size test comes with the key test so that an object holding both keys is refused;
        // after it, one `contains` is enough to tell the two forms apart.
        if (j.size() != 1 || !(j.contains("link_text") || j.contains("partial_link_text"))) {
            faults.add(where, "một mẫu dạng đối tượng chỉ có một khóa, \"link_text\" hoặc \"partial_link_text\"");
            return std::nullopt;
        }
        const bool whole = j.contains("link_text");
        const json& v = whole ? j.at("link_text") : j.at("partial_link_text");
        if (!v.is_string() || v.get_ref<const std::string&>().empty()) {
            faults.add(where, "chữ của liên kết phải là một chuỗi không rỗng");
            return std::nullopt;
        }
        c.by = whole ? Candidate::By::LinkText : Candidate::By::PartialLinkText;
        c.value = v.get<std::string>();
        return c;
    }
    if (!j.is_string()) {
        faults.add(where, info.link_texts ? "phải là một chuỗi XPath hoặc {\"link_text\": ...}" : "phải là một chuỗi");
        return std::nullopt;
    }
    c.value = j.get<std::string>();
    if (c.value.find_first_not_of(" \t\r\n") == std::string::npos) {
        faults.add(where, "chuỗi rỗng");
        return std::nullopt;
    }
    // A text is compared with no XPath rules, so it leaves before the checks of path start and
    // placeholders; braces in it raise no fault here.
    if (info.kind == RoleKind::Text) {
        c.by = Candidate::By::Text;
        return c;
    }
    c.by = Candidate::By::XPath;
    // From here on faults are noted without returning, so one candidate can report a wrong start
    // and a wrong placeholder together.
    bool ok = true;
    // An XPath that starts with '/' or '//' begins at the document root even when it is evaluated
    // from an element, so it would look outside the parent. "(." is let through for grouped
    // relative paths such as "(.//a)[1]". Inside and Step roles must have `parent` set, as it is
    // dereferenced for the message.
    if (info.kind == RoleKind::Inside && lead(c.value) != '.' && c.value.rfind("(.", 0) != 0) {
        faults.add(where, "phải là XPath tương đối, bắt đầu bằng '.' (tìm bên trong " +
                              std::string(role_info(*info.parent).key) + ")");
        ok = false;
    }
    // The text is joined straight behind the parent's XPath, so it must continue one: "//div"
    // followed by "/a" or "[2]" is still a path, while "//div" followed by "a" would run into the
    // element's name.
    if (info.kind == RoleKind::Step && lead(c.value) != '/' && lead(c.value) != '[') {
        faults.add(where, "phải bắt đầu bằng '/' hoặc '[' (được nối sau " +
                              std::string(role_info(*info.parent).key) + ")");
        ok = false;
    }
    const auto names = placeholders_in(c.value);
    // One allowed placeholder is enough, but each unknown one is a fault. For a role allowing {a}
    // and {b}, "//x[{a}]" passes, "//x" lacks one, and "//x[{a}][{c}]" fails on {c}. A role that
    // allows none rejects every {name}.
    bool holds_one = false;
    for (const auto& n : names) {
        const bool known = std::find(info.placeholders.begin(), info.placeholders.end(), n) != info.placeholders.end();
        holds_one = holds_one || known;
        if (!known) {
            faults.add(where, "chỗ trống {" + n + "} không dùng được ở vai trò này" +
                                  (info.placeholders.empty() ? std::string()
                                                             : " (có: " + placeholders_text(info.placeholders) + ")"));
            ok = false;
        }
    }
    if (!info.placeholders.empty() && !holds_one) {
        std::string wanted;
        for (const auto& n : info.placeholders) wanted += (wanted.empty() ? "{" : " hoặc {") + std::string(n) + "}";
        faults.add(where, "thiếu chỗ trống " + wanted);
        ok = false;
    }
    return ok ? std::optional<Candidate>(c) : std::nullopt;
}

// Gives the whole list or nothing: one bad candidate discards the list, so a role is never set
// from half of what the file says.
std::optional<std::vector<Candidate>> read_role(const RoleInfo& info, const json& j, Faults& faults) {
    if (!j.is_array()) {
        faults.add(role_where(info), "phải là một danh sách mẫu [...]");
        return std::nullopt;
    }
    if (j.empty()) {
        // A page without the thing gives [] for an optional role.
        if (info.optional) return std::vector<Candidate>{};
        faults.add(role_where(info), "không có mẫu nào");
        return std::nullopt;
    }
    std::vector<Candidate> list;
    // The loop goes on after a bad candidate so that the others are checked and reported too.
    bool ok = true;
    for (std::size_t i = 0; i < j.size(); ++i) {
        if (auto c = read_candidate(info, j[i], i, faults)) {
            list.push_back(std::move(*c));
        } else {
            ok = false;
        }
    }
    return ok ? std::optional<std::vector<Candidate>>(std::move(list)) : std::nullopt;
}

// Applies `j` to `page` (a copy of the base); `page.source` names the file.
// The pictures section: which models take frames and ingredients, the
// largest picture and the time an upload may take. Fields left out keep
// what the page had.
void read_picture_rules(const json& j, PictureRules& rules, Faults& faults) {
    if (!j.is_object()) {
        faults.add("pictures", "phải là một đối tượng");
        return;
    }
    // A given list replaces the old one entirely, it does not add to it, and an empty list is
    // accepted. `got` is moved into place only when each element was a string. Whether the names
    // are offered models is left to apply, which checks it after the merge.
    auto names = [&](const char* key, std::vector<std::string>& out) {
        if (!j.contains(key)) return;
        const json& v = j.at(key);
        std::vector<std::string> got;
        bool ok = v.is_array();
        if (ok) {
            for (const auto& t : v) {
                if (!t.is_string()) ok = false;
                else got.push_back(t.get<std::string>());
            }
        }
        if (!ok) faults.add(std::string("pictures.") + key, "phải là một danh sách tên mô hình");
        else out = std::move(got);
    };
    // `out` is a generic reference so that one lambda can fill fields of different integer types;
    // the range test is made in long long, before the cast to the field's own type. Both bounds
    // are allowed.
    auto number = [&](const char* key, long long low, long long high, auto& out) {
        if (!j.contains(key)) return;
        const json& v = j.at(key);
        // The type is tested first because `get` throws on a value that is not a number. A value
        // written as 3.0 is stored as a float and so is refused.
        if (!v.is_number_integer() || v.get<long long>() < low || v.get<long long>() > high) {
            faults.add(std::string("pictures.") + key,
                       "phải là một số nguyên từ " + std::to_string(low) + " đến " + std::to_string(high));
            return;
        }
        out = static_cast<std::remove_reference_t<decltype(out)>>(v.get<long long>());
    };
    names("frames_models", rules.frames_models);
    names("ingredients_models", rules.ingredients_models);
    number("max_ingredients", 1, 10, rules.max_ingredients);
    // The upper bound is 4294967296; the LL suffix is needed because shifting a 32-bit int by 32
    // is undefined.
    number("max_bytes", 0, 1LL << 32, rules.max_bytes);
    number("upload_timeout_ms", 1000, 600000, rules.upload_timeout_ms);
    // Without this pass a misspelled key would be ignored and the old value kept without a word.
    for (const auto& [key, value] : j.items()) {
        (void)value;
        if (!one_of(key, PICTURE_KEYS)) {
            faults.add("pictures.'" + key + "'", "không có trong định dạng (có: " + listed(PICTURE_KEYS) + ")");
        }
    }
}

// Changes `page` in place as it reads, even when faults turn up, and throws only at the end.
// Callers must therefore pass an object they drop on an exception, as parse_full_site and
// merge_site do with their locals. `complete` demands the required parts; without it, a section
// left out keeps what `page` had.
void apply(PageDescription& page, const json& j, const std::string& file, bool complete) {
    Faults faults(file);
    // Every later step looks up keys, so a top-level value that is no object stops here instead of
    // adding more faults.
    if (!j.is_object()) {
        faults.add("", "phải là một đối tượng JSON { ... }");
        faults.throw_if_any();
    }
    for (const auto& [key, value] : j.items()) {
        if (!one_of(key, TOP_KEYS)) faults.add("khóa '" + key + "'", "không có trong định dạng (có: " + listed(TOP_KEYS) + ")");
    }

    if (j.contains("format")) {
        const json& f = j.at("format");
        if (!f.is_number_integer() || f.get<long long>() != FORMAT) {
            faults.add("format", "chỉ đọc được format " + std::to_string(FORMAT));
        }
    }
    // In a merge the kind may be repeated but not changed: a "newer" file laid over the "labs"
    // page is a fault. load_site avoids this by choosing the base from the same key.
    if (j.contains("page")) {
        const json& p = j.at("page");
        if (!p.is_string() || !one_of(p.get<std::string>(), PAGE_KINDS)) {
            faults.add("page", "không có loại trang này (có: " + listed(PAGE_KINDS) + ")");
        } else if (!complete && !page.page.empty() && p.get<std::string>() != page.page) {
            faults.add("page", "tệp dành cho trang '" + p.get<std::string>() + "', không phải '" + page.page + "'");
        } else {
            page.page = p.get<std::string>();
        }
    } else if (complete) {
        faults.add("page", "thiếu");
    }
    if (j.contains("name")) {
        if (j.at("name").is_string()) {
            page.name = j.at("name").get<std::string>();
        } else {
            faults.add("name", "phải là một chuỗi");
        }
    }

    if (j.contains("addresses")) {
        const json& a = j.at("addresses");
        if (!a.is_object()) {
            faults.add("addresses", "phải là một đối tượng { ... }");
        } else {
            // Each entry is judged by itself, and `continue` skips only the bad one.
            for (const auto& [key, value] : a.items()) {
                const std::string where = "addresses." + key;
                if (!one_of(key, ADDRESS_KEYS)) {
                    faults.add(where, "không có trong định dạng (có: " + listed(ADDRESS_KEYS) + ")");
                    continue;
                }
                if (!value.is_string() || value.get_ref<const std::string&>().empty()) {
                    faults.add(where, "phải là một chuỗi không rỗng");
                    continue;
                }
                std::string v = value.get<std::string>();
                if (key == "host") {
                    while (!v.empty() && v.back() == '/') v.pop_back();
                    if (v.rfind("http://", 0) != 0 && v.rfind("https://", 0) != 0) {
                        faults.add(where, "phải là một địa chỉ http:// hoặc https://");
                        continue;
                    }
                    page.addresses.host = v;
                    continue;
                }
                // Reading v[0] is allowed because empty strings were turned away above. The
                // sign-in host is a host and not a path, so it needs no leading slash.
                if (key != "sign_in_host" && v[0] != '/') {
                    faults.add(where, "phải là một đường dẫn bắt đầu bằng '/'");
                    continue;
                }
                if (key == "about") page.addresses.about = v;
                if (key == "app") page.addresses.app = v;
                if (key == "sign_in_host") page.addresses.sign_in_host = v;
            }
        }
    }
    if (complete) {
        // Looks only at whether the key is present; a wrong value has been reported by the loop
        // above.
        for (const char* key : ADDRESS_KEYS) {
            if (one_of(key, OPTIONAL_ADDRESS_KEYS)) continue;
            if (!j.contains("addresses") || !j.at("addresses").is_object() || !j.at("addresses").contains(key))
                faults.add(std::string("addresses.") + key, "thiếu");
        }
    }

    if (j.contains("kinds")) {
        const json& k = j.at("kinds");
        if (!k.is_object()) {
            faults.add("kinds", "phải là một đối tượng { \"prompt_box\": ..., \"settings\": ..., \"results\": ... }");
        } else {
            for (const auto& [key, value] : k.items()) {
                const std::string where = "kinds." + key;
                if (!one_of(key, KIND_KEYS)) {
                    faults.add(where, "không có trong định dạng (có: " + listed(KIND_KEYS) + ")");
                    continue;
                }
                // A value that is no string becomes an empty one, which none of the kind lists
                // holds, so wrong types and unknown words share one fault.
                const std::string v = value.is_string() ? value.get<std::string>() : std::string();
                if (key == "prompt_box") {
                    if (!one_of(v, PROMPT_BOX_KINDS)) faults.add(where, "phải là một trong: " + listed(PROMPT_BOX_KINDS));
                    else page.kinds.prompt_box = v == "textarea" ? PromptBoxKind::Textarea : PromptBoxKind::ContentEditable;
                } else if (key == "settings") {
                    if (!one_of(v, SETTINGS_KINDS)) faults.add(where, "phải là một trong: " + listed(SETTINGS_KINDS));
                    else page.kinds.settings = v == "combobox" ? SettingsKind::Combobox : SettingsKind::RadioPane;
                } else {
                    // Handles "results", the only key left once one_of has passed and the two
                    // branches above have not matched. A new entry in KIND_KEYS needs its own
                    // branch before this one.
                    if (!one_of(v, RESULTS_KINDS)) faults.add(where, "phải là một trong: " + listed(RESULTS_KINDS));
                    else page.kinds.results = v == "cards" ? ResultsKind::Cards : ResultsKind::Tiles;
                }
            }
        }
    }

    if (j.contains("roles")) {
        const json& r = j.at("roles");
        if (!r.is_object()) {
            faults.add("roles", "phải là một đối tượng { \"vai trò\": [mẫu, ...] }");
        } else {
            for (const auto& [key, value] : r.items()) {
                const auto role = role_by_key(key);
                if (!role) {
                    faults.add("vai trò '" + key + "'", "không có vai trò này (xem README, \"Flow's page in a file\")");
                    continue;
                }
                if (auto list = read_role(role_info(*role), value, faults)) {
                    page.set(*role, std::move(*list), !complete);
                    // Counts the roles this file set, including an optional role emptied with [];
                    // site_in_force_text shows the number.
                    if (!complete) ++page.replaced_roles;
                }
            }
        }
    }
    if (complete) {
        for (const RoleInfo& info : all_roles()) {
            if (info.optional) continue;
            if (!j.contains("roles") || !j.at("roles").is_object() || !j.at("roles").contains(info.key))
                faults.add(role_where(info), "thiếu");
        }
    }

    if (j.contains("models")) {
        const json& m = j.at("models");
        if (!m.is_object()) {
            faults.add("models", "phải là một đối tượng { \"mô hình\": [chữ lựa chọn, ...] }");
        } else {
            for (const auto& [key, value] : m.items()) {
                const std::string where = "models.'" + key + "'";
                // Needs a named model and at least one text; the loop below then refuses empty
                // texts. A model that fails is left as it was in `page`.
                bool ok = value.is_array() && !value.empty() && !key.empty();
                std::vector<std::string> texts;
                if (ok) {
                    for (const auto& t : value) {
                        if (!t.is_string() || t.get_ref<const std::string&>().empty()) ok = false;
                        else texts.push_back(t.get<std::string>());
                    }
                }
                if (!ok) {
                    faults.add(where, "phải là một danh sách chữ không rỗng");
                    continue;
                }
                // model_order holds each name once. A known model keeps its place and only its
                // texts are replaced, while a new one goes to the end; a merge cannot remove a
                // model.
                if (std::find(page.model_order.begin(), page.model_order.end(), key) == page.model_order.end())
                    page.model_order.push_back(key);
                page.models[key] = std::move(texts);
            }
        }
    }
    if (j.contains("prices")) {
        const json& p = j.at("prices");
        if (!p.is_object()) {
            faults.add("prices", "phải là một đối tượng { \"mô hình\": tín dụng mỗi đầu ra }");
        } else {
            for (const auto& [key, value] : p.items()) {
                if (!value.is_number_integer() || value.get<long long>() < 0) {
                    faults.add("prices.'" + key + "'", "phải là một số nguyên không âm");
                    continue;
                }
                page.prices[key] = value.get<long long>();
            }
        }
    }
    if (j.contains("pictures")) read_picture_rules(j.at("pictures"), page.pictures, faults);
    if (j.contains("default_model")) {
        const json& d = j.at("default_model");
        if (!d.is_string()) {
            faults.add("default_model", "phải là một chuỗi");
        } else {
            // An empty string is accepted and leaves the page without a default, since the check
            // against the models skips it.
            page.default_model = d.get<std::string>();
        }
    }

    // What the whole description (after the merge) must hold together.
    if (!page.default_model.empty() && !page.offers_model(page.default_model)) {
        faults.add("default_model", "'" + page.default_model + "' không có trong models");
    }
    // Runs after all sections are read, so a file may add a model and name it under "pictures" in
    // any order. Names kept from the base are checked as well.
    for (const auto* list : {&page.pictures.frames_models, &page.pictures.ingredients_models}) {
        for (const auto& m : *list) {
            if (!page.offers_model(m)) faults.add("pictures", "'" + m + "' không có trong models");
        }
    }
    // The kinds decide which roles are needed, so a merge that changes a kind must also bring the
    // roles it calls for, unless the base has them. An optional role given as [] can still fail
    // here.
    for (Role role : roles_needed(page.kinds)) {
        if (!page.has(role)) faults.add(role_where(role_info(role)), "trang kiểu này cần vai trò này");
    }
    for (const auto& name : page.values(Role::TileIdAttribute)) {
        if (!attribute_name(name)) {
            faults.add(role_where(role_info(Role::TileIdAttribute)), "'" + name + "' không phải tên thuộc tính");
        }
    }
    faults.throw_if_any();
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += (out.empty() ? "" : "\n") + l;
    return out;
}

std::string read_whole(const std::filesystem::path& p, const std::string& shown) {
    std::error_code ec;
    // Tested before opening because on some systems a directory opens as a stream and fails only
    // when read. The error_code form keeps the test itself from throwing; if it fails, the open
    // below gives the answer.
    if (std::filesystem::is_directory(p, ec)) throw SiteError({shown + ": là một thư mục, không phải tệp JSON."});
    // Binary mode keeps the bytes as they are on disk, with no newline translation.
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        const std::string why = std::filesystem::exists(p, ec) ? "không mở được" : "không có tệp này";
        throw SiteError({shown + ": " + why + "."});
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) throw SiteError({shown + ": đọc lỗi."});
    return ss.str();
}

}  // namespace

// The base class is initialized before the member, so join_lines reads `lines` while it is still
// whole and the move comes after.
SiteError::SiteError(std::vector<std::string> lines) : std::runtime_error(join_lines(lines)), lines_(std::move(lines)) {}

std::string_view builtin_site_json() {
    return {reinterpret_cast<const char*>(detail::BUILTIN_SITE_JSON), detail::BUILTIN_SITE_JSON_SIZE};
}

// `file` only labels the faults. It is not stored in `source`, which stays empty, and
// site_in_force_text takes an empty source to mean the built-in page.
PageDescription parse_full_site(std::string_view json_text, const std::string& file) {
    Faults faults(file);
    const json j = parse_json(json_text, faults);
    PageDescription page;
    apply(page, j, file, true);
    return page;
}

std::string_view builtin_site_json(std::string_view kind) {
    // Any other kind, unknown ones included, gets the first built-in text.
    if (kind == "newer") {
        return {reinterpret_cast<const char*>(detail::BUILTIN_NEWER_SITE_JSON), detail::BUILTIN_NEWER_SITE_JSON_SIZE};
    }
    return builtin_site_json();
}

std::shared_ptr<const PageDescription> builtin_page() { return builtin_pages().front(); }

// The list is built on the first call and kept until the program ends; C++ makes that first call
// thread-safe. If parsing throws, the list stays unbuilt and the next call tries again. The order
// matters: builtin_page() takes the first entry.
const std::vector<std::shared_ptr<const PageDescription>>& builtin_pages() {
    // A built-in description that does not parse is a fault of this build,
    // which the tests catch; the error names the resource all the same.
    static const std::vector<std::shared_ptr<const PageDescription>> pages = {
        std::make_shared<const PageDescription>(parse_full_site(builtin_site_json(), "flow-site.json (dựng sẵn)")),
        std::make_shared<const PageDescription>(
            parse_full_site(builtin_site_json("newer"), "flow-site-newer.json (dựng sẵn)")),
    };
    return pages;
}

// Matches the kind each description states for itself, not its place in the list, and gives null
// when none fits.
std::shared_ptr<const PageDescription> builtin_page(std::string_view kind) {
    for (const auto& p : builtin_pages()) {
        if (p->page == kind) return p;
    }
    return nullptr;
}

// `base` is not touched, and if the file has a fault the copy is lost with the exception. The
// count is reset because a base may itself come from a merge, and the number must speak of this
// file alone.
PageDescription merge_site(const PageDescription& base, std::string_view json_text, const std::string& file) {
    Faults faults(file);
    const json j = parse_json(json_text, faults);
    PageDescription page = base;
    page.source = file;
    page.replaced_roles = 0;
    apply(page, j, file, false);
    return page;
}

namespace {

// The page kind a file is for: its "page" when that names a kind, else the
// first kind (a file that says nothing changes the page it always changed).
std::string kind_of_file(std::string_view text) {
    // The text is parsed here only to find the base, and again by merge_site. This must not throw:
    // a broken text or an unknown kind yields the first kind, and the merge then reports the
    // fault.
    try {
        const json j = json::parse(text.begin(), text.end());
        if (j.is_object() && j.contains("page") && j.at("page").is_string()) {
            const std::string kind = j.at("page").get<std::string>();
            if (one_of(kind, PAGE_KINDS)) return kind;
        }
    } catch (const std::exception&) {
        // The merge reports the fault with its line and column.
    }
    return PAGE_KINDS[0];
}

}  // namespace

// Keeps the order of the built-in pages and swaps in `page` where the kinds agree. With a null
// `page` the result is simply the built-in list.
std::vector<std::shared_ptr<const PageDescription>> pages_in_force(std::shared_ptr<const PageDescription> page) {
    std::vector<std::shared_ptr<const PageDescription>> out;
    for (const auto& p : builtin_pages()) out.push_back(page && p->page == page->page ? page : p);
    return out;
}

std::optional<std::filesystem::path> site_file_in_force(const std::optional<std::string>& named) {
    // A named file is returned without checking that it exists, so a mistyped name ends in an
    // error from read_whole and not in a silent fall back to the built-in page.
    if (named && !named->empty()) return u8path(*named);
    std::error_code ec;
    const std::filesystem::path here = u8path(SITE_FILE_NAME);
    if (std::filesystem::exists(here, ec)) return here;
    return std::nullopt;
}

std::shared_ptr<const PageDescription> load_site(const std::optional<std::string>& named) {
    const auto file = site_file_in_force(named);
    if (!file) return builtin_page();
    const std::string shown = u8string(*file);
    const std::string text = read_whole(*file, shown);
    // The dereference relies on kind_of_file returning only entries of PAGE_KINDS and on each of
    // these having a page in builtin_pages; a kind added to one must be added to the other.
    return std::make_shared<const PageDescription>(merge_site(*builtin_page(kind_of_file(text)), text, shown));
}

// The default entry comes first, then each model at its first appearance: pages offering A, B and
// B, C give default, A, B, C. The page pointers must not be null.
std::vector<std::string> model_entries(const std::vector<std::shared_ptr<const PageDescription>>& pages) {
    std::vector<std::string> out = {DEFAULT_MODEL_ENTRY};
    for (const auto& p : pages) {
        for (const auto& m : p->model_names()) {
            if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
        }
    }
    return out;
}

std::string site_in_force_text(const PageDescription& page) {
    if (page.source.empty()) return std::string("Mô tả trang Flow: ") + BUILTIN_NAME + ".";
    return "Mô tả trang Flow: " + page.source + " (" + std::to_string(page.replaced_roles) + " vai trò thay thế).";
}

}  // namespace clipmill::flow
