// Prompt files: text in UTF-8 (a leading byte-order mark is not part of the
// text) or, when it starts with its byte-order mark, UTF-16 (Notepad's
// "Unicode"); one prompt per non-blank line. The file's other lines and its
// line ends are kept, so that edited prompts can be written back into it
// without touching anything else.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "prompts/prompt_item.hpp"

namespace clipmill {

// A larger file is refused before it is read.
inline constexpr std::uintmax_t PROMPT_FILE_MAX_BYTES = 256ull * 1024 * 1024;

// What is wrong with a prompt file, as one Vietnamese line naming the file.
class PromptFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bytes that are not text in the file's encoding.
class InvalidUtf8Error : public PromptFileError {
public:
    // `offset`: of the first bad byte in the file; `line`: its line, from 1.
    InvalidUtf8Error(const std::string& file, std::size_t offset, std::size_t line, bool utf16 = false);
    std::size_t offset() const { return offset_; }
    std::size_t line() const { return line_; }

private:
    std::size_t offset_;
    std::size_t line_;
};

// A NUL or another control character (tab aside) inside a line.
class ControlCharacterError : public PromptFileError {
public:
    ControlCharacterError(const std::string& file, std::size_t line, char32_t code_point);
    std::size_t line() const { return line_; }
    char32_t code_point() const { return code_point_; }

private:
    std::size_t line_;
    char32_t code_point_;
};

enum class TextEncoding { Utf8, Utf8WithMark, Utf16Le, Utf16Be };

// A text file's bytes as UTF-8 and how they were written.
struct DecodedText {
    TextEncoding encoding = TextEncoding::Utf8;
    std::string utf8;  // without the byte-order mark
};

// Decodes bytes by their byte-order mark: UTF-8 (with or without it) or
// UTF-16 (with it). Throws InvalidUtf8Error (with `file_label` in the text).
DecodedText decode_text_file(std::string_view bytes, const std::string& file_label = "");

// UTF-8 text as bytes in `encoding`, byte-order mark included.
std::string encode_text(std::string_view utf8, TextEncoding encoding);

// Throws ControlCharacterError for the first control character but tab
// (CR and LF end lines and count them, as in a prompt file).
void check_control_characters(std::string_view text, const std::string& file_label = "");

// A file's bytes, refused before reading when it is a folder or larger than
// PROMPT_FILE_MAX_BYTES. Throws PromptFileError naming the file.
std::string read_prompt_file_bytes(const std::filesystem::path& file);

// A prompt file as read: each line with its own end ("\r\n", "\n", "\r", or
// "" for a last line without one) and whether it holds a prompt.
struct PromptFileText {
    struct Line {
        std::string text;  // UTF-8, without its line end
        std::string end;
        bool prompt = false;
    };
    TextEncoding encoding = TextEncoding::Utf8;
    std::vector<Line> lines;

    std::size_t prompt_count() const;
};

// Decodes and splits a file's bytes: CR LF, lone CR and LF end a line; a line
// that is white space only is no prompt; prompt lines stay untrimmed. Throws
// InvalidUtf8Error or ControlCharacterError (with `file_label` in the text).
PromptFileText parse_prompt_text(std::string_view bytes, const std::string& file_label = "");

// The prompt lines of a file's bytes, in order.
std::vector<std::string> parse_prompt_lines(std::string_view bytes, const std::string& file_label = "");

// One PromptItem per prompt line, numbered from 1, with its target.
std::vector<PromptItem> prompt_items_of(const PromptFileText& file);

// Reads a file. Throws PromptFileError when it cannot be read, is larger than
// PROMPT_FILE_MAX_BYTES or is not text (see parse_prompt_text).
PromptFileText read_prompt_file(const std::filesystem::path& file);
std::vector<PromptItem> load_prompt_file(const std::filesystem::path& file);

// "every line is blank", said of `file_label`.
std::string no_prompt_message(const std::string& file_label);

// A prompt as one line of a file: each run of line breaks becomes one space
// and every other control character but tab a space, so that the file, read
// again, gives the same prompts in the same places.
std::string prompt_file_line(std::string_view prompt);

// The file with its prompt lines, in order, holding `texts` (each through
// prompt_file_line); blank lines and line ends stay. Throws
// std::invalid_argument when the counts differ.
PromptFileText with_prompt_texts(const PromptFileText& file, const std::vector<std::string>& texts);

// The file's bytes in its own encoding, byte-order mark included.
std::string encode_prompt_file(const PromptFileText& file);

// Writes the file through a temporary file beside it that replaces it once
// written and synced: a failed save leaves the old file whole. Throws
// PromptFileError with the platform's description.
void write_prompt_file(const std::filesystem::path& path, const PromptFileText& file);
// The same for bytes already encoded.
void write_prompt_file_bytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace clipmill
