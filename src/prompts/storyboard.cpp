/*
 * Turns csv, tsv, JSON Lines and xlsx bytes into checked prompt items, and puts edited prompts
 * back into the text formats. Each format is first reduced to a Table of rows with cells by
 * column; storyboard_of then checks the rows, gathers their faults with those of the table and
 * throws them together, sorted by line. For the text formats the decoded text is kept with the
 * byte range of each prompt, so that storyboard_with_prompts can splice in new prompts and copy
 * the rest unchanged.
 */
#include "prompts/storyboard.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "prompts/delimited.hpp"
#include "prompts/picture_file.hpp"
#include "prompts/xlsx_sheet.hpp"

namespace clipmill {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The order matters: storyboard_of tests the fault flags from kModel to kDuration as one range,
// and row_pictures those from kStartFrame to the end.
enum Column {
    kPrompt, kName, kModel, kAspect, kOutputs, kDuration,  // the settings are kModel..kDuration
    kStartFrame, kEndFrame, kIngredients,
    kColumnCount
};

// Indexed by Column, so it must keep the enum's order. jsonl_table also takes a name from here for
// a column that an object does not have.
constexpr std::array<const char*, kColumnCount> kColumnNames = {
    "prompt", "name", "model", "aspect", "outputs", "duration", "start_frame", "end_frame", "ingredients"};
// The same names as one text for unknown_column's message; a new column has to be added here as
// well.
const char* const kColumnList = "prompt, name, model, aspect, outputs, duration, start_frame, end_frame, ingredients";

// Header texts, lowercased and with inner white space collapsed. The
// Vietnamese names are what our users' own sheets tend to say; both
// spellings of "tỷ lệ" are in use.
std::optional<Column> column_for_header(std::string_view header) {
    // A new spelling must be entered in lowercase with single spaces, the form that is looked up:
    // "Start  Frame" is found as "start frame".
    static const std::map<std::string, Column, std::less<>> names = {
        {"prompt", kPrompt},      {"câu lệnh", kPrompt},        {"name", kName},
        {"tên", kName},           {"model", kModel},            {"mô hình", kModel},
        {"aspect", kAspect},      {"tỷ lệ khung hình", kAspect}, {"tỉ lệ khung hình", kAspect},
        {"khổ", kAspect},         {"outputs", kOutputs},        {"số đầu ra", kOutputs},
        {"duration", kDuration},  {"thời lượng", kDuration},
        {"start_frame", kStartFrame}, {"start frame", kStartFrame}, {"khung hình đầu", kStartFrame},
        {"end_frame", kEndFrame},     {"end frame", kEndFrame},     {"khung hình cuối", kEndFrame},
        {"ingredients", kIngredients}, {"thành phần", kIngredients},
    };
    const auto it = names.find(text::to_lower(text::collapse_white_space(header)));
    if (it == names.end()) return std::nullopt;
    return it->second;
}

// One message for the user. Faults are gathered rather than thrown one by one, and `line` is what
// storyboard_of sorts them by.
struct Fault {
    std::size_t line = 0;  // 0: the file or its header, listed first
    std::string text;
};

// One data row whatever the format: its cells by column, already one line
// each (a line break inside a cell is typed as a space).
struct Row {
    std::size_t line = 0;
    // Unset when the row has no cell for the column, or when a JSON value was null, faulted or an
    // ingredients array; a blank cell is set all the same.
    std::array<std::optional<std::string>, kColumnCount> cells;
    std::array<std::string, kColumnCount> headers;  // each column as the file writes it
    std::array<bool, kColumnCount> faulted{};       // a fault said already: no second one
    Storyboard::PromptCell prompt_cell;
    // A JSON row's ingredients given as an array: its strings, one path each.
    std::optional<std::vector<std::string>> ingredient_list;
};

// What each format becomes before storyboard_of. Its faults travel along with the rows, so that
// both end up in one list.
struct Table {
    bool has_header = false;
    bool has_prompt_column = false;
    std::vector<Row> rows;
    std::vector<Fault> faults;
};

// `where` is empty for the header row of a grid and names the line for JSON, where each object
// brings its own keys.
std::string unknown_column(const std::string& label, std::string_view where, std::string_view header) {
    return label + std::string(where) + ", cột '" + std::string(header) + "': không có cột này (các cột: " +
           kColumnList + ").";
}

// A grid row of csv, tsv or a sheet: cells by position, with where the
// bytes are for the formats that can be written back.
struct GridCell {
    // Ties a data cell to its header cell, so a row may leave cells out. It counts from 0 in csv
    // and tsv; for a sheet it is the column the sheet reader gives.
    std::size_t position = 0;
    std::string value;
    Storyboard::PromptCell bytes;
};
struct GridRow {
    std::size_t line = 0;
    std::vector<GridCell> cells;
};

// A row without cells counts as blank too, since all_of is true for an empty range.
bool grid_row_blank(const GridRow& row) {
    return std::all_of(row.cells.begin(), row.cells.end(), [](const GridCell& c) { return text::is_blank(c.value); });
}

// The first row that is not blank names the columns; the rows after it are data.
Table table_of_grid(const std::vector<GridRow>& grid, const std::string& label,
                    const std::function<std::string(std::size_t)>& position_name) {
    Table table;
    auto header_row = std::find_if(grid.begin(), grid.end(), [](const GridRow& r) { return !grid_row_blank(r); });
    // With nothing but blank rows has_header stays false, so storyboard_of reports the lack of
    // prompts and not a missing prompt column as well.
    if (header_row == grid.end()) return table;
    table.has_header = true;

    std::map<std::size_t, Column> column_at;   // position -> column
    std::set<std::size_t> ignored;             // positions of unknown or repeated columns
    std::array<std::string, kColumnCount> headers;
    for (const GridCell& cell : header_row->cells) {
        const std::string written = text::collapse_white_space(prompt_file_line(cell.value));
        // A column with a blank header is not put in `ignored`: data found under it is reported in
        // the loop over the rows.
        if (written.empty()) continue;
        // Ignored until the header proves to be known and new. Cells under an unknown or repeated
        // header thus raise no faults of their own, the header's single fault being enough.
        ignored.insert(cell.position);
        const auto column = column_for_header(written);
        if (!column) {
            table.faults.push_back({0, unknown_column(label, "", written)});
        } else if (!headers[*column].empty()) {
            table.faults.push_back({0, label + ", cột '" + written + "': trùng với cột '" + headers[*column] + "'."});
        } else {
            headers[*column] = written;
            column_at[cell.position] = *column;
            ignored.erase(cell.position);
        }
    }
    table.has_prompt_column = !headers[kPrompt].empty();

    // The insert into this set comes last in the condition below, so a blank cell does not use up
    // its column's one report.
    std::set<std::size_t> unnamed_reported;
    for (auto it = header_row + 1; it != grid.end(); ++it) {
        // Blank rows are dropped before storyboard_of numbers the rows, so they leave no gap in
        // Prompt1, Prompt2 and so on.
        if (grid_row_blank(*it)) continue;
        Row row;
        row.line = it->line;
        row.headers = headers;
        for (const GridCell& cell : it->cells) {
            const auto col = column_at.find(cell.position);
            if (col != column_at.end()) {
                row.cells[col->second] = prompt_file_line(cell.value);
                // A row too short to reach the prompt column keeps default offsets. They are never
                // used for writing, because storyboard_of faults the empty prompt and throws.
                if (col->second == kPrompt) row.prompt_cell = cell.bytes;
            } else if (!ignored.count(cell.position) && !text::is_blank(cell.value) &&
                       unnamed_reported.insert(cell.position).second) {
                // Once per column: a stray column of notes would otherwise fill the list.
                table.faults.push_back({it->line, label + ", dòng " + std::to_string(it->line) + ", cột " +
                                                      position_name(cell.position) +
                                                      ": ô có dữ liệu nhưng cột không có tên ở dòng tiêu đề."});
            }
        }
        table.rows.push_back(std::move(row));
    }
    return table;
}

Table delimited_table(const std::string& text, char separator, const std::string& label) {
    const DelimitedTable parsed = parse_delimited(text, separator);
    std::vector<GridRow> grid;
    grid.reserve(parsed.records.size());
    for (const DelimitedRecord& record : parsed.records) {
        GridRow row;
        row.line = record.line;
        for (std::size_t p = 0; p < record.cells.size(); ++p) {
            const DelimitedCell& c = record.cells[p];
            // The offsets point into the decoded text, the very string that parse_storyboard later
            // keeps as Storyboard::text for writing back.
            row.cells.push_back({p, c.value, {c.begin, c.end, c.quoted}});
        }
        grid.push_back(std::move(row));
    }
    // What follows a quote never closed is one cell: that record says nothing.
    if (parsed.unclosed_quote_line && !grid.empty()) grid.pop_back();
    // Columns are shown to the user counted from 1: position 2 is named "3".
    Table table = table_of_grid(grid, label, [](std::size_t p) { return std::to_string(p + 1); });
    if (parsed.unclosed_quote_line) {
        const std::size_t line = *parsed.unclosed_quote_line;
        table.faults.push_back({line, label + ", dòng " + std::to_string(line) +
                                          ": dấu ngoặc kép (\") mở ở đây không được đóng; phần sau nó không đọc được."});
    }
    return table;
}

Table sheet_table(std::string_view bytes, const std::string& label) {
    std::vector<GridRow> grid;
    for (SheetRow& sheet_row : read_first_sheet(bytes, label)) {
        GridRow row;
        row.line = sheet_row.number;
        // A sheet's cells carry no byte offsets. That is harmless to the writer, which refuses
        // xlsx before it looks at them.
        for (SheetCell& c : sheet_row.cells) row.cells.push_back({c.column, std::move(c.value), {}});
        grid.push_back(std::move(row));
    }
    return table_of_grid(grid, label, sheet_column_name);
}

// A JSON number as a cell: 2 and 2.0 read "2".
std::string json_number_text(const json& v) {
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // The bound keeps the cast within long long and below 2^53, up to which a double holds
        // whole numbers exactly. Other values are written as JSON writes them: 2.5 stays "2.5".
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) {
            return std::to_string(static_cast<long long>(d));
        }
    }
    return v.dump();
}

