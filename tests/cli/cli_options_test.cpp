#include <gtest/gtest.h>

#include "cli/cli_options.hpp"
#include "cli/terminal.hpp"

using namespace clipmill::cli;

TEST(CliOptions, AcceptsTheDocumentedForms) {
    auto r = parse_cli({"run", "p.txt", "--headless", "--no-gpu", "--model", "Veo 3 - High", "--aspect",
                        "Khổ dọc (9:16)", "--flow-url", "http://127.0.0.1:8080/"});
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->command, Command::Run);
    EXPECT_EQ(r.options->prompts_file, "p.txt");
    EXPECT_TRUE(r.options->headless);
    EXPECT_FALSE(r.options->use_gpu);
    EXPECT_EQ(r.options->model_entry, "Veo 3 - High");
    EXPECT_EQ(r.options->aspect_entry, "Khổ dọc (9:16)");
    EXPECT_EQ(r.options->flow_url.value_or(""), "http://127.0.0.1:8080");
    EXPECT_FALSE(r.options->max_credits);
    EXPECT_EQ(parse_cli({"run", "p.txt", "--max-credits", "250"}).options->max_credits, 250);
    EXPECT_FALSE(parse_cli({"run", "p.txt", "--max-credits", "0"}).options->max_credits) << "0 is no cap";

    r = parse_cli({"run", "p.txt"});
    ASSERT_TRUE(r.options);
    EXPECT_FALSE(r.options->headless);
    EXPECT_TRUE(r.options->use_gpu);
    EXPECT_FALSE(r.options->flow_url);

    EXPECT_EQ(parse_cli({"login", "--flow-url", "https://example.test"}).options->command, Command::Login);
    EXPECT_EQ(parse_cli({"merge"}).options->command, Command::Merge);
    EXPECT_EQ(parse_cli({"merge", "p.txt"}).options->prompts_file, "p.txt");
    EXPECT_EQ(parse_cli({}).options->command, Command::Help);
    EXPECT_EQ(parse_cli({"run", "--help"}).options->command, Command::Help);
}

TEST(CliOptions, RefusesWhatTheWindowWouldNotOffer) {
    const std::vector<std::vector<std::string>> bad = {
        {"fly"},
        {"run"},
        {"run", "a.txt", "b.txt"},
        {"run", "p.txt", "--model", "Veo 9"},
        {"run", "p.txt", "--model"},
        {"run", "p.txt", "--aspect", "4:3"},
        {"run", "p.txt", "--aspect", ""},
        {"run", "p.txt", "--model", "Veo"},
        {"login", "--again", "--again", "p.txt"},
        {"run", "p.txt", "--again"},
        {"doctor", "--again"},
        {"run", "p.txt", "--flow-url", "ftp://x"},
        {"run", "p.txt", "--flow-url", "https://labs.google/fx/flow/about"},
        {"doctor", "--flow-url", "http://127.0.0.1:8080/flow?x=1"},
        {"run", "p.txt", "--turbo"},
        {"login", "p.txt"},
        {"login", "--headless"},
        {"merge", "--flow-url", "http://127.0.0.1:1"},
        {"run", "p.txt", "--profiles"},
        {"run", "p.txt", "--profiles", " , ,"},
        {"run", "p.txt", "--profile", "Varrow"},
        {"login", "--profiles", "Varrow"},
        {"doctor", "--profiles", "Varrow"},
        {"login", "--profile", "../Varrow"},
        {"run", "p.txt", "--max-credits"},
        {"run", "p.txt", "--max-credits", "-5"},
        {"run", "p.txt", "--max-credits", "12.5"},
        {"run", "p.txt", "--max-credits", "many"},
        {"doctor", "--max-credits", "10"},
    };
    for (const auto& args : bad) {
        const auto r = parse_cli(args);
        EXPECT_FALSE(r.options) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        EXPECT_FALSE(r.error.empty());
    }
}

