/*
 * Reads prompt files into lines, numbers the prompts among them, and writes edited prompts back in
 * the file's own encoding and line breaks. Reading goes from raw bytes through decoding to UTF-8,
 * then to lines that each keep their text, their ending and whether they hold a prompt. Writing
 * runs the other way: new texts replace only the prompt lines, the lines are joined and encoded,
 * and the bytes go to a temporary file that then replaces the target. Bad input and file errors
 * are reported as PromptFileError or a type built on it, with the file's label in the message.
 */
#include "prompts/prompt_file.hpp"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <new>
#include <random>
#include <system_error>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "media/replace_file.hpp"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace clipmill {

namespace {

std::string cannot_read(const std::string& file) {
    return file.empty() ? std::string("Không đọc được file prompt: ") : "Không đọc được file prompt " + file + ": ";
}

// At least four hex digits: DEL gives U+007F.
std::string hex4(char32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
    return buf;
}

// The line (from 1) that holds byte `offset` of `text`.
std::size_t line_at(std::string_view text, std::size_t offset) {
    std::size_t line = 1;
    // CR LF counts once, at its LF, so an offset pointing at either byte of the pair still belongs
    // to the line it ends.
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
        } else if (text[i] == '\r' && !(i + 1 < text.size() && text[i + 1] == '\n')) {
            ++line;
        }
    }
    return line;
}

// UTF-16 after its byte-order mark, to UTF-8. `skipped`: the mark's bytes, so
// that an error names the offset in the file.
std::string decode_utf16(std::string_view bytes, bool little_endian, const std::string& label, std::size_t skipped) {
    std::string out;
    // The largest growth possible: a two-byte unit becomes at most three bytes of UTF-8, and a
    // four-byte surrogate pair becomes four.
    out.reserve(bytes.size() + bytes.size() / 2);
    auto unit_at = [&](std::size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return little_endian ? (char32_t(b) << 8 | a) : (char32_t(a) << 8 | b);
    };
    // Always throws. The line comes from what has been decoded so far, which ends just before the
    // bad unit.
    auto bad = [&](std::size_t at) {
        throw InvalidUtf8Error(label, at + skipped, line_at(out, out.size()), true);
    };
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const char32_t u = unit_at(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            // The low half occupies bytes i + 2 and i + 3; without this test a pair cut off at the
            // end would be read past the text.
            if (i + 3 >= bytes.size()) bad(i);
            const char32_t low = unit_at(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) bad(i);
            // Each half carries ten bits. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            text::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
            i += 2;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            bad(i);
        } else {
            text::append_utf8(out, u);
        }
    }
    if (i < bytes.size()) bad(i);  // half a unit at the end
    return out;
}

// The inverse of decode_utf16 for one code point. U+1F600 less 0x10000 is 0xF600, whose upper bits
// 0x3D and lower ten bits 0x200 give D83D DE00, or the bytes 3D D8 00 DE in little-endian order.
void append_utf16(std::string& out, char32_t cp, bool little_endian) {
    auto unit = [&](char32_t u) {
        const char hi = static_cast<char>((u >> 8) & 0xFF);
        const char lo = static_cast<char>(u & 0xFF);
        if (little_endian) {
            out += lo;
            out += hi;
        } else {
            out += hi;
            out += lo;
        }
    };
    if (cp >= 0x10000) {
        cp -= 0x10000;
        unit(0xD800 + (cp >> 10));
        unit(0xDC00 + (cp & 0x3FF));
    } else {
        unit(cp);
    }
}

// The control character at text[i], if one starts there: C0 but tab (line
// ends are taken before), DEL, and C1 (two bytes in UTF-8).
bool control_at(std::string_view text, std::size_t i, char32_t& cp) {
    // Unsigned, because char may be signed and bytes from 0x80 up would then compare as less than
    // 0x20.
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
        cp = c;
        return true;
    }
    // After the lead byte C2 the second byte equals the code point: C2 85 is U+0085. The caller
    // must skip that second byte itself if it goes on.
    if (c == 0xC2 && i + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if (next >= 0x80 && next <= 0x9F) {
            cp = next;
            return true;
        }
    }
    return false;
}

const char* const UTF8_MARK = "\xEF\xBB\xBF";

// substr stops at the end of a shorter text, so the comparison fails instead of reading too far.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

