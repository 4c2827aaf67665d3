// A row's picture files, told by their bytes: a start frame named
// "shot.png" that is really a JPEG is fine, a "shot.png" that is a web page
// saved under that name is not, whatever the extension says.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace clipmill {

enum class PictureType { Png, Jpeg, Webp };

// The type of a file whose bytes begin with `first_bytes` (12 are enough);
// no value for anything else, a picture cut short before its mark included.
std::optional<PictureType> picture_type(std::string_view first_bytes);

// ".png", ".jpg", ".webp": the name an upload of that type is given.
const char* picture_extension(PictureType type);

// "PNG", "JPEG", "WebP", for people.
const char* picture_type_name(PictureType type);

// "900 byte", "850 KB", "3,5 MB": a size as a file manager shows it, for the lines
// about a picture larger than a page takes.
std::string picture_size_text(long long bytes);

// What is known of a picture file once read: no bytes, only the facts a
// check or a record needs.
struct PictureFile {
    PictureType type = PictureType::Png;
    std::uintmax_t size = 0;
    std::string sha256;  // 64 lower-case hex digits
};

// Why a file cannot be a row's picture, in Vietnamese ("không có file này").
class PictureFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The type of `file` from its first bytes alone: what a storyboard's check
// needs of each picture, without reading them all at every load. Throws
// PictureFileError as read_picture_file does.
PictureType picture_file_type(const std::filesystem::path& file);

// Reads `file` once, front to back (its type from the first bytes, the
// digest from all of them). Throws PictureFileError when it is missing, a
// folder, unreadable, or not a PNG, JPEG or WebP; a file that is not a
// picture is never read past its first bytes.
PictureFile read_picture_file(const std::filesystem::path& file);

}  // namespace clipmill
