#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "prompts/prompt_file.hpp"
#include "support/temp_dir.hpp"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace clipmill;

namespace {

// UTF-8 to UTF-16 with its byte-order mark, as Notepad's "Unicode" (LE) and
// "Unicode big endian" save it.
std::string utf16(const std::string& utf8, bool little) {
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    auto unit = [&](unsigned u) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += little ? lo : hi;
        out += little ? hi : lo;
    };
    for (char32_t cp : text::decode_utf8(utf8)) {
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

}  // namespace

TEST(PromptLines, LineEndsBlanksAndWhatIsKept) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"empty file", "", {}},
        {"blank lines only", "\n  \n\t\r\n\u00A0\n", {}},
        {"LF", "a\n\nb\n", {"a", "b"}},
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"lone CR", "a\rb\r\rc", {"a", "b", "c"}},
        {"no final line end", "first\nlast", {"first", "last"}},
        {"spaces kept", "  two  spaces  \n\t \n", {"  two  spaces  "}},
        {"tab inside kept", "a\tb\n", {"a\tb"}},
        {"no-break space line skipped", "\u00A0\u3000\nx", {"x"}},
        // The mark says how the file is written: no part of prompt 1, and
        // no invisible prompt 1 that would shift every index.
        {"byte-order mark dropped", "\uFEFFđầu\nsau", {"đầu", "sau"}},
        {"mark alone is no prompt", "\uFEFF\n", {}},
        {"mark then blank line", "\uFEFF\r\n\r\nmột", {"một"}},
        {"U+FEFF inside a line stays", "a\uFEFFb", {"a\uFEFFb"}},
        {"zero-width space is not blank", "\u200B", {"\u200B"}},
        {"UTF-16 LE", utf16("Cảnh 1\r\n\r\n  Cảnh 2 🎬 \r\n", true), {"Cảnh 1", "  Cảnh 2 🎬 "}},
        {"UTF-16 BE", utf16("một\nhai", false), {"một", "hai"}},
        {"UTF-16 mark alone", "\xFF\xFE", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_prompt_lines(c.content), c.lines) << c.name;
}

// Bytes that are not text name the file, the offset of the bad byte in the
// file and its line, in Vietnamese.
TEST(PromptLines, BytesThatAreNotTextNameOffsetAndLine) {
    struct Case {
        const char* name;
        std::string content;
        std::size_t offset;
        std::size_t line;
        const char* says;
    };
    const Case cases[] = {
        {"Latin-1 in UTF-8", "good\nbad \xff here\n", 9, 2, "không phải văn bản UTF-8"},
        {"legacy Vietnamese after CR LF lines", "a\r\nb\r\nc\xE0", 7, 3, "không phải văn bản UTF-8"},
        {"after a UTF-8 mark, counted in the file", "\xEF\xBB\xBF" "ab\xC3", 5, 1, "không phải văn bản UTF-8"},
        {"UTF-16 lone low surrogate", utf16("x\ny", true) + std::string("\x00\xDC", 2), 8, 2, "UTF-16"},
        {"UTF-16 high surrogate at the end", utf16("x", false) + std::string("\xD8\x00", 2), 4, 1, "UTF-16"},
        {"UTF-16 half a unit", utf16("ab", true) + "a", 6, 1, "UTF-16"},
    };
    for (const auto& c : cases) {
        try {
            parse_prompt_lines(c.content, "p.txt");
            ADD_FAILURE() << c.name << ": no error";
        } catch (const InvalidUtf8Error& e) {
            const std::string what = e.what();
            EXPECT_EQ(e.offset(), c.offset) << c.name;
            EXPECT_EQ(e.line(), c.line) << c.name;
            EXPECT_NE(what.find("Không đọc được file prompt p.txt: "), std::string::npos) << what;
            EXPECT_NE(what.find(c.says), std::string::npos) << what;
            EXPECT_NE(what.find("vị trí " + std::to_string(c.offset) + ", dòng " + std::to_string(c.line)),
                      std::string::npos)
                << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        }
    }
}

// NUL and the other control characters (tab aside) are refused with their
// line: a UTF-16 file without its mark is full of NULs, and a stray escape
// would be typed into Flow.
TEST(PromptLines, ControlCharactersAreRefusedWithTheirLine) {
    struct Case {
        std::string content;
        std::size_t line;
        char32_t cp;
    };
    const Case cases[] = {
        {std::string("a\r\nb\r\nc\0d", 8), 3, 0x00},
        {std::string("a\x00\x62\x00", 4), 1, 0x00},  // UTF-16 LE without its mark
        {"one\ntwo \x1b[31m\n", 2, 0x1B},
        {"\x7f", 1, 0x7F},
        {"x\ny\n\u0085z", 3, 0x85},
        {"a\x0b", 1, 0x0B},
        {"\x0c\n", 1, 0x0C},
        {"a\nb\n\x1c\x1d\n", 3, 0x1C},
        {utf16("a\nb\x01", true), 2, 0x01},
    };
    for (const auto& c : cases) {
        try {
            parse_prompt_lines(c.content, "p.txt");
            ADD_FAILURE() << "line " << c.line << ": no error";
        } catch (const ControlCharacterError& e) {
            EXPECT_EQ(e.line(), c.line) << e.what();
            EXPECT_EQ(e.code_point(), c.cp) << e.what();
            const std::string what = e.what();
            EXPECT_NE(what.find("Không đọc được file prompt p.txt: dòng " + std::to_string(c.line) + " có ký tự"),
                      std::string::npos)
                << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        }
    }
}

