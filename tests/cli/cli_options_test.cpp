/*
 * Checks the command line's text functions on literal input: parsing arguments, the help and
 * version texts, the advice added to raw errors, and cutting the status line to the terminal. A
 * parse ends either with options or with one error sentence, so accepted forms check the options
 * first and refused ones check that they are missing. The larger groups are tables run by one
 * loop, where a new case is a new row. The tests share no state and start no command, so a name
 * like p.txt stands for no real file.
 */
#include <gtest/gtest.h>

#include <optional>

#include "cli/advice.hpp"
#include "cli/cli_options.hpp"
#include "cli/terminal.hpp"
#include "core/columns.hpp"

using namespace clipmill::cli;

// The arguments start at the command, without the program's name. The first call mixes options
// with and without a value, to show that each value goes to its own option.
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
    // The slash at the end is dropped, so an address has one form whichever way it was typed.
    EXPECT_EQ(r.options->flow_url.value_or(""), "http://127.0.0.1:8080");
    EXPECT_FALSE(r.options->max_credits);
    EXPECT_EQ(parse_cli({"run", "p.txt", "--max-credits", "250"}).options->max_credits, 250);
    // An explicit 0 and a missing option both leave the cap empty, so later code has one case to
    // handle, not two.
    EXPECT_FALSE(parse_cli({"run", "p.txt", "--max-credits", "0"}).options->max_credits) << "0 is no cap";

    // The defaults without options. The browser is shown here unless --headless is given, whereas
    // the window starts with its headless box ticked; the GPU is on in both.
    r = parse_cli({"run", "p.txt"});
    ASSERT_TRUE(r.options);
    EXPECT_FALSE(r.options->headless);
    EXPECT_TRUE(r.options->use_gpu);
    // An empty value records that no address was given.
    EXPECT_FALSE(r.options->flow_url);

    EXPECT_EQ(parse_cli({"login", "--flow-url", "https://example.test"}).options->command, Command::Login);
    EXPECT_EQ(parse_cli({"merge"}).options->command, Command::Merge);
    EXPECT_EQ(parse_cli({"merge", "p.txt"}).options->prompts_file, "p.txt");
    // No arguments at all ask for the help and are not an error.
    EXPECT_EQ(parse_cli({}).options->command, Command::Help);
    // The help wins over the rest: "run" without a prompt file is refused by itself, but not when
    // --help follows.
    EXPECT_EQ(parse_cli({"run", "--help"}).options->command, Command::Help);
}

TEST(CliOptions, RefusesWhatTheWindowWouldNotOffer) {
    // Most rows break one rule: an unknown command or option, a missing value, the wrong number of
    // files, or an option the command doesn't take. "Veo" is refused because several models begin
    // with it and none is called just that. " , ," is refused because no name is left once blanks
    // and empty parts are gone. "../Varrow" is refused already here for a sign-in, while the next
    // test shows "bad name" passing through --profiles.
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
        // The failure message prints the first two arguments at most, and tests the size first
        // because a row may hold the command alone.
        const auto r = parse_cli(args);
        EXPECT_FALSE(r.options) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        // A refusal must come with a reason; the exact wording is checked in
        // UsageErrorsSayWhatIsWrongInVietnamese.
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
    // "Varrow, Second ,,Varrow" is split at the commas, the blanks around each name are cut, the
    // empty part is dropped and the second "Varrow" is left out, which gives "Varrow" and "Second"
    // in the order first named. A blank inside a name stays, as in "bad name".
    const Case cases[] = {
        {{"run", "p.txt"}, {}},
        {{"run", "p.txt", "--profiles", "Varrow"}, {"Varrow"}},
        {{"run", "--profiles", "Varrow, Second ,,Varrow", "p.txt"}, {"Varrow", "Second"}},
        {{"run", "p.txt", "--profiles", "Varrow,bad name"}, {"Varrow", "bad name"}},
    };
    for (const Case& c : cases) {
        const auto r = parse_cli(c.args);
        ASSERT_TRUE(r.options) << r.error;
        // The file is found before the options as well as after them; the value of --profiles must
        // not be taken for it.
        EXPECT_EQ(r.options->prompts_file, "p.txt");
        EXPECT_EQ(r.options->profiles, c.profiles) << c.args.back();
    }
    const auto login = parse_cli({"login", "--profile", "Second", "--flow-url", "http://127.0.0.1:9"});
    ASSERT_TRUE(login.options) << login.error;
    EXPECT_EQ(login.options->command, Command::Login);
    EXPECT_EQ(login.options->profile_name, "Second");
    // Without --profile the name stays empty; the parser fills in no account of its own.
    EXPECT_EQ(parse_cli({"login"}).options->profile_name, "");
}

