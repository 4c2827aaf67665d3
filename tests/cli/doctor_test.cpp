// clipmill-cli doctor: the check list itself, its options, and the program
// run as a child process against the Flow simulator in headless Chromium.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "cli/cli_options.hpp"
#include "cli/doctor.hpp"
#include "flow_sim/flow_sim.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace clipmill;
using namespace clipmill::cli;

// The doctor's Chrome and chromedriver lines come with the driver finder.
#if __has_include("webdriver/chrome_finder.hpp")
#define DOCTOR_FINDS_CHROME 1
#else
#define DOCTOR_FINDS_CHROME 0
#endif

namespace {

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

TEST(DoctorChecks, LinesAndSkipsFollowWhatEachCheckNeeds) {
    std::ostringstream out;
    CheckList checks(out);
    EXPECT_TRUE(checks.run("A", {}, [] { return CheckList::Outcome{true, "fine"}; }));
    EXPECT_FALSE(checks.run("B", {"A"}, [] { return CheckList::Outcome{false, "broken, do this"}; }));
    bool ran = false;
    EXPECT_FALSE(checks.run("C", {"A", "B"}, [&] {
        ran = true;
        return CheckList::Outcome{true, "?"};
    }));
    EXPECT_FALSE(ran);
    // Skipped in turn: what needs a skipped check is skipped too.
    EXPECT_FALSE(checks.run("D", {"C"}, [&] {
        ran = true;
        return CheckList::Outcome{true, "?"};
    }));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(checks.run("E", {}, []() -> CheckList::Outcome { throw std::runtime_error("no such element"); }));
    EXPECT_TRUE(checks.run("F", {"A"}, [] { return CheckList::Outcome{true, "also fine"}; }));

    EXPECT_EQ(out.str(),
              "✓ A: fine\n"
              "✗ B: broken, do this\n"
              "– C: bỏ qua vì 'B' chưa đạt.\n"
              "– D: bỏ qua vì 'C' chưa đạt.\n"
              "✗ E: no such element\n"
              "✓ F: also fine\n");
    EXPECT_FALSE(checks.all_passed());
    EXPECT_TRUE(checks.passed("F"));
    EXPECT_FALSE(checks.passed("C"));
    EXPECT_FALSE(checks.passed("never ran"));

    std::ostringstream quiet;
    CheckList good(quiet);
    EXPECT_FALSE(good.all_passed());  // nothing checked is nothing passed
    good.run("A", {}, [] { return CheckList::Outcome{true, "x"}; });
    EXPECT_TRUE(good.all_passed());
}

TEST(DoctorChecks, Options) {
    auto r = parse_cli({"doctor", "--profile", "Work 2", "--flow-url", "http://127.0.0.1:9/", "--headless",
                        "--no-gpu", "--model", "Veo 2", "--aspect", "Khổ dọc (9:16)"});
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->command, Command::Doctor);
    EXPECT_EQ(r.options->profile_name, "Work 2");
    EXPECT_EQ(r.options->flow_url.value_or(""), "http://127.0.0.1:9");
    EXPECT_TRUE(r.options->headless);
    EXPECT_FALSE(r.options->use_gpu);
    EXPECT_EQ(r.options->model_entry, "Veo 2");
    EXPECT_EQ(parse_cli({"doctor"}).options->profile_name, "");

    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"doctor", "p.txt"}, {"doctor", "--profile"}, {"doctor", "--profile", ""},
          {"doctor", "--profile", "../elsewhere"}, {"doctor", "--profile", ".."}, {"run", "p.txt", "--profile", "x"},
          {"merge", "--profile", "x"}, {"doctor", "--model", "Veo 9"}}) {
        const auto res = parse_cli(bad);
        EXPECT_FALSE(res.options) << bad.back();
        EXPECT_FALSE(res.error.empty());
    }
    EXPECT_TRUE(has(usage_text(), "clipmill-cli doctor [--profile TÊN]"));
}

