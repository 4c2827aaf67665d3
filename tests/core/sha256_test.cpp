/*
 * Checks SHA-256 digests against known values, then checks that feeding data in pieces or from a
 * file gives the same digest as hashing it in one call.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/sha256.hpp"
#include "support/temp_dir.hpp"

using namespace clipmill;

// The standard's test vectors, and the block boundaries where padding goes wrong.
TEST(Sha256, KnownDigests) {
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sha256_hex(c.input), c.digest) << c.input.size();
    }
}

// Pieces of any size give the digest of the whole.
TEST(Sha256, PiecesAndFilesAgreeWithTheWhole) {
    std::string data;
    // 7 shares no factor with 256, so the data runs through all byte values, zero and those above
    // 127 included.
    for (int i = 0; i < 5000; ++i) data.push_back(static_cast<char>(i * 7 + 3));
    const std::string whole = sha256_hex(data);
    for (std::size_t piece : {1u, 55u, 56u, 63u, 64u, 65u, 1000u}) {
        Sha256 s;
        // substr shortens the last piece: with 65, the 77th piece holds the remaining 60 bytes.
        for (std::size_t at = 0; at < data.size(); at += piece) s.update(std::string_view(data).substr(at, piece));
        EXPECT_EQ(s.hex_digest(), whole) << piece;
    }
    testkit::TempWorkDir work("sha256");
    {
        // The inner scope closes the stream, so every byte is in the file before it is hashed.
        std::ofstream out("blob.bin", std::ios::binary);
        out << data;
    }
    EXPECT_EQ(sha256_of_file("blob.bin").value_or("?"), whole);
    EXPECT_FALSE(sha256_of_file("missing.bin").has_value());
}
