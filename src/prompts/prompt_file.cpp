#include "prompts/prompt_file.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "core/paths.hpp"
#include "core/text.hpp"

namespace clipmill {

InvalidUtf8Error::InvalidUtf8Error(const std::string& file, std::size_t offset)
    : PromptFileError((file.empty() ? std::string("prompt file") : file) +
                      ": not valid UTF-8 (invalid byte at offset " + std::to_string(offset) + ")"),
      offset_(offset) {}

std::vector<std::string> parse_prompt_lines(std::string_view content, const std::string& file_label) {
    if (const auto bad = text::find_invalid_utf8(content)) throw InvalidUtf8Error(file_label, *bad);

    std::vector<std::string> kept;
    std::size_t start = 0;
    const std::size_t n = content.size();
    auto take = [&](std::size_t end) {
        const std::string_view line = content.substr(start, end - start);
        if (!text::is_blank(line)) kept.emplace_back(line);
    };
    for (std::size_t i = 0; i < n; ++i) {
        const char c = content[i];
        if (c == '\n' || c == '\r') {
            take(i);
            if (c == '\r' && i + 1 < n && content[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    if (start < n) take(n);
    return kept;
}

std::vector<PromptItem> load_prompt_file(const std::filesystem::path& file) {
    const std::string label = u8string(file);
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        const int err = errno;
        throw PromptFileError(label + ": " + (err ? std::generic_category().message(err) : "cannot open"));
    }
    // One read into a buffer of the file's size: a prompt file can hold a
    // hundred thousand lines, and reading it character by character costs
    // several times as long.
    std::string content;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size > 0) {
        content.resize(static_cast<std::size_t>(size));
        in.read(content.data(), size);
        content.resize(static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) throw PromptFileError(label + ": read error");

    std::vector<std::string> lines = parse_prompt_lines(content, label);
    std::vector<PromptItem> items;
    items.reserve(lines.size());
    int index = 1;
    for (auto& line : lines) {
        PromptItem item;
        item.index = index;
        item.text = std::move(line);
        item.target = target_path_for_index(index, ".mp4");
        items.push_back(std::move(item));
        ++index;
    }
    return items;
}

}  // namespace clipmill
