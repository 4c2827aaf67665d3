// Delimited tables (CSV with ',' or ';', TSV with tab) as RFC 4180 writes
// them: a cell that starts with a quote runs to the matching quote, with a
// doubled quote for a quote and line breaks kept. Every cell keeps where its
// bytes are, so that one cell can be rewritten and the rest of the file left
// byte for byte.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clipmill {

struct DelimitedCell {
    std::size_t begin = 0;  // the cell's bytes in the text, quotes included
    std::size_t end = 0;
    bool quoted = false;
    std::string value;      // unquoted, line breaks as written
};

struct DelimitedRecord {
    std::size_t line = 1;  // where the record starts, from 1
    std::vector<DelimitedCell> cells;
};

struct DelimitedTable {
    std::vector<DelimitedRecord> records;
    // The line of a quote never closed: everything after it is one cell.
    std::optional<std::size_t> unclosed_quote_line;
};

// ';' when the first record that is not blank (the header) holds more
// semicolons than commas outside quotes, as spreadsheets in locales with a
// decimal comma write; ',' otherwise.
char csv_separator(std::string_view text);

// Splits UTF-8 text into records; CR LF, LF and CR end a record outside quotes.
// A quote inside an unquoted cell is an ordinary character; text after a
// closing quote joins the cell, as spreadsheets read it.
DelimitedTable parse_delimited(std::string_view text, char separator);

// `value` as a cell: quoted, with quotes doubled, when it holds the separator,
// a quote or a line break, starts or ends with a space or tab, or when
// `quote` asks for it.
std::string delimited_cell(std::string_view value, char separator, bool quote = false);

}  // namespace clipmill