// Exactly the white space JSON allows between tokens, so the scan below agrees with the parser
// that accepted the line.
bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the JSON value or string that starts at text[i] (valid JSON:
// the line was parsed before).
std::size_t json_value_end(std::string_view text, std::size_t i) {
    const std::size_t n = text.size();
    if (text[i] == '"') {
        for (++i; i < n && text[i] != '"'; ++i) {
            // Steps over the escaped character, so that an escaped quote does not end the string
            // and a doubled backslash is taken as a pair.
            if (text[i] == '\\') ++i;
        }
        return i + 1;
    }
    if (text[i] == '{' || text[i] == '[') {
        // Braces and brackets share one counter, which is enough because valid JSON closes them in
        // order: [{"a":1}] goes 1, 2, 1, 0 and ends at the last bracket.
        int depth = 0;
        for (; i < n; ++i) {
            const char c = text[i];
            if (c == '"') {
                // A string is skipped whole, so brackets inside it are not counted. The - 1 leaves
                // the step past its closing quote to the loop's ++i.
                i = json_value_end(text, i) - 1;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return i + 1;
            }
        }
        return n;
    }
    while (i < n && !json_space(text[i]) && text[i] != ',' && text[i] != '}' && text[i] != ']') ++i;
    // A number, true, false or null ends before the first space, comma or closing bracket, which
    // is left for the caller to read.
    return i;
}

// The value is the half-open range [value_begin, value_end) within the text given to json_members;
// jsonl_table adds the line's start to get a place in the whole text.
struct JsonMember {
    std::string key;
    std::size_t value_begin = 0;
    std::size_t value_end = 0;
};

// The members of a JSON object's text in the order written, repeats
// included, with where each value's bytes are, so that one value can be
// replaced and the rest of the line kept.
std::vector<JsonMember> json_members(std::string_view text) {
    std::vector<JsonMember> members;
    std::size_t i = 0;
    auto skip = [&] {
        while (i < text.size() && json_space(text[i])) ++i;
    };
    skip();
    if (i >= text.size() || text[i] != '{') return members;
    ++i;
    for (;;) {
        skip();
        if (i >= text.size() || text[i] != '"') break;
        const std::size_t key_end = json_value_end(text, i);
        JsonMember m;
        m.key = json::parse(text.substr(i, key_end - i)).get<std::string>();
        i = key_end;
        skip();
        // The colon is stepped over unchecked: jsonl_table calls this only for a line that
        // json::parse has accepted as an object.
        ++i;  // ':'
        skip();
        m.value_begin = i;
        m.value_end = i = json_value_end(text, i);
        members.push_back(std::move(m));
        skip();
        if (i >= text.size() || text[i] != ',') break;
        ++i;
    }
    return members;
}

// Each line that is not blank has to be an object with its own keys, so repeated columns are
// judged per line, whereas an unknown key is reported once for the whole file.
Table jsonl_table(const std::string& text, const std::string& label) {
    Table table;
    std::set<std::string> unknown_reported;
    std::size_t line_no = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
        std::size_t next = end;
        // CR LF is one line end of two bytes. Counted as two ends, it would make later line
        // numbers in the messages too high.
        if (next < text.size()) next += (text[next] == '\r' && next + 1 < text.size() && text[next + 1] == '\n') ? 2 : 1;
        ++line_no;
        const std::string_view line(text.data() + start, end - start);
        // Kept because `start` moves on at once, so that each `continue` below goes to the next
        // line; member offsets count from here.
        const std::size_t line_start = start;
        start = next;
        if (text::is_blank(line)) continue;
        const std::string where = label + ", dòng " + std::to_string(line_no);
        // With exceptions off, a line that does not parse comes back as a discarded value and
        // becomes a fault, and the lines after it are still read.
        const json object = json::parse(line, nullptr, false);
        if (object.is_discarded() || !object.is_object()) {
            table.faults.push_back({line_no, where + ": không phải một đối tượng JSON ({\"prompt\": \"...\", ...})."});
            continue;
        }
        Row row;
        row.line = line_no;
        // Stays true for an object with nothing to use: {}, null values, blank strings, an empty
        // ingredients array or unknown keys only. Such a line makes no row, just as a blank grid
        // row does not.
        bool blank = true;
        for (const JsonMember& m : json_members(line)) {
            const std::string written = text::collapse_white_space(m.key);
            const auto column = column_for_header(written);
            if (!column) {
                // Compared in lowercase, so "Notes" on one line and "notes" on another give one
                // report.
                if (unknown_reported.insert(text::to_lower(written)).second) {
                    table.faults.push_back({line_no, unknown_column(label, ", dòng " + std::to_string(line_no), written)});
                }
                continue;
            }
            // A filled header doubles as the mark that the column was seen. It is set whatever the
            // value is, so a second "prompt" after a null one is a repeat too.
            if (!row.headers[*column].empty()) {
                table.faults.push_back(
                    {line_no, where + ", cột '" + written + "': trùng với cột '" + row.headers[*column] + "'."});
                continue;
            }
            row.headers[*column] = written;
            if (*column == kPrompt) {
                table.has_prompt_column = true;
                // The range includes a string's own quotes, because the writer puts a whole JSON
                // string in its place; the `quoted` flag is read for delimited cells only.
                row.prompt_cell = {line_start + m.value_begin, line_start + m.value_end, false};
            }
            // Parsed from this member's own bytes: `object` keeps one value per key, which for a
            // repeated key need not be the first.
            const json value = json::parse(line.substr(m.value_begin, m.value_end - m.value_begin));
            if (*column == kIngredients && value.is_array()) {
                const bool strings = std::all_of(value.begin(), value.end(), [](const json& v) { return v.is_string(); });
                if (!strings) {
                    table.faults.push_back({line_no, where + ", cột " + written + ": phải là chữ hoặc danh sách chữ."});
                    row.faulted[*column] = true;
                    // A faulted cell still counts as content, so the row is kept and its other
                    // cells are checked too.
                    blank = false;
                    continue;
                }
                std::vector<std::string> paths;
                for (const json& v : value) paths.push_back(prompt_file_line(v.get<std::string>()));
                if (!paths.empty()) blank = false;
                row.ingredient_list = std::move(paths);
                continue;
            }
            if (value.is_string()) {
                row.cells[*column] = prompt_file_line(value.get<std::string>());
            } else if (value.is_number()) {
                // A number becomes text like a cell of any other format, so 2, 2.0 and "2" ask for
                // the same number of outputs.
                row.cells[*column] = json_number_text(value);
            } else if (!value.is_null()) {
                table.faults.push_back({line_no, where + ", cột " + written + ": phải là chữ hoặc số."});
                row.faulted[*column] = true;
                blank = false;
                continue;
            }
            if (row.cells[*column] && !text::is_blank(*row.cells[*column])) blank = false;
        }
        // Faults quote these headers, so columns the object lacks get their standard names. This
        // must follow the loop over the members, where an empty header means "not seen yet".
        for (std::size_t c = 0; c < kColumnCount; ++c) {
            if (row.headers[c].empty()) row.headers[c] = kColumnNames[c];
        }
        // Columns are known from the objects only: with none to show, a
        // missing prompt column is no news beside "no prompt at all".
        if (!blank) {
            table.has_header = true;
            table.rows.push_back(std::move(row));
        }
    }
    return table;
}