// The accounts of a run and of a sign-in; the names themselves are judged by
// the commands (which name a bad one in Vietnamese), not by the parser.
TEST(CliOptions, ProfilesOfARunAndOfASignIn) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> profiles;
    };
    const Case cases[] = {
        {{"run", "p.txt"}, {}},
        {{"run", "p.txt", "--profiles", "Varrow"}, {"Varrow"}},
        {{"run", "--profiles", "Varrow, Second ,,Varrow", "p.txt"}, {"Varrow", "Second"}},
        {{"run", "p.txt", "--profiles", "Varrow,bad name"}, {"Varrow", "bad name"}},
    };
    for (const Case& c : cases) {
        const auto r = parse_cli(c.args);
        ASSERT_TRUE(r.options) << r.error;
        EXPECT_EQ(r.options->prompts_file, "p.txt");
        EXPECT_EQ(r.options->profiles, c.profiles) << c.args.back();
    }
    const auto login = parse_cli({"login", "--profile", "Second", "--flow-url", "http://127.0.0.1:9"});
    ASSERT_TRUE(login.options) << login.error;
    EXPECT_EQ(login.options->command, Command::Login);
    EXPECT_EQ(login.options->profile_name, "Second");
    EXPECT_EQ(parse_cli({"login"}).options->profile_name, "");
}

TEST(CliOptions, HelpNamesEveryCommandAndMenuEntry) {
    const std::string u = usage_text();
    for (const char* part : {"run PROMPTS.txt", "login", "merge", "--flow-url", "\"Mặc định\"",
                             "Veo 2 - Fast", "Veo 3.1 - Quality", "Omni 1.1 Flash", "--max-credits", "Khổ dọc (9:16)", "Exit status", "--profiles NAME,NAME",
                             "login [--profile NAME]", "3 run: Flow blocked an account",
                             "4 run: prompts have no video because Flow showed no result card", "logs/runs/",
                             "status line"})
        EXPECT_NE(u.find(part), std::string::npos) << part;
}

// What a user can type on any keyboard and code page picks the menu entry.
TEST(CliOptions, MenuEntriesByTheirShortNames) {
    struct Case {
        const char* option;
        const char* given;
        const char* entry;
    };
    const Case cases[] = {
        {"--aspect", "16:9", "Khổ ngang (16:9)"},
        {"--aspect", "9:16", "Khổ dọc (9:16)"},
        {"--aspect", " 9 : 16 ", "Khổ dọc (9:16)"},
        {"--aspect", "khổ dọc", "Khổ dọc (9:16)"},
        {"--aspect", "Khổ dọc (9:16)", "Khổ dọc (9:16)"},
        {"--model", "Veo 3 - High", "Veo 3 - High"},
        {"--model", "veo 3 - high", "Veo 3 - High"},
        {"--model", "Veo3-High", "Veo 3 - High"},
        {"--model", "veo 2", "Veo 2"},
        {"--model", "Veo 2 fast", "Veo 2 - Fast"},
        {"--model", "Veo 3 - Fast", "Veo 3 - Fast"},
        {"--model", "mặc định", "Mặc định"},
        {"--model", "veo 3.1 quality", "Veo 3.1 - Quality"},
        {"--model", "omni 1.1 flash", "Omni 1.1 Flash"},
    };
    for (const Case& c : cases) {
        const auto r = parse_cli({"run", "p.txt", c.option, c.given});
        ASSERT_TRUE(r.options) << c.given << ": " << r.error;
        EXPECT_EQ(std::string(c.option) == "--aspect" ? r.options->aspect_entry : r.options->model_entry, c.entry)
            << c.given;
    }
}

TEST(CliOptions, SignInAgainOnAnExistingProfile) {
    auto r = parse_cli({"login", "--profile", "Second", "--again"});
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_TRUE(r.options->again);
    EXPECT_FALSE(parse_cli({"login"}).options->again);
    EXPECT_NE(usage_text().find("login [--profile NAME] [--again]"), std::string::npos);
}

// The status line is cut to the terminal's row by the columns it takes.
TEST(StatusRow, FitsByDisplayColumns) {
    const std::string line = "12/40 xong · 1 lỗi · 5 đang tạo · còn ~3:20";
    EXPECT_EQ(fit_to_row(line, 0), line);
    EXPECT_EQ(fit_to_row(line, 80), line);
    // 11 columns and one left free: the middle dot counts two.
    EXPECT_EQ(fit_to_row(line, 12), "12/40 xong ");
    EXPECT_EQ(fit_to_row("漢字漢字", 6), "漢字");
    EXPECT_TRUE(term_takes_escapes(nullptr));
    EXPECT_TRUE(term_takes_escapes("xterm-256color"));
    EXPECT_FALSE(term_takes_escapes("dumb"));
}