// ---- the program against the simulator ------------------------------------

struct Finished {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// clipmill-cli in the current folder, its output in files, waited for.
Finished run_cli(const std::vector<std::string>& args) {
    std::vector<std::string> argv_s = {CLIPMILL_CLI_PATH};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "cli.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "cli.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    Finished f;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
        int st = 0;
        if (waitpid(pid, &st, 0) == pid) f.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    posix_spawn_file_actions_destroy(&fa);
    f.out = slurp("cli.out");
    f.err = slurp("cli.err");
    return f;
}

// Every check line the doctor prints after the machine checks, in order.
const char* const PAGE_CHECKS[] = {"Mở Chrome", "Mô tả trang", "Đăng nhập", "Vào Flow",  "Popup changelog",
                                   "Dự án",     "Ô prompt",    "Nút Tạo",   "Cài đặt",   "Số đầu ra",
                                   "Tỷ lệ khung hình", "Mô hình"};

Finished doctor_against(const sim::FlowSim& flow_sim, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"doctor", "--headless", "--no-gpu", "--flow-url", flow_sim.base_url()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_cli(args);
}

std::size_t artifact_files() {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("artifacts", ec)) n += e.is_regular_file() ? 1 : 0;
    return n;
}

// The one "*_site-check.json" the artifacts hold, parsed (null when none or several).
nlohmann::json site_check_file() {
    nlohmann::json found;
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("artifacts", ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() > 16 && name.substr(name.size() - 16) == "_site-check.json") {
            ++n;
            found = nlohmann::json::parse(slurp(e.path()), nullptr, false);
        }
    }
    return n == 1 ? found : nlohmann::json();
}

// The line of one check ("✓ Nút Tạo: mẫu 1/3."), empty when it is not there.
std::string line_of(const std::string& out, const std::string& name) {
    for (const char* mark : {"✓ ", "✗ ", "– "}) {
        const std::string head = mark + name + ": ";
        const auto at = out.find(head);
        if (at != std::string::npos) return out.substr(at, out.find('\n', at) - at);
    }
    return {};
}