InvalidUtf8Error::InvalidUtf8Error(const std::string& file, std::size_t offset, std::size_t line, bool utf16)
    : PromptFileError(cannot_read(file) + (utf16 ? "không phải văn bản UTF-16 hợp lệ" : "không phải văn bản UTF-8") +
                      " (byte lỗi ở vị trí " + std::to_string(offset) + ", dòng " + std::to_string(line) +
                      "). Hãy lưu file dưới dạng UTF-8."),
      offset_(offset),
      line_(line) {}

// NUL has a message of its own because UTF-16 without a mark passes as UTF-8 when it holds plain
// ASCII: the letter A is the bytes 41 00, and the zero is what gives it away.
ControlCharacterError::ControlCharacterError(const std::string& file, std::size_t line, char32_t code_point)
    : PromptFileError(cannot_read(file) + "dòng " + std::to_string(line) +
                      (code_point == 0 ? " có ký tự NUL (U+0000); file UTF-16 phải có dấu BOM, hoặc hãy lưu file "
                                         "dưới dạng UTF-8."
                                       : " có ký tự điều khiển " + hex4(code_point) + "; hãy xóa ký tự đó.")),
      line_(line),
      code_point_(code_point) {}

std::size_t PromptFileText::prompt_count() const {
    std::size_t n = 0;
    for (const Line& l : lines) n += l.prompt ? 1 : 0;
    return n;
}

// The leading mark alone decides the encoding; without one the bytes must be valid UTF-8. The
// result never includes the mark, and encode_text puts it back from the encoding kept here.
DecodedText decode_text_file(std::string_view bytes, const std::string& file_label) {
    DecodedText out;
    std::size_t skipped = 0;
    if (starts_with(bytes, UTF8_MARK)) {
        // Notepad's "UTF-8 with BOM": the mark says how the file is written
        // and is no part of the first prompt.
        out.encoding = TextEncoding::Utf8WithMark;
        skipped = 3;
    } else if (starts_with(bytes, "\xFF\xFE") || starts_with(bytes, "\xFE\xFF")) {
        const bool little = bytes[0] == '\xFF';
        out.encoding = little ? TextEncoding::Utf16Le : TextEncoding::Utf16Be;
        out.utf8 = decode_utf16(bytes.substr(2), little, file_label, 2);
        return out;
    }
    const std::string_view text = bytes.substr(skipped);
    if (const auto bad = text::find_invalid_utf8(text)) {
        // The offset counts from the start of the file, mark included, while the line is counted
        // in the text after it.
        throw InvalidUtf8Error(file_label, *bad + skipped, line_at(text, *bad));
    }
    out.utf8.assign(text);
    return out;
}

std::string encode_text(std::string_view utf8, TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::Utf8: return std::string(utf8);
        case TextEncoding::Utf8WithMark: return UTF8_MARK + std::string(utf8);
        case TextEncoding::Utf16Le:
        case TextEncoding::Utf16Be: {
            const bool little = encoding == TextEncoding::Utf16Le;
            std::string out;
            // Enough for any input: one UTF-8 byte yields at most two bytes of UTF-16, plus two
            // for the mark.
            out.reserve(2 + utf8.size() * 2);
            // U+FEFF written in the chosen byte order is the mark itself: FF FE for little-endian,
            // FE FF for big-endian.
            append_utf16(out, 0xFEFF, little);
            for (char32_t cp : text::decode_utf8(utf8)) append_utf16(out, cp, little);
            return out;
        }
    }
    return std::string(utf8);
}

// Line breaks are stepped over first, since control_at would report CR and LF as control
// characters. CR LF advances the line by one.
void check_control_characters(std::string_view text, const std::string& file_label) {
    std::size_t line_no = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            ++line_no;
            continue;
        }
        char32_t cp = 0;
        if (control_at(text, i, cp)) throw ControlCharacterError(file_label, line_no, cp);
    }
}

