// The cells of a workbook's first sheet (.xlsx: a zip of XML entries), as text
// the way the spreadsheet shows them: shared and inline strings, formulas'
// cached text, booleans as TRUE/FALSE, whole numbers without decimals.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace clipmill {

struct SheetCell {
    std::size_t column = 0;  // from 0 (column A)
    std::string value;
};

struct SheetRow {
    std::size_t number = 0;  // the row as the spreadsheet numbers it, from 1
    std::vector<SheetCell> cells;
};

// The rows of the first sheet (the workbook's first <sheet>; the entry
// xl/worksheets/sheet1.xml when the workbook does not say), in order. Throws
// PromptFileError naming `file_label` when the bytes are no workbook, an entry
// is damaged or unpacks to more than PROMPT_FILE_MAX_BYTES.
std::vector<SheetRow> read_first_sheet(std::string_view bytes, const std::string& file_label);

// "A" for column 0, "AA" for 26.
std::string sheet_column_name(std::size_t column);

}  // namespace clipmill