// The help is Vietnamese and names every command and every option the parser
// takes; it fits a terminal of ordinary width.
TEST(CliOptions, HelpNamesEveryCommandOptionAndMenuEntry) {
    const std::string u = usage_text();
    // Adding a command, an option or an exit code to the help means adding its text here as well;
    // these are plain substring searches, so the order in the help is free.
    for (const char* part :
         {"Cách dùng", "run PROMPTS.txt", "login [--profile TÊN] [--again]", "merge [PROMPTS.txt]", "doctor [--profile TÊN]",
          "site [--print]", "--profiles TÊN,TÊN", "--headless", "--no-gpu", "--model", "--aspect", "--max-credits",
          "0 = không giới hạn", "--download", "--flow-url", "--site FILE", "--again", "--print", "--help", "--version",
          "\"Mặc định\"", "\"Veo 2 - Fast\"", "\"Veo 3.1 - Quality\"", "\"Omni 1.1 Flash\"", "Khổ dọc (9:16)",
          "Ctrl+C lần đầu", "Mã thoát", "3 run: Flow chặn", "4 run:", "129/130/143", "logs/runs/", "dòng trạng thái"})
        EXPECT_NE(u.find(part), std::string::npos) << part;
    // What the old English help said must not survive a half translation.
    for (const char* english : {"Usage", "Exit status", "default", "one of", "stops", "the batch"})
        EXPECT_EQ(u.find(english), std::string::npos) << english;
    // Walks the help line by line, so that a failure shows the one line that is too wide.
    std::size_t start = 0;
    while (start < u.size()) {
        const std::size_t end = u.find('\n', start);
        // On a last line without a line break, end is npos and the length is far too large;
        // substr() then stops at the end of the text.
        const std::string line = u.substr(start, end - start);
        // Counts the columns on screen, not bytes: many Vietnamese letters take two or three bytes
        // in UTF-8 but one column, so size() would refuse lines that fit.
        EXPECT_LE(clipmill::text::display_columns(line, 1), 96u) << line;
        // Steps over the line break. After a break at the very end, start equals the size and the
        // loop ends.
        start = end == std::string::npos ? u.size() : end + 1;
    }
}

// Every usage error is one Vietnamese sentence naming what is wrong.
TEST(CliOptions, UsageErrorsSayWhatIsWrongInVietnamese) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // The sentences are compared whole. Some list the commands there are, or the commands that
    // take an option, so a new command or a wider option changes them. A mix-up such as --profile
    // with 'run' gets a pointer to the right option, not the answer for an unknown one.
    const Case cases[] = {
        {{"fly"}, "Không có lệnh 'fly' (các lệnh: run, login, merge, doctor, site)."},
        {{"run", "p.txt", "--turbo"}, "Không có tùy chọn --turbo."},
        {{"run", "p.txt", "--model"}, "Thiếu giá trị sau --model."},
        {{"run", "p.txt", "--max-credits", "-5"},
         "--max-credits phải là một số credit nguyên, từ 0 trở lên (0 = không giới hạn)."},
        {{"run", "p.txt", "--download", "4k"}, "--download phải là 720p hoặc 1080p."},
        {{"run"}, "'run' cần đúng một file prompt (ví dụ: clipmill-cli run prompts.txt)."},
        {{"run", "p.txt", "--profile", "Varrow"}, "'run' nhận --profiles TÊN,TÊN,... (không phải --profile)."},
        {{"login", "--headless"}, "--headless chỉ dùng với 'run' và 'doctor'."},
        {{"merge", "a.txt", "b.txt"}, "'merge' nhận nhiều nhất một file prompt."},
        {{"run", "p.txt", "--flow-url", "https://labs.google/fx/flow/about"},
         "--flow-url chỉ nhận địa chỉ gốc của trang, không kèm đường dẫn (ví dụ https://labs.google), không phải "
         "'https://labs.google/fx/flow/about'."},
    };
    for (const Case& c : cases) {
        const auto r = parse_cli(c.args);
        EXPECT_FALSE(r.options) << c.error;
        EXPECT_EQ(r.error, c.error);
    }
    // The parser's error is the bare sentence; the program's name in front and the line pointing
    // to --help are added only here.
    EXPECT_EQ(usage_error_text("Thiếu giá trị sau --model."),
              "clipmill-cli: Thiếu giá trị sau --model.\nXem: clipmill-cli --help\n");
}