// Scans once, cutting a line at each break and throwing at the first control character. The text
// a, CR LF, CR LF, b gives three lines: a prompt ending in CR LF, an empty line ending in CR LF,
// and a prompt with no ending. Blank lines are kept so the file can be written back as it was laid
// out.
PromptFileText parse_prompt_text(std::string_view bytes, const std::string& file_label) {
    PromptFileText file;
    DecodedText decoded = decode_text_file(bytes, file_label);
    file.encoding = decoded.encoding;
    // A view into decoded.utf8, so decoded must stay alive and unchanged until the lines have been
    // copied out.
    const std::string_view text = decoded.utf8;

    const std::size_t n = text.size();
    std::size_t start = 0;
    std::size_t line_no = 1;
    auto take = [&](std::size_t end, std::size_t end_len) {
        PromptFileText::Line line;
        line.text.assign(text.substr(start, end - start));
        line.end.assign(text.substr(end, end_len));
        line.prompt = !text::is_blank(line.text);
        file.lines.push_back(std::move(line));
    };
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            const std::size_t end_len = (c == '\r' && i + 1 < n && text[i + 1] == '\n') ? 2 : 1;
            take(i, end_len);
            // Skips the LF of a CR LF pair; the loop's own step covers the other byte.
            i += end_len - 1;
            start = i + 1;
            ++line_no;
            continue;
        }
        char32_t cp = 0;
        if (control_at(text, i, cp)) throw ControlCharacterError(file_label, line_no, cp);
    }
    // Only a last line without a break is left here. Text that ends in a break adds no empty line,
    // so writing it back adds nothing.
    if (start < n) take(n, 0);
    return file;
}

std::vector<std::string> parse_prompt_lines(std::string_view bytes, const std::string& file_label) {
    PromptFileText file = parse_prompt_text(bytes, file_label);
    std::vector<std::string> kept;
    kept.reserve(file.lines.size());
    for (auto& line : file.lines) {
        if (line.prompt) kept.push_back(std::move(line.text));
    }
    return kept;
}

// The index counts prompts, not lines of the file: with a blank line between two prompts they are
// still 1 and 2. Each target name follows from that index, so inserting a prompt shifts the
// targets of those after it.
std::vector<PromptItem> prompt_items_of(const PromptFileText& file) {
    std::vector<PromptItem> items;
    items.reserve(file.lines.size());
    int index = 1;
    for (const auto& line : file.lines) {
        if (!line.prompt) continue;
        PromptItem item;
        item.index = index;
        item.text = line.text;
        item.target = target_path_for_index(index, ".mp4");
        items.push_back(std::move(item));
        ++index;
    }
    return items;
}

// Returns the bytes undecoded. The size is tested twice: by name before opening, and again on the
// open file, which may have grown or whose first size query may have failed.
std::string read_prompt_file_bytes(const std::filesystem::path& file) {
    const std::string label = u8string(file);
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec)) {
        throw PromptFileError(cannot_read(label) + "đây là một thư mục, không phải file.");
    }
    auto too_big = [&](std::uintmax_t size) {
        // Rounds up to a whole MB, so 1,048,577 bytes are reported as 2 MB and not as 1.
        const std::uintmax_t mb = (size + (1u << 20) - 1) >> 20;
        return PromptFileError(cannot_read(label) + "file lớn " + std::to_string(mb) + " MB, quá giới hạn " +
                               std::to_string(PROMPT_FILE_MAX_BYTES >> 20) + " MB.");
    };
    // Refused before anything is read: a file of several gigabytes (a video
    // picked by mistake) would otherwise end the program for want of memory.
    if (const auto size = std::filesystem::file_size(file, ec); !ec && size > PROMPT_FILE_MAX_BYTES) {
        throw too_big(size);
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        // Saved at once, because building the message could change errno.
        const int err = errno;
        throw PromptFileError(cannot_read(label) + (err ? std::generic_category().message(err) : "cannot open"));
    }
    // One read into a buffer of the file's size: a prompt file can hold a
    // hundred thousand lines, and reading it character by character costs
    // several times as long.
    std::string content;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size > 0) {
        if (static_cast<std::uintmax_t>(size) > PROMPT_FILE_MAX_BYTES) throw too_big(static_cast<std::uintmax_t>(size));
        try {
            content.resize(static_cast<std::size_t>(size));
        } catch (const std::bad_alloc&) {
            throw PromptFileError(cannot_read(label) + "không đủ bộ nhớ.");
        }
        in.read(content.data(), size);
        // Trims the buffer to what was really read, in case the file shrank after its size was
        // taken.
        content.resize(static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) throw PromptFileError(cannot_read(label) + "read error");
    return content;
}

PromptFileText read_prompt_file(const std::filesystem::path& file) {
    return parse_prompt_text(read_prompt_file_bytes(file), u8string(file));
}

std::vector<PromptItem> load_prompt_file(const std::filesystem::path& file) {
    return prompt_items_of(read_prompt_file(file));
}

std::string no_prompt_message(const std::string& file_label) {
    return "File prompt " + file_label + " không có prompt nào (mọi dòng đều trống).";
}

