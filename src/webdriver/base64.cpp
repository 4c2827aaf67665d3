#include "webdriver/base64.hpp"

#include <array>
#include <stdexcept>

namespace clipmill::webdriver {

namespace {

constexpr std::array<signed char, 256> make_table() {
    std::array<signed char, 256> t{};
    for (auto& v : t) v = -1;
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return t;
}

constexpr auto TABLE = make_table();

}  // namespace

std::string base64_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size() / 4 * 3);
    unsigned int acc = 0;
    int bits = 0;
    bool padding = false;
    for (const char c : in) {
        if (c == '\r' || c == '\n') continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        const int v = TABLE[static_cast<unsigned char>(c)];
        if (v < 0 || padding) throw std::invalid_argument("not base64");
        acc = (acc << 6) | static_cast<unsigned int>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    if (bits >= 6) throw std::invalid_argument("truncated base64");
    return out;
}

}  // namespace clipmill::webdriver