TEST(CliOptions, VersionAsked) {
    EXPECT_EQ(parse_cli({"--version"}).options->command, Command::Version);
    // Like --help, --version takes over from a complete 'run' command.
    EXPECT_EQ(parse_cli({"run", "p.txt", "--version"}).options->command, Command::Version);
    // The number comes from the build's own macro, so a new release needs no change here.
    EXPECT_EQ(version_text(), std::string("clipmill-cli ") + CLIPMILL_PROJECT_VERSION + "\n");
}

// A raw error gets the one line of what to do that fits it; a line of the
// program's own, or an error nobody can advise on, gets none.
TEST(Advice, FitsTheRawError) {
    const std::string network = "Kiểm tra kết nối mạng.";
    const std::string path = "Kiểm tra lại đường dẫn file.";
    const std::string rights = "Kiểm tra quyền đọc/ghi của file hoặc thư mục này.";
    const std::string browser_lost =
        "Trình duyệt hoặc chromedriver đã tắt giữa chừng: chạy lại lệnh; nếu lặp lại, chạy 'clipmill-cli doctor'.";
    struct Case {
        std::string error;
        std::optional<std::string> advice;
    };
    // The system's own words decide, in their Linux and Windows forms: "No such file or directory"
    // and "The system cannot find the file specified." lead to the same advice. The start of the
    // line is not enough, since "Không đọc được file prompt" with a folder gets none. "no such
    // element" must not be taken for a missing file. A page that fails to load may be due to
    // --flow-url, so its advice names that option, while a failed download's does not.
    const Case cases[] = {
        {"[Varrow] Lỗi worker: net::ERR_CONNECTION_REFUSED loading http://127.0.0.1:5/flow/about",
         "Kiểm tra kết nối mạng hoặc địa chỉ --flow-url."},
        {"net::ERR_NAME_NOT_RESOLVED loading https://labs.google/flow/about",
         "Kiểm tra kết nối mạng hoặc địa chỉ --flow-url."},
        {"net::ERR_INTERNET_DISCONNECTED loading x", "Máy đang mất mạng: kiểm tra kết nối mạng rồi chạy lại."},
        {"net::ERR_UNSAFE_PORT loading http://127.0.0.1:1/", "Chrome không mở cổng này: dùng một cổng khác trong --flow-url."},
        {"Không đọc được file prompt p.txt: No such file or directory", path},
        {"Không đọc được file prompt C:\\p.txt: The system cannot find the file specified.", path},
        {"cannot replace Prompt1.mp4: Permission denied", rights},
        {"cannot replace Prompt1.mp4: Access is denied.", rights},
        {"write Prompt2.mp4.77.part: No space left on device", "Ổ đĩa đã đầy: giải phóng dung lượng rồi chạy lại."},
        {"download: Could not resolve host: media.example", network},
        {"download: Failed to connect to media.example port 443 after 3 ms: Connection refused", network},
        // A driver over loopback says "Connection refused" too: that is the
        // browser gone, not the user's network.
        {"cannot reach the browser driver: Failed to connect to 127.0.0.1 port 9515: Connection refused", browser_lost},
        {"the browser has been closed", browser_lost},
        {"chrome not reachable", browser_lost},
        {"disconnected: not connected to DevTools", browser_lost},
        {"[Varrow] Tải xong: Prompt2.mp4", std::nullopt},
        {"Không đọc được file prompt a: đây là một thư mục, không phải file.", std::nullopt},
        {"no such element: Unable to locate element", std::nullopt},
        {"", std::nullopt},
    };
    // The expected value is optional, so advice given where none belongs fails just as wrong
    // advice does.
    for (const Case& c : cases) EXPECT_EQ(advice_for(c.error), c.advice) << c.error;
}

