/*
 * Turns the bytes of an .xlsx package into rows of text cells. The zip is read twice: the first
 * pass takes the workbook and its relationships to learn which entries hold the first sheet and
 * the shared strings, and the second unpacks those two. Shared strings are decoded into a vector
 * before the sheet is walked, because a cell of type "s" carries just an index into it. Elements
 * are matched by local name throughout, and no state is kept between calls. Input that cannot be
 * read ends in a PromptFileError carrying the caller's label.
 */
#include "prompts/xlsx_sheet.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <set>

#include "core/text.hpp"
#include "prompts/prompt_file.hpp"

namespace clipmill {

namespace {

// Returns the error instead of throwing it, so a call site says "throw unreadable(...)" and its
// control flow visibly ends there.
PromptFileError unreadable(const std::string& label, const std::string& why) {
    return PromptFileError("Không đọc được file prompt " + label + ": " + why);
}

// Deleter for the unique_ptr in zip_entries, so the reader is freed on each of the throws there as
// well as on return.
struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

// The named entries (lowercase: entry names in a package ignore case) that the
// zip holds. Entries are unpacked one buffer at a time and refused past the
// size cap, so a small file that unpacks to gigabytes never fills memory.
std::map<std::string, std::string> zip_entries(std::string_view bytes, const std::set<std::string>& wanted,
                                             const std::string& label) {
    std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
    if (!a) throw unreadable(label, "không đủ bộ nhớ.");
    archive_read_support_format_zip(a.get());
    // Must be called before another call on the archive, since the reason is read from the
    // archive's last error, which may be null.
    auto not_workbook = [&]() {
        const char* why = archive_error_string(a.get());
        return unreadable(label, std::string("không phải bảng tính .xlsx") + (why ? std::string(" (") + why + ")" : "") +
                                     ". File .xls cũ hãy lưu lại dưới dạng .xlsx.");
    };
    // libarchive reads from the caller's buffer without copying it, so `bytes` has to stay alive
    // until the loop is done.
    if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) throw not_workbook();
    std::map<std::string, std::string> entries;
    archive_entry* entry = nullptr;
    for (;;) {
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        // libarchive's codes get more negative with severity: a warning still gives a usable
        // entry, while anything below it ends the read.
        if (r < ARCHIVE_WARN) throw not_workbook();
        const char* raw = archive_entry_pathname(entry);
        std::string name = text::ascii_lower(raw ? raw : "");
        if (!name.empty() && name.front() == '/') name.erase(0, 1);
        // `wanted` has to be lowercase, as the name was lowered above. When two entries have the
        // same name the first one wins and the later one is skipped unread.
        if (!wanted.count(name) || entries.count(name)) {
            archive_read_data_skip(a.get());
            continue;
        }
        std::string data;
        char buf[64 * 1024];
        for (;;) {
            const la_ssize_t got = archive_read_data(a.get(), buf, sizeof buf);
            if (got < 0) {
                const char* why = archive_error_string(a.get());
                throw unreadable(label, "phần " + name + " hỏng (" + (why ? why : "?") + ").");
            }
            if (got == 0) break;
            // Tested before the append, so `data` never grows past the cap; an entry of exactly
            // PROMPT_FILE_MAX_BYTES still passes.
            if (data.size() + static_cast<std::size_t>(got) > PROMPT_FILE_MAX_BYTES) {
                throw unreadable(label, "phần " + name + " giải nén ra hơn " +
                                            std::to_string(PROMPT_FILE_MAX_BYTES >> 20) + " MB.");
            }
            data.append(buf, static_cast<std::size_t>(got));
        }
        entries.emplace(std::move(name), std::move(data));
    }
    return entries;
}

// Element names without their namespace prefix: writers differ in whether
// they put the spreadsheet namespace on a prefix ("x:row") or as default.
std::string_view local_name(const char* name) {
    const std::string_view s(name);
    const auto colon = s.rfind(':');
    return colon == std::string_view::npos ? s : s.substr(colon + 1);
}

// Gives a null node when nothing matches. pugixml lets a null node be asked for children, text or
// attributes and answers with nothing, so lookups can be nested without a check between them.
pugi::xml_node child_named(pugi::xml_node parent, std::string_view local) {
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_element && local_name(n.name()) == local) return n;
    }
    return {};
}

// Visits direct children in document order. Shared string indexes and the numbering of rows
// without a number both depend on that order.
template <class Fn>
void for_children_named(pugi::xml_node parent, std::string_view local, Fn&& fn) {
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_element && local_name(n.name()) == local) fn(n);
    }
}

