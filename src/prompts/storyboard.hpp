// Storyboards: a table of shots (CSV, TSV, JSON Lines or an .xlsx workbook's
// first sheet) with one prompt per row and, beside it, that row's own file
// name, model, aspect, number of videos and duration, and the pictures its
// video is made from (a start and an end frame, or ingredients). The whole file is
// checked before a batch starts, so that a typo on row 40 is found before
// row 1 has spent credits; and an edited prompt goes back into its own cell
// with every other byte of the file kept.
#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "prompts/prompt_file.hpp"
#include "prompts/prompt_item.hpp"

namespace clipmill {

enum class PromptFileFormat { Text, Csv, Tsv, Jsonl, Xlsx };

// By extension, any case: .csv .tsv .jsonl .xlsx; anything else is Text.
PromptFileFormat prompt_file_format(const std::filesystem::path& file);

// What the loader cannot know by itself: which models and aspects exist and
// which settings some page kind supports. The engine fills it from the page
// descriptions. An empty function accepts any model, the two aspects 16:9
// and 9:16, and any row.
struct StoryboardChecks {
    // The largest picture some page takes, in bytes; 0: no page takes
    // pictures, and a row that names one is a fault.
    long long picture_max_bytes = 0;
    // Why no page can make the row's video from its pictures with the row's
    // model (a line naming the model); no value when one can. Asked only of
    // a row whose settings and picture cells are each right.
    std::function<std::optional<std::string>(const RowSettings&, const RowPictures&)> pictures_unsupported;
    // The canonical entry for a cell's text; no value when nothing offers it.
    std::function<std::optional<std::string>(std::string_view)> model;
    std::function<std::optional<std::string>(std::string_view)> aspect;
    // Why no page kind can make the row's settings; no value when one can.
    std::function<std::optional<std::string>(const RowSettings&)> unsupported;
    std::string models_text;  // the models offered, for the line of an unknown model
};

// Every fault of a file, one Vietnamese line each naming the file, the row
// and the column; what() joins them with "\n".
class StoryboardError : public PromptFileError {
public:
    explicit StoryboardError(std::vector<std::string> faults);
    const std::vector<std::string>& faults() const { return faults_; }

private:
    std::vector<std::string> faults_;
};

struct Storyboard {
    PromptFileFormat format = PromptFileFormat::Csv;
    // Numbered from 1 over the rows that are not blank, with their name,
    // settings and target.
    std::vector<PromptItem> items;
    // Per item: the line (csv, tsv: where its record starts; jsonl) or the
    // sheet row (xlsx) the user sees.
    std::vector<std::size_t> rows;

    // What writing prompts back needs.
    struct PromptCell {
        std::size_t begin = 0;  // csv, tsv: the cell's bytes in `text`, quotes
        std::size_t end = 0;    // included; jsonl: the prompt value's bytes
        bool quoted = false;
    };
    std::string file_label;  // the file's name, for messages
    std::filesystem::path folder;  // what the picture cells' relative paths start from
    TextEncoding encoding = TextEncoding::Utf8;
    std::string text;     // the file decoded (csv, tsv, jsonl)
    char separator = ',';  // csv: ',' or ';'; tsv: tab
    std::vector<PromptCell> prompt_cells;  // per item
};

// Reads a storyboard's bytes. Picture cells hold paths relative to `folder`
// (the file's own; empty: the working folder) or absolute ones, and each
// picture is read now (type, size), so a missing frame is found before the
// first row is sent. Throws StoryboardError with every fault of the
// file, InvalidUtf8Error or ControlCharacterError as for a prompt file,
// PromptFileError for a workbook that cannot be read, and
// std::invalid_argument for PromptFileFormat::Text.
Storyboard parse_storyboard(std::string_view bytes, PromptFileFormat format, const std::string& file_label,
                            const StoryboardChecks& checks, const std::filesystem::path& folder = {});

// The same for a file, named in messages by its file name, its pictures
// found from its folder; PromptFileError when it cannot be read or is
// larger than PROMPT_FILE_MAX_BYTES.
Storyboard read_storyboard(const std::filesystem::path& file, const StoryboardChecks& checks);

// The file's bytes with each item's prompt cell holding texts[i] (through
// prompt_file_line); every other byte stays, encoding and byte-order mark
// included. Throws PromptFileError for a workbook (edited in the spreadsheet
// program, never by us) and std::invalid_argument when the counts differ.
std::string storyboard_with_prompts(const Storyboard& sb, const std::vector<std::string>& texts);

// Writes those bytes as write_prompt_file does: a failed save leaves the old
// file whole.
void write_storyboard(const std::filesystem::path& file, const Storyboard& sb, const std::vector<std::string>& texts);

}  // namespace clipmill