// A healthy site passes every line, submits nothing and leaves the dialog closed.
TEST(DoctorProcess, HealthySitesPassWithoutASubmission) {
    struct Case {
        const char* what;
        sim::SimConfig cfg;
        std::vector<std::string> lines;  // which candidate found each part, and what each control shows
    };
    sim::SimConfig vi;
    vi.changelog = sim::Changelog::Known;
    sim::SimConfig en;
    en.lang = "en";
    en.settings_button_kind = sim::ButtonKind::Icon;
    en.create_button_kind = sim::ButtonKind::Icon;
    en.combobox_aria_controls = false;
    en.changelog = sim::Changelog::Fallback;
    en.entry_same_tab = true;
    const Case cases[] = {
        {"Vietnamese", vi,
         {"✓ Mô tả trang: bản dựng sẵn, mọi XPath hợp lệ.", "✓ Vào Flow: mẫu 1/4, Flow mở trong tab mới (",
          "✓ Dự án: Nút Dự án mới mẫu 1/2: đã mở một dự án trống (không tốn lượt).",
          "✓ Ô prompt: mẫu 1/3 ('Tạo một video bằng văn bản…').",
          "✓ Nút Tạo: mẫu 1/3 (đang tắt vì ô prompt trống; không bấm).", "✓ Cài đặt: mẫu 1/3, đã mở hộp cài đặt.",
          "✓ Số đầu ra: đã chọn '1', ô chọn hiện '1'.",
          "✓ Tỷ lệ khung hình: đã chọn 'Khổ ngang (16:9)', ô chọn hiện 'Khổ ngang (16:9)'.",
          "✓ Mô hình: ô chọn hiện 'Veo 3 - Fast'; lô giữ mô hình mặc định của Flow."}},
        {"English, icons, no aria-controls", en,
         {"✓ Vào Flow: mẫu 1/4, Flow mở trong tab hiện tại (", "✓ Dự án: Nút Dự án mới mẫu 2/2: ",
          "✓ Ô prompt: mẫu 2/3 ('Generate a video with text…').",
          "✓ Nút Tạo: mẫu 3/3 (đang tắt vì ô prompt trống; không bấm).", "✓ Cài đặt: mẫu 3/3, đã mở hộp cài đặt.",
          "✓ Số đầu ra: đã chọn '1', ô chọn hiện '1'.",
          "✓ Tỷ lệ khung hình: đã chọn 'Landscape (16:9)', ô chọn hiện 'Landscape (16:9)'."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::TempWorkDir work("doctor-ok");
        sim::FlowSim flow_sim(c.cfg);
        fs::create_directories("uc_profiles/Varrow");
        const auto f = doctor_against(flow_sim);
        EXPECT_EQ(f.status, 0) << f.out << f.err;
        for (const char* name : PAGE_CHECKS) EXPECT_TRUE(has(f.out, std::string("✓ ") + name + ": ")) << name << "\n" << f.out;
        for (const char* name : {"ffmpeg", "Profile"}) EXPECT_TRUE(has(f.out, std::string("✓ ") + name + ": ")) << f.out;
#if DOCTOR_FINDS_CHROME
        EXPECT_TRUE(has(f.out, "✓ Chrome: ")) << f.out;
        EXPECT_TRUE(has(f.out, "✓ chromedriver: ")) << f.out;
#endif
        EXPECT_FALSE(has(f.out, "✗")) << f.out;
        EXPECT_FALSE(has(f.out, "–")) << f.out;
        EXPECT_TRUE(has(f.out, "Mô tả trang Flow: bản dựng sẵn.\n")) << f.out;
        for (const auto& line : c.lines) EXPECT_TRUE(has(f.out, line)) << line << "\n" << f.out;
        EXPECT_EQ(artifact_files(), 0u);

        const auto st = flow_sim.state();
        EXPECT_TRUE(st.submissions.empty());
        EXPECT_TRUE(st.refused.empty());
        ASSERT_EQ(st.projects.size(), 1u);  // one empty project
        // The run's settings, picked as the run picks them, each dialog closed with Escape.
        EXPECT_EQ(st.projects[0].settings.at("outputs"), "1");
        EXPECT_EQ(st.projects[0].settings.at("aspect"), c.cfg.lang == "en" ? "Landscape (16:9)" : "Khổ ngang (16:9)");
        EXPECT_GE(st.settings_opened, 3);
        EXPECT_EQ(st.escapes, st.settings_opened);
        EXPECT_EQ(st.changelog_closed_by.size(), 1u);
    }
}

// The newer page, found at the same --flow-url: its own steps (no entry
// link, a radio pane, a model menu), each setting made from an account that
// last used x2, 9:16, Ingredients and Quality and read back, nothing sent;
// a setting that does not take fails its line.
TEST(DoctorProcess, TheNewerPageIsRecognisedAndItsSettingsReadBack) {
    struct Case {
        const char* what;
        std::string stuck;
        std::vector<std::string> lines;
        int status;
        bool restyled = false;
    };
    const Case cases[] = {
        {"healthy", "",
         {"✓ Vào Flow: trang này không có liên kết vào; Flow mở ở http://127.0.0.1:",
          "Trang Flow: Flow trên flow.google.com.", "✓ Loại: đã chọn 'Video' và đọc lại.",
          "✓ Chế độ: đã chọn 'Khung hình' và đọc lại.", "✓ Tỷ lệ khung hình: đã chọn '16:9' và đọc lại.",
          "✓ Số đầu ra: đã chọn 'x1' và đọc lại.",
          "✓ Mô hình: đã chọn 'Veo 3.1 - Fast', nút mô hình hiện 'Veo 3.1 - Fast'."},
         0},
        {"outputs do not take", "outputs",
         {"✗ Số đầu ra: Cài đặt 'x1' của 'Số đầu ra' không được nhận (đọc lại vẫn khác)."}, 1},
        // Another realisation of the same public page, in English, with the
        // built-in description only.
        {"restyled", "",
         {"Trang Flow: Flow trên flow.google.com.", "✓ Ô prompt: mẫu 3/", "✓ Nút Tạo: mẫu 3/",
          "✓ Cài đặt: mẫu 3/", "✓ Tỷ lệ khung hình: đã chọn '16:9' và đọc lại.",
          "✓ Mô hình: đã chọn 'Veo 3.1 - Fast', nút mô hình hiện 'Veo 3.1 - Fast'."},
         0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::TempWorkDir work("doctor-newer");
        sim::SimConfig cfg;
        cfg.page = sim::Page::Newer;
        cfg.newer.stuck_setting = c.stuck;
        if (c.restyled) {
            cfg.lang = "en";
            cfg.newer.restyled = true;
        }
        sim::FlowSim flow_sim(cfg);
        flow_sim.set_account_settings("a1", {"Video", "Ingredients", "9:16", 2, "8s", "Veo 3.1 - Quality"});
        fs::create_directories("uc_profiles/Varrow");
        const auto f = doctor_against(flow_sim);
        EXPECT_EQ(f.status, c.status) << f.out << f.err;
        for (const auto& line : c.lines) EXPECT_TRUE(has(f.out, line)) << line << "\n" << f.out;
        const auto st = flow_sim.state();
        EXPECT_TRUE(st.submissions.empty());
        const auto& acc = st.accounts.at("a1");
        ASSERT_TRUE(acc.newer);
        if (c.status == 0) {
            EXPECT_EQ(acc.newer->settings, (sim::NewerSettings{"Video", "Frames", "16:9", 1, "8s", "Veo 3.1 - Fast"}));
        }
    }
}

TEST(DoctorProcess, ModelAndAspectAreTheOnesTheRunWouldPick) {
    testkit::TempWorkDir work("doctor-model");
    sim::FlowSim flow_sim;
    fs::create_directories("uc_profiles/Studio");
    const auto f = doctor_against(flow_sim, {"--profile", "Studio", "--model", "Veo 2 - Fast", "--aspect",
                                             "Khổ dọc (9:16)"});
    EXPECT_EQ(f.status, 0) << f.out << f.err;
    EXPECT_TRUE(has(f.out, "profile Studio")) << f.out;
    const auto st = flow_sim.state();
    ASSERT_EQ(st.projects.size(), 1u);
    EXPECT_EQ(st.projects[0].settings.at("model"), "Veo 2 - Fast");
    EXPECT_EQ(st.projects[0].settings.at("aspect"), "Khổ dọc (9:16)");
    EXPECT_TRUE(st.submissions.empty());
}

// A broken site fails at its line, skips what depends on it, goes on with
// what does not, saves the page and exits 1.
TEST(DoctorProcess, BrokenSitesFailAtTheirLine) {
    struct Case {
        const char* what;
        sim::SimConfig cfg;
        const char* failed;
        std::vector<const char*> skipped;
        std::vector<const char*> passed;
        bool blocked = false;  // the profile's account is blocked before the check
        const char* says = "";  // part of the output that tells what to do
    };
    sim::SimConfig no_settings;
    no_settings.has_settings_button = false;
    sim::SimConfig no_create;
    no_create.create_button_kind = sim::ButtonKind::None;
    sim::SimConfig signed_out;
    signed_out.require_login = true;
    sim::SimConfig limited;
    limited.block_after = 1;
    // As Flow does: the about page shows, the app sends a signed-out profile
    // to Google's sign-in. Today's pages otherwise.
    sim::SimConfig signed_out_at_entry;
    signed_out_at_entry.sign_in_at_entry = true;
    sim::SimConfig not_taken;
    not_taken.setting_not_taken = "outputs";
    const std::vector<const char*> after_sign_in = {"Vào Flow", "Popup changelog", "Dự án", "Ô prompt", "Nút Tạo",
                                                    "Cài đặt", "Số đầu ra", "Tỷ lệ khung hình", "Mô hình"};
    const Case cases[] = {
        {"no settings button", no_settings, "Cài đặt", {"Số đầu ra", "Tỷ lệ khung hình", "Mô hình"},
         {"Dự án", "Ô prompt", "Nút Tạo"}, false,
         "✗ Cài đặt: Nút Cài đặt: không mẫu nào khớp (3 mẫu của vai trò 'settings_button'). Trang Flow có thể đã đổi"},
        {"no Create button", no_create, "Nút Tạo", {}, {"Ô prompt", "Cài đặt", "Số đầu ra", "Mô hình"}, false,
         "✗ Nút Tạo: không mẫu nào khớp (3 mẫu của vai trò 'create'). Trang Flow có thể đã đổi"},
        {"signed out", signed_out, "Đăng nhập", after_sign_in, {"Mở Chrome", "Profile"}, false,
         "Chạy 'clipmill-cli login --again --profile Varrow' để đăng nhập lại."},
        {"signed out, sent to sign in by the entry", signed_out_at_entry, "Đăng nhập", after_sign_in,
         {"Mở Chrome", "Mô tả trang"}, false,
         "✗ Đăng nhập: vào Flow thì bị chuyển sang trang đăng nhập (http://127.0.0.1:"},
        {"account blocked for unusual traffic", limited, "Đăng nhập", after_sign_in, {"Mở Chrome"}, true,
         "lưu lượng truy cập bất thường"},
        {"a setting that does not take", not_taken, "Số đầu ra", {}, {"Cài đặt", "Tỷ lệ khung hình", "Mô hình"},
         false, "✗ Số đầu ra: đã chọn '1' nhưng ô chọn vẫn hiện '2': cài đặt không nhận."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::TempWorkDir work("doctor-broken");
        sim::FlowSim flow_sim(c.cfg);
        fs::create_directories("uc_profiles/Varrow");
        if (c.blocked) {
            // An account that was fine and has since been blocked: a first
            // check gives the profile its account, then that account is
            // pushed over Flow's limit.
            ASSERT_EQ(doctor_against(flow_sim).status, 0);
            ASSERT_EQ(flow_sim.state().accounts.count("a1"), 1u);
            httplib::Client http("127.0.0.1", flow_sim.port());
            const httplib::Headers as_a1 = {{"Cookie", "flowsim_account=a1"}};
            const auto made = http.Post("/sim/api/projects", as_a1, "{}", "application/json");
            ASSERT_TRUE(made);
            const std::string pid = nlohmann::json::parse(made->body)["id"];
            const std::string submit = "/sim/api/projects/" + pid + "/submit";
            for (int i = 0; i < 2; ++i) {
                ASSERT_TRUE(http.Post(submit.c_str(), as_a1, R"({"prompt":"x"})", "application/json"));
            }
            ASSERT_TRUE(flow_sim.state().accounts.at("a1").blocked);
        }
        const std::size_t submitted_before = flow_sim.state().submissions.size();
        const auto f = doctor_against(flow_sim);
        EXPECT_EQ(f.status, 1) << f.out << f.err;
        EXPECT_TRUE(has(f.out, std::string("✗ ") + c.failed + ": ")) << f.out;
        for (const char* s : c.skipped) {
            EXPECT_TRUE(has(f.out, std::string("– ") + s + ": bỏ qua vì")) << s << "\n" << f.out;
        }
        for (const char* p : c.passed) EXPECT_TRUE(has(f.out, std::string("✓ ") + p + ": ")) << p << "\n" << f.out;
        // Exactly one failure, and the page of it saved (headless or not).
        EXPECT_EQ(f.out.find("✗ "), f.out.rfind("✗ ")) << f.out;
        EXPECT_TRUE(has(f.out, "[Varrow] ĐÃ LƯU ARTIFACTS: ")) << f.out;
        EXPECT_TRUE(has(f.out, "_site-check.json")) << f.out;
        EXPECT_GE(artifact_files(), 3u);
        EXPECT_EQ(flow_sim.state().submissions.size(), submitted_before);
        EXPECT_TRUE(has(f.out, c.says)) << c.says << "\n" << f.out;
        // What each role's candidates match on the failing page, for a report.
        const auto check = site_check_file();
        ASSERT_TRUE(check.is_object() && check.contains("roles")) << check.dump();
        EXPECT_EQ(check["roles"]["create"]["counts"].size(), 3u);
    }
}

// Sets an environment variable of this process (and so of the children it
// starts) for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

#if DOCTOR_FINDS_CHROME

// No Chrome, or no driver for it: the browser is never started.
TEST(DoctorProcess, ChromeOrDriverMissingStopsBeforeTheBrowser) {
    testkit::TempWorkDir work("doctor-chrome");
    sim::FlowSim flow_sim;
    fs::create_directories("uc_profiles/Varrow");
    {
        ScopedEnv chrome("CLIPMILL_CHROME", (work.path() / "no-chrome-here").string());
        const auto f = doctor_against(flow_sim);
        EXPECT_EQ(f.status, 1) << f.out << f.err;
        EXPECT_TRUE(has(f.out, "✗ Chrome: Không tìm thấy Google Chrome.")) << f.out;
        EXPECT_TRUE(has(f.out, "– chromedriver: bỏ qua vì 'Chrome' chưa đạt.")) << f.out;
        EXPECT_TRUE(has(f.out, "– Mở Chrome: bỏ qua vì 'Chrome' chưa đạt.")) << f.out;
        EXPECT_TRUE(has(f.out, "✓ ffmpeg: ")) << f.out;
    }
    {
        // A chromedriver of another version first on the search path, and the
        // driver index out of reach: nothing matches Chrome.
        fs::create_directories("bin");
        std::ofstream("bin/chromedriver") << "#!/bin/sh\necho 'ChromeDriver 1.0.0.0 (stand-in)'\n";
        fs::permissions("bin/chromedriver", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        ScopedEnv path_env("PATH", (work.path() / "bin").string() + ":" + (path ? path : "/usr/bin"));
        ScopedEnv index("CLIPMILL_DRIVER_INDEX_URL", "http://127.0.0.1:1/index.json");
        const auto f = doctor_against(flow_sim);
        EXPECT_EQ(f.status, 1) << f.out << f.err;
        EXPECT_TRUE(has(f.out, "✓ Chrome: ")) << f.out;
        EXPECT_TRUE(has(f.out, "✗ chromedriver: Không tải được chromedriver cho Chrome ")) << f.out;
        EXPECT_TRUE(has(f.out, "– Mở Chrome: bỏ qua vì 'chromedriver' chưa đạt.")) << f.out;
    }
    EXPECT_EQ(flow_sim.state().about_loads, 0);
}

#endif

// A check that failed on Chrome's or the system's own words gets what to do
// under its line; one that says what to do itself gets nothing more.
TEST(DoctorChecks, ARawErrorIsFollowedByWhatToDo) {
    std::ostringstream out;
    CheckList checks(out);
    checks.run("Vào Flow", {}, []() -> CheckList::Outcome {
        throw std::runtime_error("unknown error: net::ERR_CONNECTION_REFUSED");
    });
    checks.run("Profile", {}, [] { return CheckList::Outcome{false, "chưa có uc_profiles/Varrow."}; });
    EXPECT_EQ(out.str(),
              "✗ Vào Flow: unknown error: net::ERR_CONNECTION_REFUSED\n"
              "  Kiểm tra kết nối mạng hoặc địa chỉ --flow-url.\n"
              "✗ Profile: chưa có uc_profiles/Varrow.\n");
}

TEST(DoctorProcess, MissingProfileStartsNoBrowserAndBadUsageExitsTwo) {
    testkit::TempWorkDir work("doctor-noprofile");
    sim::FlowSim flow_sim;
    const auto f = doctor_against(flow_sim);
    EXPECT_EQ(f.status, 1) << f.out << f.err;
    // The command line names the command to run, never a window's button.
    EXPECT_TRUE(has(f.out, "✗ Profile: chưa có uc_profiles/Varrow. Chạy 'clipmill-cli login --profile Varrow' để đăng "
                           "nhập một lần.\n"))
        << f.out;
    for (const char* name : PAGE_CHECKS) {
        EXPECT_TRUE(has(f.out, std::string("– ") + name + ": bỏ qua vì")) << name << "\n" << f.out;
    }
    EXPECT_FALSE(fs::exists("uc_profiles/Varrow"));  // Chrome was never started on it
    EXPECT_EQ(flow_sim.state().about_loads, 0);

    const auto bad = run_cli({"doctor", "prompts.txt"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "clipmill-cli: 'doctor' không nhận file (mô tả trang Flow thì đưa bằng --site FILE).\n"
                       "Xem: clipmill-cli --help\n");
    const auto help = run_cli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(has(help.out, "clipmill-cli doctor")) << help.out;
}

// Only merging needs ffmpeg: a missing or broken one is a warning ("–") and
// the exit status stays 0.
TEST(DoctorProcess, FfmpegIsAWarningOnly) {
    testkit::TempWorkDir work("doctor-ffmpeg");
    sim::FlowSim flow_sim;
    fs::create_directories("uc_profiles/Varrow");
    // An "ffmpeg" first on the search path that is none.
    fs::create_directories("bin");
    std::ofstream("bin/ffmpeg") << "#!/bin/sh\necho 'not the program you want'\n";
    fs::permissions("bin/ffmpeg", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    ScopedEnv path_env("PATH", (work.path() / "bin").string() + ":" + (path ? path : "/usr/bin"));
    const auto f = doctor_against(flow_sim);
    EXPECT_EQ(f.status, 0) << f.out << f.err;
    EXPECT_TRUE(has(line_of(f.out, "ffmpeg"), "– ffmpeg: ")) << f.out;
    EXPECT_TRUE(has(line_of(f.out, "ffmpeg"), "chỉ cần khi ghép video")) << f.out;
    EXPECT_FALSE(has(f.out, "✗")) << f.out;
    for (const char* name : PAGE_CHECKS) EXPECT_TRUE(has(f.out, std::string("✓ ") + name + ": ")) << name;
}

// Ctrl+C ends the check under way at once, as it ends a run: its browser is
// quit and the exit status is 130, long before the entry link's waits run out.
TEST(DoctorProcess, CtrlCEndsItAtOnceAndQuitsTheBrowser) {
    testkit::TempWorkDir work("doctor-stop");
    sim::SimConfig cfg;
    cfg.entry_link = false;  // the entry's waits would take half a minute
    sim::FlowSim flow_sim(cfg);
    fs::create_directories("uc_profiles/Varrow");
    const std::string profile = fs::absolute("uc_profiles/Varrow").string();

    std::vector<std::string> argv_s = {CLIPMILL_CLI_PATH, "doctor", "--headless", "--no-gpu", "--flow-url",
                                       flow_sim.base_url()};
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "cli.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "cli.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);

    // Once the about page has loaded, the entry's waits are under way.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (flow_sim.state().about_loads == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GT(flow_sim.state().about_loads, 0) << slurp("cli.out");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    const std::string out = slurp("cli.out");
    ASSERT_TRUE(WIFEXITED(st)) << out;
    EXPECT_EQ(WEXITSTATUS(st), 130) << out;
    EXPECT_LT(took, 8.0) << out;
    EXPECT_TRUE(has(out, "Đã dừng kiểm tra.")) << out;
    // The interrupted check reports nothing it met on the way down.
    EXPECT_FALSE(has(out, "✗")) << out;
    // No Chrome is left on the profile.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string cmdline = slurp(e.path() / "cmdline");
        EXPECT_FALSE(has(cmdline, "--user-data-dir=" + profile)) << e.path();
    }
}

// The description in force reaches doctor: a bad file stops it before a
// browser (exit 2), an XPath the browser cannot read fails its own line, and
// a role renamed away fails at its part with its name.
// A popup that covers the page but that the description does not know
// (Flow's next one-time notice, say) is named with the roles to fix, never
// passed as "no popup"; nothing is sent.
TEST(DoctorProcess, APopupTheDescriptionDoesNotKnowIsReportedWithItsRoles) {
    testkit::TempWorkDir work("doctor-cover");
    sim::SimConfig cfg;
    cfg.changelog = sim::Changelog::Known;
    sim::FlowSim flow_sim(cfg);
    fs::create_directories("uc_profiles/Varrow");
    std::ofstream("flow-site.json") << R"J({"roles": {"changelog_popup": ["//div[@role='dialog' and @data-kind='release-notes']"]}})J";
    const auto f = doctor_against(flow_sim);
    EXPECT_EQ(f.status, 1) << f.out << f.err;
    EXPECT_FALSE(has(f.out, "không có popup")) << f.out;
    EXPECT_TRUE(has(f.out, "✗ Popup changelog: một hộp thoại đang che trang ('")) << f.out;
    EXPECT_TRUE(has(f.out, "sửa vai trò 'changelog_popup' và 'changelog_close' trong flow-site.json.")) << f.out;
    EXPECT_EQ(flow_sim.state().submissions.size(), 0u);
}

TEST(DoctorProcess, ReadsTheDescriptionInForce) {
    testkit::TempWorkDir work("doctor-site");
    sim::FlowSim flow_sim;
    fs::create_directories("uc_profiles/Varrow");

    std::ofstream("broken.json") << R"J({"roles": {"create": [}})J";
    const auto bad = doctor_against(flow_sim, {"--site", "broken.json"});
    EXPECT_EQ(bad.status, 2) << bad.out << bad.err;
    EXPECT_TRUE(has(bad.err, "broken.json: JSON không hợp lệ ở dòng 1, cột 23.")) << bad.err;
    EXPECT_EQ(flow_sim.state().about_loads, 0);

    std::ofstream("flow-site.json") << R"J({"roles": {"create": ["//button[normalize-space()='Go'"]}})J";
    const auto uncompiled = doctor_against(flow_sim);
    EXPECT_EQ(uncompiled.status, 1) << uncompiled.out << uncompiled.err;
    EXPECT_TRUE(has(uncompiled.out, "Mô tả trang Flow: flow-site.json (1 vai trò thay thế).")) << uncompiled.out;
    EXPECT_TRUE(has(uncompiled.out, "✗ Mô tả trang: XPath không hợp lệ; lô sẽ không chạy:\n  flow-site.json: vai trò "
                                    "'create', mẫu 1: XPath không hợp lệ (//button[normalize-space()='Go')"))
        << uncompiled.out;
    EXPECT_TRUE(has(uncompiled.out, "– Đăng nhập: bỏ qua vì 'Mô tả trang' chưa đạt.")) << uncompiled.out;

    std::ofstream("flow-site.json") << R"J({"roles": {"create": ["//button[normalize-space()='Generate']"]}})J";
    const auto renamed = doctor_against(flow_sim);
    EXPECT_EQ(renamed.status, 1) << renamed.out << renamed.err;
    EXPECT_TRUE(has(renamed.out, "✗ Nút Tạo: không mẫu nào khớp (1 mẫu của vai trò 'create').")) << renamed.out;
    EXPECT_TRUE(has(renamed.out, "✓ Ô prompt: mẫu 1/3")) << renamed.out;
    EXPECT_EQ(flow_sim.state().submissions.size(), 0u);
}

}  // namespace
