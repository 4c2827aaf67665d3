// ISO base media file format: a file is a sequence of boxes, each headed by
// a 32-bit big-endian size and a four-letter type. Size 1 means a 64-bit
// size follows the type; size 0 means the box runs to the end of the file.
#include "media/mp4_check.hpp"

#include <cstdint>
#include <fstream>
#include <system_error>

namespace clipmill::media {

namespace {

std::uint64_t big_endian(const unsigned char* p, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

bool printable_type(const unsigned char* t) {
    for (int i = 0; i < 4; ++i) {
        if (t[i] < 0x20 || t[i] > 0x7e) return false;
    }
    return true;
}

// What a file that is no MP4 starts with, as a reader of the log can place
// it: "<!DOCTYPE", "\x89PNG", ...
std::string describe_start(const unsigned char* p, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n && i < 12; ++i) {
        const unsigned char c = p[i];
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\x";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return "\"" + out + "\"";
}

}  // namespace

std::optional<std::string> mp4_problem(const std::filesystem::path& file) {
    std::error_code ec;
    const std::uintmax_t length = std::filesystem::file_size(file, ec);
    if (ec) return "cannot read the file: " + ec.message();
    if (length == 0) return std::string("not an MP4 video: the file is empty");
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::string("cannot read the file");

    bool moov = false;
    bool mdat = false;
    std::uint64_t offset = 0;
    while (offset < length) {
        const std::uint64_t left = length - offset;
        unsigned char head[16] = {};
        const std::size_t want = static_cast<std::size_t>(left < 16 ? left : 16);
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(reinterpret_cast<char*>(head), static_cast<std::streamsize>(want));
        if (static_cast<std::size_t>(in.gcount()) != want) return std::string("cannot read the file");

        if (offset == 0 && (left < 8 || std::string(reinterpret_cast<char*>(head + 4), 4) != "ftyp")) {
            return "not an MP4 video: it starts with " + describe_start(head, want) + ", not an ftyp box";
        }
        const std::string at = " at byte " + std::to_string(offset);
        if (left < 8) return "cut inside a box header" + at + " (" + std::to_string(left) + " bytes left)";
        if (!printable_type(head + 4)) return "no box" + at + " (" + describe_start(head, want) + ")";
        const std::string type(reinterpret_cast<char*>(head + 4), 4);
        std::uint64_t size = big_endian(head, 4);
        std::uint64_t header = 8;
        if (size == 1) {
            if (left < 16) return "cut inside the header of the " + type + " box" + at;
            size = big_endian(head + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = left;
        }
        if (size < header) return "the " + type + " box" + at + " has an impossible size of " + std::to_string(size);
        if (size > left) {
            return "cut: the " + type + " box" + at + " needs " + std::to_string(size) + " bytes, " +
                   std::to_string(left) + " are there";
        }
        // A second ftyp is a second file appended to the first.
        if (offset > 0 && type == "ftyp") return "a second ftyp box" + at + ": more than one file";
        moov = moov || type == "moov";
        mdat = mdat || type == "mdat";
        offset += size;
    }
    if (!moov) return std::string("not a whole MP4 video: it has no moov box");
    if (!mdat) return std::string("not a whole MP4 video: it has no mdat box");
    return std::nullopt;
}

}  // namespace clipmill::media
