// SHA-256 of a byte stream, fed piece by piece, as lower-case hex. The run
// record and the video sidecars name every downloaded file by it; none of the
// libraries the engine links on every platform offers one.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace clipmill {

class Sha256 {
public:
    Sha256();
    void update(const void* data, std::size_t size);
    void update(std::string_view s) { update(s.data(), s.size()); }
    // The digest as 64 hex digits; the object is spent afterwards.
    std::string hex_digest();

private:
    void block(const std::uint8_t* p);

    std::array<std::uint32_t, 8> h_;
    std::array<std::uint8_t, 64> buf_{};
    std::size_t used_ = 0;
    std::uint64_t total_ = 0;
};

std::string sha256_hex(std::string_view bytes);
// The digest of a file's bytes; no value when it cannot be read.
std::optional<std::string> sha256_of_file(const std::filesystem::path& p);

}  // namespace clipmill