void load_xml(pugi::xml_document& doc, const std::string& data, const std::string& entry, const std::string& label) {
    // A string of spaces alone in its <t> is still the cell's text.
    const auto result = doc.load_buffer(data.data(), data.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
    if (!result) {
        throw unreadable(label, "phần " + entry + " hỏng (" + result.description() + ", byte " +
                                    std::to_string(result.offset) + ").");
    }
}

// A relationship's target as an entry name: relative to xl/ unless absolute.
std::string entry_name(std::string_view target) {
    // "worksheets/sheet2.xml" becomes "xl/worksheets/sheet2.xml", while "/xl/a.xml" just loses its
    // slash.
    std::string path = target.empty() || target.front() != '/' ? "xl/" + std::string(target)
                                                                 : std::string(target.substr(1));
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const std::string seg = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (seg == "..") {
            // A ".." with nothing left to remove is ignored, so the path cannot climb above the
            // package root. "../custom/s.xml" starts as "xl/../custom/s.xml" and ends as
            // "custom/s.xml".
            if (!segments.empty()) segments.pop_back();
        } else if (!seg.empty() && seg != ".") {
            segments.push_back(seg);
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::string out;
    for (const auto& seg : segments) out += (out.empty() ? "" : "/") + seg;
    // Lowercase, because zip_entries compares lowered entry names with what this returns.
    return text::ascii_lower(out);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Spreadsheets write a character XML cannot hold (a carriage return, a
// control character) as _xHHHH_, and a literal "_x" that looks like one as
// _x005F_ before it.
std::string unescape_xstring(std::string_view s) {
    if (s.find("_x") == std::string_view::npos) return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The bound keeps s[i + 6] inside the view; an escape is seven characters long, from one
        // underscore to the other.
        if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && is_hex(s[i + 2]) && is_hex(s[i + 3]) &&
            is_hex(s[i + 4]) && is_hex(s[i + 5]) && s[i + 6] == '_') {
            unsigned cp = 0;
            std::from_chars(s.data() + i + 2, s.data() + i + 6, cp, 16);
            text::append_utf8(out, static_cast<char32_t>(cp));
            // With the loop's own ++i this passes the whole escape, closing underscore included.
            // That is what keeps "_x005F_x000D_" literal: the first seven characters give "_", and
            // the rest, "x000D_", no longer starts with an underscore, so the result is "_x000D_".
            i += 6;
            continue;
        }
        out += s[i];
    }
    return out;
}

// The text of a string item (<si>, <is>): its plain <t> or its runs' <t>s;
// phonetic guides (<rPh>) are left out.
std::string string_item_text(pugi::xml_node item) {
    // A null item, as from an inline cell without its <is>, has no children and yields an empty
    // string.
    std::string out;
    for (pugi::xml_node n = item.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element) continue;
        const auto name = local_name(n.name());
        if (name == "t") {
            out += n.text().get();
        } else if (name == "r") {
            if (const auto t = child_named(n, "t")) out += t.text().get();
        }
    }
    return unescape_xstring(out);
}

// A number as the sheet shows it with the General format, for what a
// storyboard holds: 2 and 2.0 are "2"; anything else keeps its digits.
std::string number_text(std::string_view v) {
    double d = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
    // The whole string must parse as a whole number below 1e15, a size a double holds exactly and
    // long long can take. "2.0" gives "2" and "1E3" gives "1000"; "0.1", text that is no number
    // and an empty string come back unchanged.
    if (ec == std::errc() && end == v.data() + v.size() && std::isfinite(d) && d == std::floor(d) &&
        std::fabs(d) < 1e15) {
        return std::to_string(static_cast<long long>(d));
    }
    return std::string(v);
}

// "C7" -> 2; no letters: none.
std::optional<std::size_t> column_of(std::string_view ref) {
    std::size_t col = 0;
    std::size_t letters = 0;
    for (const char c : ref) {
        char u = c;
        if (u >= 'a' && u <= 'z') u = static_cast<char>(u - 'a' + 'A');
        if (u < 'A' || u > 'Z') break;
        // Letters are base-26 digits running from 1 to 26, with no zero. "AB12" gives 1, then 1 *
        // 26 + 2 = 28, and the final minus one makes it column 27.
        col = col * 26 + static_cast<std::size_t>(u - 'A' + 1);
        if (++letters > 3) return std::nullopt;
    }
    if (letters == 0) return std::nullopt;
    return col - 1;
}

// Accepts digits alone: an empty string, a sign, trailing characters or a value too large for
// size_t all give none.
std::optional<std::size_t> whole_number(std::string_view s) {
    std::size_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

// The reverse of column_of, taking digits from the right. Column 27 starts with n = 28: the
// remainder 1 gives "B", n becomes 1, the remainder 0 puts "A" in front, and the result is "AB".
std::string sheet_column_name(std::size_t column) {
    std::string out;
    std::size_t n = column + 1;
    while (n > 0) {
        const std::size_t rem = (n - 1) % 26;
        out.insert(out.begin(), static_cast<char>('A' + rem));
        n = (n - 1) / 26;
    }
    return out;
}

std::vector<SheetRow> read_first_sheet(std::string_view bytes, const std::string& file_label) {
    // These names are lowercase to suit zip_entries. The sheet and strings names are defaults that
    // stand unless a relationship below replaces them.
    const std::string workbook_entry = "xl/workbook.xml";
    const std::string rels_entry = "xl/_rels/workbook.xml.rels";
    std::string sheet_entry = "xl/worksheets/sheet1.xml";
    std::string strings_entry = "xl/sharedstrings.xml";

    // Two passes over the zip: the workbook says which entry is the first
    // sheet, and only that sheet is unpacked, not every sheet of the book.
    {
        auto entries = zip_entries(bytes, {workbook_entry, rels_entry}, file_label);
        std::string sheet_rel;
        if (const auto wb = entries.find(workbook_entry); wb != entries.end()) {
            pugi::xml_document doc;
            load_xml(doc, wb->second, workbook_entry, file_label);
            // A workbook without sheets gives a null node with no attributes, so sheet_rel stays
            // empty and the default sheet entry is used.
            const auto sheet = child_named(child_named(doc.document_element(), "sheets"), "sheet");
            for (auto attr = sheet.first_attribute(); attr; attr = attr.next_attribute()) {
                const std::string_view name(attr.name());
                // The relationship id is a prefixed attribute such as r:id, and the prefix is the
                // writer's choice. The plain sheetId attribute has no colon and is passed over.
                if (name.find(':') != std::string_view::npos && local_name(attr.name()) == "id") sheet_rel = attr.value();
            }
        }
        if (const auto rels = entries.find(rels_entry); rels != entries.end()) {
            pugi::xml_document doc;
            load_xml(doc, rels->second, rels_entry, file_label);
            for_children_named(doc.document_element(), "Relationship", [&](pugi::xml_node rel) {
                const std::string_view type = rel.attribute("Type").value();
                const std::string target = rel.attribute("Target").value();
                // Without the test for an empty sheet_rel, a relationship lacking an Id would
                // match it and be taken for the sheet.
                if (!sheet_rel.empty() && sheet_rel == rel.attribute("Id").value() && !target.empty()) {
                    // The type is compared by its last 14 characters, the length of
                    // "/sharedStrings", because the address before them differs between variants
                    // of the format.
                    sheet_entry = entry_name(target);
                } else if (type.size() >= 14 && type.substr(type.size() - 14) == "/sharedStrings" && !target.empty()) {
                    strings_entry = entry_name(target);
                }
            });
        }
    }

    auto entries = zip_entries(bytes, {sheet_entry, strings_entry}, file_label);
    const auto sheet = entries.find(sheet_entry);
    if (sheet == entries.end()) throw unreadable(file_label, "bảng tính không có trang tính nào (" + sheet_entry + ").");

    std::vector<std::string> shared;
    // The strings entry is optional: a book without one leaves `shared` empty.
    if (const auto ss = entries.find(strings_entry); ss != entries.end()) {
        pugi::xml_document doc;
        load_xml(doc, ss->second, strings_entry, file_label);
        // An empty item is pushed too; skipping it would shift the index of each string after it.
        for_children_named(doc.document_element(), "si",
                           [&](pugi::xml_node si) { shared.push_back(string_item_text(si)); });
        entries.erase(ss);
    }

    pugi::xml_document doc;
    load_xml(doc, sheet->second, sheet_entry, file_label);
    // load_buffer parsed its own copy, so the unpacked text can be dropped before the rows are
    // built.
    entries.clear();

    std::vector<SheetRow> rows;
    std::size_t row_number = 0;
    for_children_named(child_named(doc.document_element(), "sheetData"), "row", [&](pugi::xml_node row_node) {
        const auto r = whole_number(row_node.attribute("r").value());
        // A row with a missing, unreadable or zero number follows the one before it: after row 3
        // it is row 4. Rows dropped below for being empty still advance the count.
        row_number = r && *r > 0 ? *r : row_number + 1;
        SheetRow row;
        row.number = row_number;
        std::size_t column = 0;
        bool first = true;
        for_children_named(row_node, "c", [&](pugi::xml_node c) {
            const auto col = column_of(c.attribute("r").value());
            // A cell without a usable reference goes right after the previous cell, or in column A
            // when it opens the row. After C7 it lands in column 3, which is D.
            column = col ? *col : (first ? 0 : column + 1);
            first = false;
            const std::string_view type = c.attribute("t").value();
            const char* v = child_named(c, "v").text().get();
            std::string value;
            if (type == "s") {
                // An index that is malformed or past the end leaves the value empty, so the cell
                // is dropped rather than the file refused.
                if (const auto idx = whole_number(v); idx && *idx < shared.size()) value = shared[*idx];
            } else if (type == "inlineStr") {
                value = string_item_text(child_named(c, "is"));
            } else if (type == "str") {
                value = unescape_xstring(v);
            } else if (type == "b") {
                // A boolean cell without a value stays empty instead of turning into FALSE.
                value = std::string_view(v) == "1" ? "TRUE" : (*v ? "FALSE" : "");
            } else if (type == "n" || type.empty()) {
                value = number_text(v);
            } else {
                value = v;  // an error value such as #N/A, or an ISO date
            }
            // Empty cells are left out, so a cell's place in the vector is not its column; readers
            // have to use `column`.
            if (!value.empty()) row.cells.push_back({column, std::move(value)});
        });
        // Rows without text are left out as well, so row numbers in the result may have gaps.
        if (!row.cells.empty()) rows.push_back(std::move(row));
    });
    return rows;
}

}  // namespace clipmill