std::string hex_code(char32_t cp) {
    // Room enough for any 32-bit value: "U+", up to eight hex digits and the final NUL make 11
    // bytes.
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
    return buf;
}

// Counted in code points and not in bytes, so accented letters, which take several bytes in UTF-8,
// do not shorten the name allowed.
constexpr std::size_t kMaxNameCodePoints = 120;

// Why Windows (where most of our users are) cannot have a file of this name,
// or none. The same rules everywhere, so a storyboard made on Linux works on
// Windows too.
std::optional<std::string> unsafe_name_reason(std::string_view name) {
    for (const char32_t cp : text::decode_utf8(name)) {
        // A tab can still get here, since prompt_file_line turns the other control characters into
        // spaces but keeps that one.
        if (cp < 0x20 || cp == 0x7F) return "có kí tự điều khiển " + hex_code(cp);
        // The test for below 0x80 comes first because only then does the cast to char keep the
        // character; a larger code point could be cut down to one of these signs.
        if (cp < 0x80 && std::string_view("<>:\"/\\|?*").find(static_cast<char>(cp)) != std::string_view::npos) {
            return std::string("có kí tự '") + static_cast<char>(cp) + "'";
        }
    }
    // back() needs a name that is not empty; storyboard_of calls this only for a cell that is not
    // blank.
    if (name.back() == '.') return std::string("kết thúc bằng dấu chấm");
    if (name.back() == ' ') return std::string("kết thúc bằng dấu cách");
    if (text::code_point_count(name) > kMaxNameCodePoints) {
        return "dài hơn " + std::to_string(kMaxNameCodePoints) + " kí tự";
    }
    // CON, NUL, COM1 ... are devices whatever the extension: "con.txt" too.
    std::string stem(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    // By now the stem is cut at the first dot and has lost its trailing spaces, so "CON .tar.gz"
    // is looked up as "con".
    stem = text::ascii_lower(stem);
    static const std::set<std::string> devices = [] {
        std::set<std::string> s = {"con", "prn", "aux", "nul"};
        for (const char* port : {"com", "lpt"}) {
            for (char d = '1'; d <= '9'; ++d) s.insert(std::string(port) + d);
            // Windows reserves the port names with the superscript digits 1, 2 and 3 as well. They
            // are not ASCII, so ascii_lower leaves them as they are.
            for (const char* sup : {"\u00B9", "\u00B2", "\u00B3"}) s.insert(std::string(port) + sup);
        }
        return s;
    }();
    if (devices.count(stem)) return std::string("là tên dành riêng của Windows");
    return std::nullopt;
}

// An absent cell and a blank one both give an empty string, so callers need one test for "not
// given".
std::string trimmed(const std::optional<std::string>& cell) { return cell ? text::trim(*cell) : std::string(); }

// "x2" (as the page's own button says) and "2" alike.
std::optional<int> outputs_of(std::string_view value) {
    std::string v(value);
    if (!v.empty() && (v[0] == 'x' || v[0] == 'X')) {
        v.erase(0, 1);
    } else if (v.rfind("\u00D7", 0) == 0) {  // ×
        // The multiplication sign takes two bytes in UTF-8.
        v.erase(0, 2);
    }
    v = text::trim(v);
    // Comparing one digit works while MAX_OUTPUTS_PER_ROW is below 10. With 4, "4" passes, while
    // "0", "5" and "04" do not.
    if (v.size() == 1 && v[0] >= '1' && v[0] <= '0' + MAX_OUTPUTS_PER_ROW) return v[0] - '0';
    return std::nullopt;
}

// "8", "8s", "8 s", "8 giây".
std::optional<int> duration_of(std::string_view value) {
    std::string v = text::to_lower(value);
    for (const char* unit : {"giây", "s"}) {
        const std::string_view u(unit);
        // The value must be longer than the unit, so a bare "s" is not stripped to nothing. "8
        // giây" becomes "8 " here and "8" after the trim.
        if (v.size() > u.size() && std::string_view(v).substr(v.size() - u.size()) == u) {
            v.erase(v.size() - u.size());
            break;
        }
    }
    v = text::trim(v);
    if (v == "4" || v == "6" || v == "8") return v[0] - '0';
    return std::nullopt;
}

// Has to name files as output_target does, "_k" before the extension, or check_names would compare
// names that are never written.
std::string stem_with_output(const std::string& stem, int k) { return k <= 1 ? stem : stem + "_" + std::to_string(k); }

// Each row's videos (its name, then name_2 ...) must be files of their own:
// the later of two rows writing one file would overwrite the other's video,
// and Windows does not tell "Intro" from "intro".
void check_names(const std::vector<Row>& rows, const std::vector<PromptItem>& items, const std::set<std::size_t>& bad_names,
                 const std::string& label, std::vector<Fault>& faults) {
    // The first row and output to claim a file name, kept so that a later clash can say whose file
    // it is.
    struct Owner {
        std::size_t line;
        int k;
        bool default_name;
    };
    std::map<std::string, Owner> owners;
    // Claims the names of all the row's videos and returns the first clash, if there is one. It
    // goes on claiming after a clash, so that later rows are still compared with the remaining
    // names.
    auto add = [&](std::size_t r, bool default_name) -> std::optional<std::string> {
        const PromptItem& item = items[r];
        const std::string stem = item.name.empty() ? "Prompt" + std::to_string(item.index) : item.name;
        std::optional<std::string> fault;
        for (int k = 1; k <= item.outputs(); ++k) {
            const std::string file = stem_with_output(stem, k);
            // emplace leaves the first owner in place. A row "Intro" with 2 outputs claims "intro"
            // and "intro_2"; a row "Intro_2" coming later then clashes with its second video.
            const auto [it, fresh] = owners.emplace(text::to_lower(file), Owner{rows[r].line, k, default_name});
            if (fresh || fault) continue;
            const Owner& other = it->second;
            const std::string other_line = std::to_string(other.line);
            const std::string whose = other.k > 1 ? "video thứ " + std::to_string(other.k) + " của dòng " + other_line
                                      : other.default_name ? "tên mặc định của dòng " + other_line
                                                           : "dòng " + other_line;
            // When both are first videos with names written in the file, the name already quoted
            // is the whole story; otherwise the message adds the file meant.
            const bool plain = k == 1 && other.k == 1 && !other.default_name;
            if (k == 1) {
                fault = "'" + stem + "' trùng với " + whose + (plain ? "" : " (" + file + ".mp4)") + ".";
            } else {
                fault = "'" + stem + "': video thứ " + std::to_string(k) + " (" + file + ".mp4) trùng với " + whose + ".";
            }
        }
        return fault;
    };
    // Default names are claimed first, so a clash is reported at the row whose name was written,
    // even if that row comes earlier. The result is dropped because default names cannot clash
    // with each other: their numbers differ, and "Prompt1_2" is not "Prompt12".
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // A refused name leaves item.name empty as well; without bad_names that row would claim a
        // default name and cause a false clash.
        if (items[r].name.empty() && !bad_names.count(r)) add(r, true);
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (items[r].name.empty() || bad_names.count(r)) continue;
        if (auto fault = add(r, false)) {
            faults.push_back({rows[r].line, label + ", dòng " + std::to_string(rows[r].line) + ", cột " +
                                                rows[r].headers[kName] + ": " + *fault});
        }
    }
}