// The advice keeps the account's tag of the line it follows.
TEST(Advice, FollowsItsLineUnderTheSameTag) {
    // The leading "[Second]" is repeated in front of the advice, so both lines still belong to one
    // account when several write to the same log. The two are joined by a line break, with none at
    // the end.
    EXPECT_EQ(with_advice("[Second] Lỗi worker: net::ERR_CONNECTION_REFUSED loading http://127.0.0.1:5/"),
              "[Second] Lỗi worker: net::ERR_CONNECTION_REFUSED loading http://127.0.0.1:5/\n"
              "[Second] Kiểm tra kết nối mạng hoặc địa chỉ --flow-url.");
    // A line without a tag gets its advice without one.
    EXPECT_EQ(with_advice("Không đọc được file prompt p.txt: No such file or directory"),
              "Không đọc được file prompt p.txt: No such file or directory\nKiểm tra lại đường dẫn file.");
    // With no advice to give, the line comes back unchanged.
    EXPECT_EQ(with_advice("[Varrow] Tải xong: Prompt2.mp4"), "[Varrow] Tải xong: Prompt2.mp4");
}

// What a user can type on any keyboard and code page picks the menu entry.
TEST(CliOptions, MenuEntriesByTheirShortNames) {
    struct Case {
        const char* option;
        const char* given;
        const char* entry;
    };
    // Upper and lower case, blanks and hyphens don't count: "Veo3-High" and "veo 3 - high" both
    // give "Veo 3 - High". An aspect may also be named by either half of its entry, the words or
    // the ratio in brackets. "veo 2" must give "Veo 2" although "Veo 2 - Fast" begins the same
    // way, so a full match comes before any longer entry. The result is always the menu's own
    // spelling.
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
        // c.option is a plain pointer, so it is made a string first; comparing the pointers would
        // compare addresses, not texts.
        EXPECT_EQ(std::string(c.option) == "--aspect" ? r.options->aspect_entry : r.options->model_entry, c.entry)
            << c.given;
    }
}

TEST(CliOptions, SignInAgainOnAnExistingProfile) {
    auto r = parse_cli({"login", "--profile", "Second", "--again"});
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_TRUE(r.options->again);
    // Off unless asked for. The flag belongs to 'login' alone: the table of refused forms has it
    // with 'run' and 'doctor'.
    EXPECT_FALSE(parse_cli({"login"}).options->again);
    EXPECT_NE(usage_text().find("login [--profile TÊN] [--again]"), std::string::npos);
}

// The status line is cut to the terminal's row by the columns it takes.
TEST(StatusRow, FitsByDisplayColumns) {
    const std::string line = "12/40 xong · 1 lỗi · 5 đang tạo · còn ~3:20";
    // A width of 0 means that there is no row to fit, so the line is left whole, not cut to
    // nothing.
    EXPECT_EQ(fit_to_row(line, 0), line);
    EXPECT_EQ(fit_to_row(line, 80), line);
    // 11 columns and one left free: the middle dot counts two.
    EXPECT_EQ(fit_to_row(line, 12), "12/40 xong ");
    // Of 6 columns 5 may be used, and each of these characters takes two: two of them make 4, a
    // third would need 6. Nothing is cut in half, so a column stays empty.
    EXPECT_EQ(fit_to_row("漢字漢字", 6), "漢字");
    // No terminal type at all counts as one that takes escapes; of the values tried here just
    // "dumb" turns them off.
    EXPECT_TRUE(term_takes_escapes(nullptr));
    EXPECT_TRUE(term_takes_escapes("xterm-256color"));
    EXPECT_FALSE(term_takes_escapes("dumb"));
}
