#include <gtest/gtest.h>

#include "core/columns.hpp"
#include "core/text.hpp"

using namespace clipmill::text;

TEST(WhiteSpace, TheProgramsSetAndNothingElse) {
    for (char32_t cp : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x85, 0xA0, 0x1680, 0x2000,
                        0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000})
        EXPECT_TRUE(is_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
    for (char32_t cp : {0x00, 0x08, 0x1B, 0x21, 0x200B, 0xFEFF, 0x180E, 0x2060, 0x41})
        EXPECT_FALSE(is_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
}

TEST(Trim, RemovesOnlyWhiteSpaceAtBothEnds) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"", ""},
        {"  \t\r\n", ""},
        {"\u00A0\u3000word\u2029", "word"},
        {"  two  words  ", "two  words"},
        {"\x1c\x1fx\x1d", "x"},
        {"\uFEFFbom ", "\uFEFFbom"},          // the byte-order mark is no white space
        {"\u200B zero", "\u200B zero"},       // nor is the zero-width space
        {"Cảnh hoàng hôn\n", "Cảnh hoàng hôn"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
    EXPECT_TRUE(is_blank(" \u00A0\t"));
    EXPECT_FALSE(is_blank("\uFEFF"));
}

TEST(CodePoints, CountAndCutByCodePointNotByte) {
    EXPECT_EQ(code_point_count("Trời đẹp"), 8u);
    EXPECT_EQ(code_point_count("a😀b"), 3u);
    EXPECT_EQ(first_code_points("a😀bc", 2), "a😀");
    EXPECT_EQ(first_code_points("ab", 5), "ab");
    EXPECT_EQ(first_code_points("ạb", 0), "");
}

TEST(Utf8, StrictValidationReportsTheFirstBadOffset) {
    struct Case { std::string bytes; std::optional<std::size_t> bad; };
    const Case cases[] = {
        {"plain", std::nullopt},
        {"Việt 😀", std::nullopt},
        {"ab\xff", 2},
        {"\xc0\xaf", 0},             // overlong slash
        {"x\xed\xa0\x80", 1},        // surrogate
        {"\xf4\x90\x80\x80", 0},     // past U+10FFFF
        {"ok\xe1\xba", 2},           // cut short at the end
    };
    for (const auto& c : cases) EXPECT_EQ(find_invalid_utf8(c.bytes), c.bad) << c.bytes;
    EXPECT_EQ(encode_utf8(decode_utf8("Dọc 😀")), "Dọc 😀");
}

TEST(Lowercase, FullUnicodeMapping) {
    EXPECT_EQ(to_lower("Khổ DỌC (9:16)"), "khổ dọc (9:16)");
    EXPECT_EQ(to_lower("PORTRAIT"), "portrait");
    EXPECT_EQ(to_lower("ÀÉÎÕÜ ΣΑΣ"), "àéîõü σασ");
    EXPECT_EQ(to_lower("İ"), "i\u0307");  // one code point becomes two
    EXPECT_EQ(to_lower("😀x"), "😀x");
}

TEST(NormalizeSpace, LikeXPath) {
    EXPECT_EQ(normalize_space("  a  b\t\tc\r\nd  "), "a b c d");
    EXPECT_EQ(normalize_space(""), "");
    EXPECT_EQ(normalize_space("a\u00A0b"), "a\u00A0b");  // only XPath's four blanks fold
}

TEST(DisplayColumns, WideAmbiguousAndCombiningCharacters) {
    struct Case {
        const char* text;
        std::size_t narrow_ambiguous, wide_ambiguous;
    };
    const Case cases[] = {
        {"abc", 3, 3},
        {"", 0, 0},
        {"漢字", 4, 4},                          // East Asian Wide
        {"ＡＢ", 4, 4},                          // Fullwidth
        {"🎬", 2, 2},                            // emoji presentation
        {"Vie\xCC\xA3\xCC\x82t", 4, 4},          // "Việt" with two combining marks
        {"Vi\xE1\xBB\x87t", 4, 4},               // "Việt" precomposed: not ambiguous
        {"a · b", 5, 6},                         // the middle dot is ambiguous
        {"đang tạo", 8, 9},                      // and so is "đ"
        {"còn ~3:20 …", 11, 13},
        {"a\x1b" "b", 2, 2},                     // a control takes no column
    };
    for (const Case& c : cases) {
        EXPECT_EQ(display_columns(c.text, 1), c.narrow_ambiguous) << c.text;
        EXPECT_EQ(display_columns(c.text, 2), c.wide_ambiguous) << c.text;
    }
}

TEST(DisplayColumns, FirstColumnsNeverSplitsACharacter) {
    struct Case {
        const char* text;
        std::size_t columns;
        const char* kept;
    };
    const Case cases[] = {
        {"abcdef", 4, "abcd"},
        {"abc", 10, "abc"},
        {"漢字かな", 5, "漢字"},                  // a wide character that would stick out stays out
        {"Vie\xCC\xA3\xCC\x82t nam", 3, "Vie\xCC\xA3\xCC\x82"},  // its marks stay with the "e"
        {"1 · 2", 3, "1 "},                      // counted wide, the dot does not fit
        {"🎬x", 1, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(first_columns(c.text, c.columns, 2), c.kept) << c.text;
}