// A cell's path made absolute from the storyboard's folder; written with
// the platform's separators either way, so "anh/a.png" works on Windows.
std::string absolute_picture_path(const std::string& cell, const fs::path& folder) {
    fs::path p = u8path(cell);
    if (!p.is_absolute()) p = folder / p;
    // Normalised as text only, without asking the disk, so a missing file gets a path to show too:
    // "../a.png" from /x/y becomes /x/a.png.
    return u8string(p.lexically_normal().make_preferred());
}

// The paths of an ingredients cell: "a.png | b.png" or a JSON array; blank
// parts (a trailing "|") say nothing.
std::vector<std::string> ingredient_cells(const Row& row) {
    std::vector<std::string> parts;
    if (row.ingredient_list) {
        parts = *row.ingredient_list;
    } else if (row.cells[kIngredients]) {
        const std::string& v = *row.cells[kIngredients];
        // "a.png | b.png" is cut into "a.png " and " b.png", and the trim below removes the
        // spaces. The part after the last bar is added before the loop ends.
        for (std::size_t at = 0;;) {
            const std::size_t bar = v.find('|', at);
            parts.push_back(v.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
            if (bar == std::string::npos) break;
            at = bar + 1;
        }
    }
    std::vector<std::string> out;
    for (const std::string& p : parts) {
        if (std::string t = text::trim(p); !t.empty()) out.push_back(std::move(t));
    }
    return out;
}

// The row's pictures, each file looked at now (its size and first bytes): a
// frame that is missing, is no picture or is too large for every page would
// otherwise be found only when its row is sent, after the rows before it
// have spent their credits.
// `settings`: the row's settings when each is right (then the pages are
// asked whether its model takes the pictures), else null.
RowPictures row_pictures(const Row& row, const fs::path& folder, const StoryboardChecks& checks,
                         const RowSettings* settings, const std::function<void(Column, const std::string&)>& fault) {
    RowPictures pictures;
    const std::string start = trimmed(row.cells[kStartFrame]);
    const std::string end = trimmed(row.cells[kEndFrame]);
    const std::vector<std::string> ingredients = ingredient_cells(row);
    if (start.empty() && end.empty() && ingredients.empty()) return pictures;

    // A picture cell already faulted while the table was read makes the pictures not right, so the
    // question about the model is skipped below.
    bool ok = std::none_of(row.faulted.begin() + kStartFrame, row.faulted.end(), [](bool f) { return f; });
    // A limit of zero or less stands for no page taking pictures. Each column in use gets one
    // fault, and the files are not looked at.
    if (checks.picture_max_bytes <= 0) {
        for (const auto& [column, given] : {std::pair{kStartFrame, !start.empty()}, std::pair{kEndFrame, !end.empty()},
                                            std::pair{kIngredients, !ingredients.empty()}}) {
            if (given) fault(column, "không trang Flow nào nhận ảnh (mô tả trang không có phần ảnh).");
        }
        return pictures;
    }
    if (!end.empty() && start.empty()) {
        // Named as the file names it, or by its own name when the file has no such column.
        const std::string& named = row.headers[kStartFrame];
        fault(kEndFrame, "cần có khung hình đầu (cột " + (named.empty() ? kColumnNames[kStartFrame] : named) + ").");
        ok = false;
    }
    if (!ingredients.empty() && (!start.empty() || !end.empty())) {
        fault(kIngredients, "một dòng dùng khung hình hoặc thành phần, không cả hai.");
        ok = false;
    } else if (ingredients.size() > static_cast<std::size_t>(MAX_INGREDIENTS_PER_ROW)) {
        fault(kIngredients, "có " + std::to_string(ingredients.size()) + " ảnh; tối đa " +
                                std::to_string(MAX_INGREDIENTS_PER_ROW) + ".");
        ok = false;
    }

    // Returns the path even after a fault. That is harmless, because storyboard_of throws when
    // there is a fault and the item is never handed out.
    auto picture = [&](Column column, const std::string& cell) {
        const std::string path = absolute_picture_path(cell, folder);
        std::error_code ec;
        // With an error code a path that cannot be examined does not throw; exists() returns false
        // and the picture is reported as not found.
        if (!fs::exists(u8path(path), ec)) {
            // Where it was looked for: a relative cell is read from the
            // storyboard's folder, which the user may not expect.
            const bool as_written = u8path(cell).is_absolute();
            fault(column, "'" + cell + "': không có file này" + (as_written ? "" : " (tìm ở " + path + ")") + ".");
            ok = false;
            return path;
        }
        const auto size = fs::file_size(u8path(path), ec);
        // A size that cannot be read is passed over, leaving the file to the type check below. The
        // cast is sound because the limit was found positive above.
        if (!ec && size > static_cast<std::uintmax_t>(checks.picture_max_bytes)) {
            fault(column, "'" + cell + "' nặng " + picture_size_text(static_cast<long long>(size)) + ", quá giới hạn " +
                              picture_size_text(checks.picture_max_bytes) + " của trang Flow.");
            ok = false;
            return path;
        }
        try {
            // Called only for the PictureFileError it may throw; the type it finds is not kept.
            picture_file_type(u8path(path));
        } catch (const PictureFileError& e) {
            fault(column, "'" + cell + "': " + e.what() + ".");
            ok = false;
        }
        return path;
    };
    if (!start.empty()) pictures.start_frame = picture(kStartFrame, start);
    if (!end.empty()) pictures.end_frame = picture(kEndFrame, end);
    for (const std::string& cell : ingredients) pictures.ingredients.push_back(picture(kIngredients, cell));

    // Asked only of pictures that are each right: a missing file needs no
    // second line about the model.
    if (ok && settings && checks.pictures_unsupported) {
        // Unlike checks.unsupported, this is asked even when the row sets nothing itself; the
        // settings passed are then empty.
        if (auto why = checks.pictures_unsupported(*settings, pictures)) {
            while (!why->empty() && why->back() == '.') why->pop_back();
            fault(pictures.has_frames() ? kStartFrame : kIngredients, *why + ".");
        }
    }
    return pictures;
}

Storyboard storyboard_of(Table table, const std::string& label, const StoryboardChecks& checks, const fs::path& folder) {
    Storyboard sb;
    std::vector<Fault> faults = std::move(table.faults);
    if (table.has_header && !table.has_prompt_column) {
        faults.push_back({0, label + ": thiếu cột prompt (câu lệnh)."});
    }
    if (table.rows.empty()) faults.push_back({0, no_prompt_message(label)});

    std::set<std::size_t> bad_names;
    int index = 0;
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        const Row& row = table.rows[r];
        const std::string at = label + ", dòng " + std::to_string(row.line);
        auto fault = [&](Column c, const std::string& what) {
            faults.push_back({row.line, at + ", cột " + row.headers[c] + ": " + what});
        };
        auto invalid = [&](Column c, const std::string& value, const std::string& allowed) {
            fault(c, "'" + value + "' không hợp lệ (" + allowed + ").");
        };
        PromptItem item;
        item.index = ++index;
        const auto& cells = row.cells;
        // The + 1 makes kDuration part of the range. A settings cell faulted while reading counts
        // as wrong here, so the combination is not judged below.
        bool settings_ok =
            std::none_of(row.faulted.begin() + kModel, row.faulted.begin() + kDuration + 1, [](bool f) { return f; });
        if (cells[kPrompt] && !text::is_blank(*cells[kPrompt])) {
            item.text = *cells[kPrompt];
        } else if (table.has_prompt_column && !row.faulted[kPrompt]) {
            // Said only when the prompt column exists and the cell has no fault yet; a missing
            // column was reported once for the whole file.
            fault(kPrompt, "trống.");
        }

        if (cells[kName] && !text::is_blank(*cells[kName])) {
            // Taken untrimmed, so a space at its end is refused by unsafe_name_reason rather than
            // silently dropped.
            const std::string& name = *cells[kName];
            if (const auto why = unsafe_name_reason(name)) {
                fault(kName, "'" + name + "' không dùng được làm tên file (" + *why + ").");
                bad_names.insert(r);
            } else {
                item.name = name;
            }
        }

        if (const std::string v = trimmed(cells[kModel]); !v.empty()) {
            // With no check given the text is taken as it stands; otherwise the check's result is
            // stored, and an empty result is the fault.
            item.settings.model = checks.model ? checks.model(v) : std::optional<std::string>(v);
            if (!item.settings.model) {
                fault(kModel, "'" + v + "' không có trong mô tả trang nào (có: " + checks.models_text + ").");
                settings_ok = false;
            }
        }
        if (const std::string v = trimmed(cells[kAspect]); !v.empty()) {
            // With no check given only these two exact spellings are taken; anything else leaves
            // the setting unset and is the fault below.
            if (checks.aspect) {
                item.settings.aspect = checks.aspect(v);
            } else if (v == "16:9" || v == "9:16") {
                item.settings.aspect = v;
            }
            if (!item.settings.aspect) {
                invalid(kAspect, v, "16:9 hoặc 9:16");
                settings_ok = false;
            }
        }
        if (const std::string v = trimmed(cells[kOutputs]); !v.empty()) {
            item.settings.outputs = outputs_of(v);
            if (!item.settings.outputs) {
                invalid(kOutputs, v, "1–" + std::to_string(MAX_OUTPUTS_PER_ROW));
                settings_ok = false;
            }
        }
        if (const std::string v = trimmed(cells[kDuration]); !v.empty()) {
            item.settings.duration = duration_of(v);
            if (!item.settings.duration) {
                invalid(kDuration, v, "4, 6 hoặc 8 giây");
                settings_ok = false;
            }
        }
        // Asked only of settings that are each right: "Veo 9" needs no second line.
        if (settings_ok && !item.settings.empty() && checks.unsupported) {
            if (auto why = checks.unsupported(item.settings)) {
                while (!why->empty() && why->back() == '.') why->pop_back();
                // Names no column, since the fault lies in the settings taken together and not in
                // one cell.
                faults.push_back({row.line, at + ": " + *why + "."});
            }
        }

        item.pictures = row_pictures(row, folder, checks, settings_ok ? &item.settings : nullptr, fault);

        item.target = item.name.empty() ? target_path_for_index(item.index) : target_path_for_name(item.name);
        // The three vectors grow together, one entry per row; the writer relies on this to pair
        // each text with its prompt cell.
        sb.items.push_back(std::move(item));
        sb.rows.push_back(row.line);
        sb.prompt_cells.push_back(row.prompt_cell);
    }
    // Needs the complete list of items, since a written name may clash with the default name of a
    // later row.
    check_names(table.rows, sb.items, bad_names, label, faults);

    if (!faults.empty()) {
        // Stable, so that faults of the same line keep the order in which they were found.
        std::stable_sort(faults.begin(), faults.end(), [](const Fault& a, const Fault& b) { return a.line < b.line; });
        std::vector<std::string> lines;
        lines.reserve(faults.size());
        for (auto& f : faults) lines.push_back(std::move(f.text));
        throw StoryboardError(std::move(lines));
    }
    return sb;
}

