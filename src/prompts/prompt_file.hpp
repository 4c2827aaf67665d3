// Prompt files: UTF-8 text, strictly decoded, one prompt per non-blank line.
#pragma once
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "prompts/prompt_item.hpp"

namespace clipmill {

class PromptFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class InvalidUtf8Error : public PromptFileError {
public:
    InvalidUtf8Error(const std::string& file, std::size_t offset);
    std::size_t offset() const { return offset_; }

private:
    std::size_t offset_;
};

// The kept lines of a file's content: CR LF, lone CR and LF end a line; a
// blank line (white space only) is skipped; kept lines stay untrimmed; a
// leading byte-order mark stays part of the first line. Throws
// InvalidUtf8Error (with `file_label` in its text) on the first invalid byte.
std::vector<std::string> parse_prompt_lines(std::string_view content, const std::string& file_label = "");

// Reads and parses a file, numbering the lines from 1 with their targets.
// Throws PromptFileError when the file cannot be read, InvalidUtf8Error on bad bytes.
std::vector<PromptItem> load_prompt_file(const std::filesystem::path& file);

}  // namespace clipmill
