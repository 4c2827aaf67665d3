/*
 * Picks a table's separator, splits text into records and cells, and writes a value back as a
 * cell. The guess and the parser follow the same quoting rule, so a separator inside quotes counts
 * in neither. The separator has to be settled before the parser or the cell writer runs, and both
 * need the same one when a cell goes back into its text. The functions share no state.
 */
#include "prompts/delimited.hpp"

namespace clipmill {

// One pass that stops at the header's end. For the header a;"b,c";d it counts two semicolons and
// no comma, because the comma lies inside quotes, and returns ';'.
char csv_separator(std::string_view text) {
    std::size_t commas = 0;
    std::size_t semicolons = 0;
    bool in_quotes = false;
    bool at_cell_start = true;
    bool line_has_text = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_quotes) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    ++i;
                } else {
                    in_quotes = false;
                }
            }
            continue;
        }
        // A line of only spaces and tabs is blank, but a lone separator counts as text and makes
        // its line the header.
        if (c == '\n' || c == '\r') {
            // Blank lines before the header say nothing; the header's end decides.
            if (line_has_text) break;
            at_cell_start = true;
            continue;
        }
        if (c != ' ' && c != '\t') line_has_text = true;
        // Only a quote in a cell's first byte opens quoting; after a space or any other character
        // it is ordinary, just as in parse_delimited.
        if (c == '"' && at_cell_start) {
            in_quotes = true;
            at_cell_start = false;
        } else if (c == ',' || c == ';') {
            (c == ',' ? commas : semicolons) += 1;
            at_cell_start = true;
        } else {
            at_cell_start = false;
        }
    }
    // A tie, such as a header of a single column, goes to the comma.
    return semicolons > commas ? ';' : ',';
}

// Each outer pass makes one record, each inner pass one cell. With a comma, the text a,"b""c"
// followed by CR LF gives one record: a at bytes 0 to 1 and b"c at bytes 2 to 8, ends exclusive.
// Empty text gives no record, a blank line gives one empty cell, and a line break at the end of
// the text adds no further record.
DelimitedTable parse_delimited(std::string_view text, char separator) {
    DelimitedTable table;
    const std::size_t n = text.size();
    std::size_t line = 1;
    std::size_t i = 0;
    // Length of the line break at a position: 2 for CR LF, 1 for a lone CR or LF, 0 for anything
    // else or past the end.
    auto line_end_at = [&](std::size_t at) -> std::size_t {
        if (at >= n) return 0;
        if (text[at] == '\r') return (at + 1 < n && text[at + 1] == '\n') ? 2 : 1;
        return text[at] == '\n' ? 1 : 0;
    };
    while (i < n) {
        DelimitedRecord record;
        record.line = line;
        bool record_done = false;
        while (!record_done) {
            DelimitedCell cell;
            cell.begin = i;
            if (i < n && text[i] == '"') {
                cell.quoted = true;
                const std::size_t quote_line = line;
                ++i;
                bool closed = false;
                while (i < n) {
                    const char c = text[i];
                    if (c == '"') {
                        if (i + 1 < n && text[i + 1] == '"') {
                            cell.value += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        closed = true;
                        break;
                    }
                    // A break inside quotes does not end the record but still advances the count,
                    // so later records report their true line.
                    if (const std::size_t le = line_end_at(i)) {
                        cell.value.append(text.substr(i, le));
                        i += le;
                        ++line;
                        continue;
                    }
                    cell.value += c;
                    ++i;
                }
                if (!closed) {
                    // The opening quote's line was saved before the loop, since line may have
                    // moved on through breaks inside the cell.
                    table.unclosed_quote_line = quote_line;
                    cell.end = n;
                    record.cells.push_back(std::move(cell));
                    table.records.push_back(std::move(record));
                    return table;
                }
            }
            // Unquoted text, or what follows a closing quote.
            while (i < n && text[i] != separator && !line_end_at(i)) cell.value += text[i++];
            // The range covers quotes and any text after the closing one, so it can be longer than
            // the value.
            cell.end = i;
            record.cells.push_back(std::move(cell));
            if (i >= n) {
                record_done = true;
            } else if (text[i] == separator) {
                ++i;
                // A separator at the very end of the text still opens an empty cell.
                if (i >= n) {
                    DelimitedCell last;
                    last.begin = last.end = n;
                    record.cells.push_back(std::move(last));
                    record_done = true;
                }
            } else {
                i += line_end_at(i);
                ++line;
                record_done = true;
            }
        }
        table.records.push_back(std::move(record));
    }
    return table;
}

// The reverse of reading a cell: a"b becomes "a""b", while a plain word comes back unchanged. An
// empty value stays empty unless quoting is asked for.
std::string delimited_cell(std::string_view value, char separator, bool quote) {
    if (!quote) {
        for (const char c : value) {
            if (c == separator || c == '"' || c == '\n' || c == '\r') {
                quote = true;
                break;
            }
        }
    }
    // front() and back() need at least one character, hence the test for empty.
    if (!quote && !value.empty()) {
        auto edge = [](char c) { return c == ' ' || c == '\t'; };
        quote = edge(value.front()) || edge(value.back());
    }
    if (!quote) return std::string(value);
    std::string out;
    out.reserve(value.size() + 2);
    out += '"';
    for (const char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace clipmill