std::string joined(const std::vector<std::string>& faults) {
    std::string out;
    for (const auto& f : faults) {
        if (!out.empty()) out += '\n';
        out += f;
    }
    return out;
}

}  // namespace

// The base class is initialised before the member, so joined() reads the list before it is moved
// into faults_.
StoryboardError::StoryboardError(std::vector<std::string> faults)
    : PromptFileError(joined(faults)), faults_(std::move(faults)) {}

PromptFileFormat prompt_file_format(const std::filesystem::path& file) {
    // Lowercased first, so "LIST.CSV" is a csv file too. An extension not listed here means a
    // plain prompt file, which parse_storyboard does not accept.
    const std::string ext = text::ascii_lower(u8string(file.extension()));
    if (ext == ".csv") return PromptFileFormat::Csv;
    if (ext == ".tsv") return PromptFileFormat::Tsv;
    if (ext == ".jsonl") return PromptFileFormat::Jsonl;
    if (ext == ".xlsx") return PromptFileFormat::Xlsx;
    return PromptFileFormat::Text;
}

Storyboard parse_storyboard(std::string_view bytes, PromptFileFormat format, const std::string& file_label,
                            const StoryboardChecks& checks, const fs::path& folder) {
    // Thrown as a misuse by the caller and not as a PromptFileError, since nothing is wrong with
    // the file itself.
    if (format == PromptFileFormat::Text) throw std::invalid_argument("a plain prompt file is no storyboard");
    // Made absolute once here, so that the picture paths built from it are absolute and do not
    // change with the working directory later.
    const fs::path base = fs::absolute(folder.empty() ? fs::current_path() : folder);
    if (format == PromptFileFormat::Xlsx) {
        // A sheet leaves text, encoding and separator at their defaults, there being no text to
        // splice prompts into.
        Storyboard sb = storyboard_of(sheet_table(bytes, file_label), file_label, checks, base);
        sb.format = format;
        sb.file_label = file_label;
        sb.folder = base;
        return sb;
    }
    DecodedText decoded = decode_text_file(bytes, file_label);
    // Runs before the text is split, so a control character ends the reading with its own
    // exception instead of joining the gathered faults.
    check_control_characters(decoded.utf8, file_label);
    // The tab serves tsv; csv replaces it with the separator found in the text, and JSON Lines
    // makes no use of it.
    char separator = '\t';
    Table table;
    if (format == PromptFileFormat::Jsonl) {
        table = jsonl_table(decoded.utf8, file_label);
    } else {
        if (format == PromptFileFormat::Csv) separator = csv_separator(decoded.utf8);
        table = delimited_table(decoded.utf8, separator, file_label);
    }
    Storyboard sb = storyboard_of(std::move(table), file_label, checks, base);
    sb.format = format;
    sb.file_label = file_label;
    sb.folder = base;
    sb.encoding = decoded.encoding;
    // The prompt cells' offsets refer to exactly this string, so it must stay byte for byte as it
    // was when the table was read.
    sb.text = std::move(decoded.utf8);
    sb.separator = separator;
    return sb;
}

