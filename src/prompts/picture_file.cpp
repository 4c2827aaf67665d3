/*
 * Recognizes PNG, JPEG and WebP by their leading bytes and gathers a picture file's type, size and
 * SHA-256. Both file readers open through the same checks and pass the first bytes to the same
 * recognizer, so they refuse a file with the same messages. Failures leave as PictureFileError
 * with a text for people.
 */
#include "prompts/picture_file.hpp"

#include <fstream>
#include <system_error>
#include <vector>

#include "core/sha256.hpp"

namespace clipmill {

namespace fs = std::filesystem;

// Each mark is compared only when enough bytes are there, so short or empty input simply matches
// nothing. WebP needs the most: 12 bytes, with its second mark at offset 8.
std::optional<PictureType> picture_type(std::string_view b) {
    auto starts = [&](std::size_t at, std::string_view mark) { return b.size() >= at + mark.size() && b.substr(at, mark.size()) == mark; };
    if (starts(0, std::string_view("\x89PNG\r\n\x1a\n", 8))) return PictureType::Png;
    // SOI then the first marker's FF: the three bytes every JPEG (JFIF, Exif
    // or bare) begins with.
    if (starts(0, "\xFF\xD8\xFF")) return PictureType::Jpeg;
    // A RIFF container whose form is WEBP; the size field between says nothing here.
    if (starts(0, "RIFF") && starts(8, "WEBP")) return PictureType::Webp;
    return std::nullopt;
}

const char* picture_extension(PictureType type) {
    switch (type) {
        case PictureType::Png: return ".png";
        case PictureType::Jpeg: return ".jpg";
        case PictureType::Webp: return ".webp";
    }
    return "";
}

const char* picture_type_name(PictureType type) {
    switch (type) {
        case PictureType::Png: return "PNG";
        case PictureType::Jpeg: return "JPEG";
        case PictureType::Webp: return "WebP";
    }
    return "";
}

// Rounds to the nearest unit by adding half of it before dividing. 3,670,016 bytes give 35 tenths,
// shown as 3,5 MB; exactly 2 MB gives 20 tenths and drops the decimal.
std::string picture_size_text(long long bytes) {
    constexpr long long KB = 1024, MB = 1024 * 1024;
    if (bytes < KB) return std::to_string(bytes) + " byte";
    if (bytes < MB) return std::to_string((bytes + KB / 2) / KB) + " KB";
    const long long tenths = (bytes * 10 + MB / 2) / MB;
    std::string out = std::to_string(tenths / 10);
    if (tenths % 10) out += "," + std::to_string(tenths % 10);
    return out + " MB";
}

namespace {

// The status call reports through ec instead of throwing, so problems surface as PictureFileError.
// Folders are refused before opening, because some platforms let a folder be opened and fail only
// at the read.
std::ifstream open_picture(const fs::path& file) {
    std::error_code ec;
    const fs::file_status st = fs::status(file, ec);
    if (!fs::exists(st)) throw PictureFileError("không có file này");
    if (fs::is_directory(st)) throw PictureFileError("là một thư mục, không phải file ảnh");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw PictureFileError("không mở được file để đọc (không có quyền đọc?)");
    return in;
}

PictureType type_of_head(std::string_view head) {
    const auto type = picture_type(head);
    if (!type) {
        throw PictureFileError(head.empty() ? "file rỗng" : "không phải ảnh PNG, JPEG hay WebP (xét theo nội dung file)");
    }
    return *type;
}

}  // namespace

PictureType picture_file_type(const fs::path& file) {
    std::ifstream in = open_picture(file);
    // A file shorter than this buffer is no error: the read then sets eof and fail but not bad,
    // and gcount tells how many bytes arrived.
    char head[16];
    in.read(head, sizeof head);
    if (in.bad()) throw PictureFileError("đọc file bị lỗi");
    return type_of_head(std::string_view(head, static_cast<std::size_t>(in.gcount())));
}

PictureFile read_picture_file(const fs::path& file) {
    std::ifstream in = open_picture(file);
    constexpr std::size_t CHUNK = 64 * 1024;
    std::vector<char> buf(CHUNK);
    PictureFile out;
    Sha256 digest;
    bool first = true;
    for (;;) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        if (in.bad()) throw PictureFileError("đọc file bị lỗi giữa chừng");
        // The type is settled on the first chunk, before any hashing, so a wrong or empty file
        // throws here.
        if (first) {
            out.type = type_of_head(std::string_view(buf.data(), got));
            first = false;
        }
        digest.update(buf.data(), got);
        out.size += got;
        // A short read marks the end. A file of exactly 131072 bytes takes two full reads and a
        // third that returns nothing.
        if (got < buf.size()) break;
    }
    out.sha256 = digest.hex_digest();
    return out;
}

}  // namespace clipmill
