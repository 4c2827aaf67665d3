#include <gtest/gtest.h>

#include <fstream>

#include "core/paths.hpp"
#include "prompts/prompt_file.hpp"
#include "support/temp_dir.hpp"

using namespace clipmill;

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
        {"no-break space line skipped", "\u00A0\u3000\nx", {"x"}},
        {"byte-order mark kept", "\uFEFFđầu\nsau", {"\uFEFFđầu", "sau"}},
        {"mark alone is not blank", "\uFEFF\n", {"\uFEFF"}},
        {"separators are blank", "\x1c\x1d\n\u200B", {"\u200B"}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_prompt_lines(c.content), c.lines) << c.name;
}

TEST(PromptLines, InvalidUtf8AnywhereNamesFileAndOffset) {
    try {
        parse_prompt_lines("good\nbad \xff here\n", "p.txt");
        FAIL() << "no error";
    } catch (const InvalidUtf8Error& e) {
        EXPECT_EQ(e.offset(), 9u);
        EXPECT_NE(std::string(e.what()).find("p.txt"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("9"), std::string::npos);
    }
}

TEST(LoadPromptFile, NumbersKeptLinesAndMakesTargets) {
    testkit::TempWorkDir work;
    std::ofstream(work.path() / "p.txt", std::ios::binary) << "a\n\nb\r\n";
    const auto items = load_prompt_file(work.path() / "p.txt");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].index, 2);
    EXPECT_EQ(items[1].text, "b");
    EXPECT_EQ(u8path(items[1].target), DOWNLOADS_DIR() / "Prompt2.mp4");
    EXPECT_THROW(load_prompt_file(work.path() / "missing.txt"), PromptFileError);
}