Storyboard read_storyboard(const std::filesystem::path& file, const StoryboardChecks& checks) {
    // Messages name the file without its folder, while relative picture paths are read from the
    // folder it lies in.
    return parse_storyboard(read_prompt_file_bytes(file), prompt_file_format(file), u8string(file.filename()), checks,
                            fs::absolute(file).parent_path());
}

std::string storyboard_with_prompts(const Storyboard& sb, const std::vector<std::string>& texts) {
    if (sb.format == PromptFileFormat::Xlsx || sb.format == PromptFileFormat::Text) {
        throw PromptFileError("Không sửa được " + sb.file_label + ": hãy sửa trong bảng tính.");
    }
    // Texts are matched to rows by position alone, so unequal counts would put prompts into the
    // wrong rows.
    if (texts.size() != sb.items.size() || sb.prompt_cells.size() != sb.items.size()) {
        throw std::invalid_argument("the list holds " + std::to_string(texts.size()) + " prompts, the storyboard " +
                                    std::to_string(sb.items.size()));
    }
    // Built front to back from the offsets of the file as read, so that a
    // longer or shorter prompt never moves the cells after it.
    std::string out;
    out.reserve(sb.text.size() + 64);
    std::size_t at = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const Storyboard::PromptCell& cell = sb.prompt_cells[i];
        // Copies what lies between the last prompt and this one: with cells at 10-15 and 30-34,
        // bytes 0-10, then 15-30, and the rest from 34 after the loop. The cells must be in rising
        // order, or this unsigned length would wrap.
        out.append(sb.text, at, cell.begin - at);
        const std::string line = prompt_file_line(texts[i]);
        if (sb.format == PromptFileFormat::Jsonl) {
            out += json(line).dump(-1, ' ', false, json::error_handler_t::replace);
        } else {
            // Uses the separator the file was read with and passes on whether the old cell was
            // quoted.
            out += delimited_cell(line, sb.separator, cell.quoted);
        }
        at = cell.end;
    }
    out.append(sb.text, at, std::string::npos);
    return encode_text(out, sb.encoding);
}

void write_storyboard(const std::filesystem::path& file, const Storyboard& sb, const std::vector<std::string>& texts) {
    // The new bytes are complete before writing starts, so an exception while building them leaves
    // the file untouched.
    write_prompt_file_bytes(file, storyboard_with_prompts(sb, texts));
}

}  // namespace clipmill
