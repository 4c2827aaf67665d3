// Flow's page in a file, seen from the command line: `site --print` writes
// the built-in description byte for byte, a bad file stops a command with
// exit status 2, and against the simulator's reskinned page the same
// program stops a batch under the built-in description without paying more
// than the card-less rule allows, then, with a flow-site.json written for
// that page (the one beside this test) and nothing rebuilt in between,
// passes doctor and makes every video of the same batch.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "flow_sim/flow_sim.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace clipmill;

namespace {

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

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

TEST(SiteCommand, PrintsTheBuiltInDescriptionAndTellsWhichIsInForce) {
    testkit::TempWorkDir work("site-command");
    const auto printed = run_cli({"site", "--print"});
    EXPECT_EQ(printed.status, 0) << printed.err;
    EXPECT_TRUE(printed.out == slurp(CLIPMILL_SITE_RESOURCE)) << "not byte for byte";
    EXPECT_TRUE(printed.err.empty()) << printed.err;

    EXPECT_EQ(run_cli({"site"}).out, "Mô tả trang Flow: bản dựng sẵn.\n");

    // The printed description is itself a file the program takes.
    std::ofstream("flow-site.json", std::ios::binary) << printed.out;
    EXPECT_EQ(run_cli({"site"}).out, "Mô tả trang Flow: flow-site.json (30 vai trò thay thế).\n");

    std::ofstream("mine.json") << R"J({"roles": {"creat": ["//button"]}, "addresses": {"about": "about"}})J";
    const auto bad = run_cli({"site", "--site", "mine.json"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err,
              "mine.json: addresses.about: phải là một đường dẫn bắt đầu bằng '/'.\n"
              "mine.json: vai trò 'creat': không có vai trò này (xem README, \"Flow's page in a file\").\n");

    // A bad file stops a run before anything is read or started.
    fs::create_directories("uc_profiles/Varrow");
    std::ofstream("p.txt") << "a prompt\n";
    const auto run = run_cli({"run", "p.txt", "--site", "mine.json", "--flow-url", "http://127.0.0.1:9"});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(has(run.err, "mine.json: vai trò 'creat'")) << run.err;
    EXPECT_FALSE(fs::exists("logs/runs"));

    EXPECT_EQ(run_cli({"site", "--print", "--flow-url", "http://127.0.0.1:9"}).status, 2);
    EXPECT_EQ(run_cli({"merge", "--site", "mine.json"}).status, 2);
}

TEST(Reskin, BuiltInStopsWithoutPayingAndTheFileWrittenForThePageFitsIt) {
    testkit::TempWorkDir work("reskin");
    sim::SimConfig cfg;
    cfg.reskinned = true;
    cfg.generation_ms = 500;
    sim::FlowSim flow_sim(cfg);
    fs::create_directories("uc_profiles/Varrow");
    std::ofstream("p.txt") << "a lighthouse at dawn\na fox in the snow\nrain on a tin roof\n";
    const std::vector<std::string> run_args = {"run", "p.txt", "--headless", "--no-gpu", "--flow-url",
                                               flow_sim.base_url()};

    // Today's description on the redesigned page: the account stops at the
    // first part it cannot find (the settings button, made before the
    // prompt is typed), and nothing is paid for.
    const auto stopped = run_cli(run_args);
    EXPECT_EQ(stopped.status, 1) << stopped.out << stopped.err;
    EXPECT_TRUE(has(stopped.out, "[Varrow] Mô tả trang Flow: bản dựng sẵn.")) << stopped.out;
    EXPECT_TRUE(has(stopped.out, "[Varrow] Không thấy nút cài đặt trên trang. Dừng tài khoản này; chưa bấm 'Tạo'."))
        << stopped.out;
    EXPECT_LE(flow_sim.state().submissions.size(), 4u);  // what the card-less rule allows an account
    EXPECT_TRUE(flow_sim.state().submissions.empty());
    EXPECT_FALSE(fs::exists("Downloads/Prompt1.mp4"));

    // The description written for the redesign, in the working folder.
    std::ofstream("flow-site.json", std::ios::binary) << slurp(CLIPMILL_RESKIN_SITE);
    const auto doctor = run_cli({"doctor", "--headless", "--no-gpu", "--flow-url", flow_sim.base_url()});
    EXPECT_EQ(doctor.status, 0) << doctor.out << doctor.err;
    EXPECT_TRUE(has(doctor.out, "Mô tả trang Flow: flow-site.json (13 vai trò thay thế).")) << doctor.out;
    EXPECT_TRUE(has(doctor.out, "✓ Nút Tạo: mẫu 1/2")) << doctor.out;
    EXPECT_TRUE(has(doctor.out, "✓ Ô prompt: mẫu 1/1")) << doctor.out;
    EXPECT_FALSE(has(doctor.out, "✗")) << doctor.out;

    const auto made = run_cli(run_args);
    EXPECT_EQ(made.status, 0) << made.out << made.err;
    EXPECT_TRUE(has(made.out, "[Varrow] Mô tả trang Flow: flow-site.json (13 vai trò thay thế).")) << made.out;
    for (const auto& [file, prompt] : {std::pair{"Downloads/Prompt1.mp4", "a lighthouse at dawn"},
                                       std::pair{"Downloads/Prompt2.mp4", "a fox in the snow"},
                                       std::pair{"Downloads/Prompt3.mp4", "rain on a tin roof"}}) {
        EXPECT_TRUE(slurp(file) == flow_sim.video_bytes_for_prompt(prompt).value_or("?")) << file;
    }
    EXPECT_EQ(flow_sim.state().submissions.size(), 3u);
}

}  // namespace