TEST(LoadPromptFile, NumbersKeptLinesAndMakesTargets) {
    testkit::TempWorkDir work;
    spit(work.path() / "p.txt", "a\n\nb\r\n");
    const auto items = load_prompt_file(work.path() / "p.txt");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].index, 2);
    EXPECT_EQ(items[1].text, "b");
    EXPECT_EQ(u8path(items[1].target), DOWNLOADS_DIR() / "Prompt2.mp4");
    EXPECT_THROW(load_prompt_file(work.path() / "missing.txt"), PromptFileError);
    EXPECT_EQ(no_prompt_message("p.txt"), "File prompt p.txt không có prompt nào (mọi dòng đều trống).");
}

#if !defined(_WIN32)
// A file past 256 MB (a video picked by mistake) is refused in one line
// before anything is read; the file is sparse, so the test writes nothing.
TEST(LoadPromptFile, FilesPast256MBAreRefusedUnread) {
    testkit::TempWorkDir work;
    const fs::path big = work.path() / "big.txt";
    spit(big, "a\n");
    ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(PROMPT_FILE_MAX_BYTES + 1)), 0);
    try {
        load_prompt_file(big);
        FAIL() << "no error";
    } catch (const PromptFileError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Không đọc được file prompt " + u8string(big) + ": file lớn 257 MB, quá giới hạn 256 MB.");
    }
}
#endif

// Edited prompts go back into the lines they came from; blank lines, line
// ends and the encoding stay as the file had them.
TEST(SavePromptFile, EditsReplaceOnlyTheirLines) {
    struct Case {
        const char* name;
        std::string before;
        std::vector<std::string> texts;
        std::string after;
    };
    const Case cases[] = {
        {"mixed line ends and blanks", "a\r\n\r\n  b  \n \t \rc", {"A", "  b  ", "C"}, "A\r\n\r\n  b  \n \t \rC"},
        {"final line end kept", "x\n\n", {"y"}, "y\n\n"},
        {"UTF-8 mark kept", "\xEF\xBB\xBFmột\r\nhai\r\n", {"MỘT", "hai"}, "\xEF\xBB\xBFMỘT\r\nhai\r\n"},
        {"line breaks of an edit become one space", "a\nb\n", {"x\n\ny", "p\r\nq\rr"}, "x y\np q r\n"},
        {"control characters of an edit become spaces", "a\n", {"t\tu\x1bv\u0085w"}, "t\tu v w\n"},
        {"UTF-16 LE", utf16("một\r\n\r\nhai", true), {"Một 🎬", "hai"}, utf16("Một 🎬\r\n\r\nhai", true)},
        {"UTF-16 BE", utf16("a\n", false), {"ă"}, utf16("ă\n", false)},
    };
    for (const auto& c : cases) {
        const PromptFileText file = parse_prompt_text(c.before);
        const PromptFileText saved = with_prompt_texts(file, c.texts);
        EXPECT_EQ(encode_prompt_file(saved), c.after) << c.name;
        // Unchanged, a file is written back byte for byte.
        EXPECT_EQ(encode_prompt_file(file), c.before) << c.name;
    }
    EXPECT_THROW(with_prompt_texts(parse_prompt_text("a\nb\n"), {"only one"}), std::invalid_argument);
}

TEST(SavePromptFile, WritesThroughATemporaryFileAndKeepsTheOldOneOnFailure) {
    testkit::TempWorkDir work;
    const fs::path file = work.path() / "danh sách.txt";
    spit(file, "một\r\n\r\nhai\r\n");
#if !defined(_WIN32)
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
#endif
    const PromptFileText read = read_prompt_file(file);
    write_prompt_file(file, with_prompt_texts(read, {"MỘT", "hai"}));
    EXPECT_EQ(slurp(file), "MỘT\r\n\r\nhai\r\n");
#if !defined(_WIN32)
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
    for (const auto& entry : fs::directory_iterator(work.path())) {
        EXPECT_EQ(entry.path().filename(), file.filename()) << "left behind: " << entry.path();
    }

    // A folder now stands where the file was: the replace fails, the folder
    // and what it holds stay, and no temporary file is left.
    const fs::path blocked = work.path() / "blocked.txt";
    fs::create_directories(blocked / "inside");
    try {
        write_prompt_file(blocked, read);
        FAIL() << "no error";
    } catch (const PromptFileError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Không lưu được file prompt " + u8string(blocked) + ": ", 0), 0u)
            << e.what();
    }
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(work.path())) ++entries;
    EXPECT_EQ(entries, 2);
    EXPECT_THROW(write_prompt_file(work.path() / "no such folder" / "p.txt", read), PromptFileError);
}