// Makes a prompt fit on one line that parse_prompt_text accepts again. A run of line breaks
// becomes one space, each other control character becomes a space of its own, and tabs stay. So a,
// CR LF, CR LF, b turns into a, one space, b.
std::string prompt_file_line(std::string_view prompt) {
    std::string out;
    out.reserve(prompt.size());
    bool in_break = false;
    for (std::size_t i = 0; i < prompt.size(); ++i) {
        const char c = prompt[i];
        if (c == '\n' || c == '\r') {
            if (!in_break) out += ' ';
            in_break = true;
            continue;
        }
        in_break = false;
        char32_t cp = 0;
        if (control_at(prompt, i, cp)) {
            out += ' ';
            if (cp >= 0x80) ++i;  // the second byte of a C1 control
            continue;
        }
        out += c;
    }
    return out;
}

PromptFileText with_prompt_texts(const PromptFileText& file, const std::vector<std::string>& texts) {
    // Equal counts keep texts[k++] within range below and pair each text with the prompt line in
    // the same position. A mismatch is the calling code's error, hence invalid_argument and not
    // PromptFileError.
    if (texts.size() != file.prompt_count()) {
        throw std::invalid_argument("the list holds " + std::to_string(texts.size()) + " prompts, the file " +
                                    std::to_string(file.prompt_count()));
    }
    // Starting from a copy keeps the encoding, the blank lines and every line ending as they were.
    PromptFileText out = file;
    std::size_t k = 0;
    for (auto& line : out.lines) {
        if (line.prompt) line.text = prompt_file_line(texts[k++]);
    }
    return out;
}

// Each line is followed by its own ending, so mixed line breaks and a missing last one survive.
std::string encode_prompt_file(const PromptFileText& file) {
    std::string utf8;
    for (const auto& line : file.lines) {
        utf8 += line.text;
        utf8 += line.end;
    }
    return encode_text(utf8, file.encoding);
}

void write_prompt_file(const std::filesystem::path& path, const PromptFileText& file) {
    write_prompt_file_bytes(path, encode_prompt_file(file));
}

// The order matters: write the temporary file, flush it to the disk, close it, copy the
// permissions, and only then replace the target. Until that last step the old file is untouched,
// and a failure on the way removes the temporary file and throws.
void write_prompt_file_bytes(const std::filesystem::path& path, std::string_view bytes) {
    namespace fs = std::filesystem;
    const std::string label = u8string(path);
    auto fail = [&](const std::string& why) {
        throw PromptFileError("Không lưu được file prompt " + label + ": " + why);
    };
    std::error_code ec;
    // A link stays a link: its target is what gets replaced.
    fs::path target = path;
    if (fs::is_symlink(fs::symlink_status(path, ec))) target = fs::canonical(path, ec);
    if (ec) fail(ec.message());

    std::random_device rd;
    fs::path temp = target;
    // The name extends the target's own path, so both lie in one folder and the replacement can be
    // a plain rename. The random number keeps two writers from sharing a temporary file.
    temp += u8path(".clipmill-" + std::to_string(rd()) + ".tmp");
#if defined(_WIN32)
    std::FILE* f = _wfopen(temp.c_str(), L"wb");
#else
    std::FILE* f = std::fopen(temp.c_str(), "wb");
#endif
    if (!f) fail(std::generic_category().message(errno));
    // fflush belongs to the test: fwrite may only fill the library's buffer, and a full disk can
    // show up first at the flush. The sync below also covers only what has left that buffer.
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0;
    int err = ok ? 0 : errno;
    // On the disk before the old file goes: a crash right after the replace
    // must not leave an empty prompt file.
#if defined(_WIN32)
    if (ok && _commit(_fileno(f)) != 0) {
        ok = false;
        err = errno;
    }
#else
    if (ok && ::fsync(fileno(f)) != 0) {
        ok = false;
        err = errno;
    }
#endif
    // Closes even after a failure, so the handle is released before the file is removed or moved;
    // an earlier error keeps its code.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        fs::remove(temp, ec);
        // EIO stands in when no code was set, since the message for 0 would speak of success.
        fail(std::generic_category().message(err ? err : EIO));
    }
    // The file keeps who may read and write it.
    const auto perms = fs::status(target, ec).permissions();
    // Set before the replacement, so the target does not appear under its name with the temporary
    // file's default permissions.
    if (!ec) fs::permissions(temp, perms, ec);
    try {
        media::replace_file(temp, target);
    } catch (const std::system_error& e) {
        // The old prompt file is still in place here; only the temporary one has to go.
        fs::remove(temp, ec);
        fail(e.code().message());
    }
}

}  // namespace clipmill
