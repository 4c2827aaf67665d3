// What a batch reports as it runs and keeps afterwards: each prompt's states,
// the run record (every paid submission), the sidecars beside the videos, and
// an honest resume. Real headless Chromium against the Flow simulator.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "core/paths.hpp"
#include "core/sha256.hpp"
#include "flow_sim/flow_sim.hpp"
#include "run_test_host.hpp"
#include "runs/batch_run.hpp"
#include "runs/sidecar.hpp"
#include "support/temp_dir.hpp"

using namespace clipmill;
using runs::PromptState;
using testkit::find_line;
using testkit::site_of;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t npos = std::string::npos;

// Reads the run record of the current directory, one JSON object per line, in file order. It
// expects exactly one record file, so a test that runs two batches must clear logs/runs between
// them. A malformed line makes parse throw, which fails the calling test.
std::vector<nlohmann::json> read_record() {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(fs::path("logs") / "runs")) files.push_back(e.path());
    EXPECT_EQ(files.size(), 1u);
    std::vector<nlohmann::json> events;
    // The size check above is non-fatal, so this return keeps front() from being called on an
    // empty vector.
    if (files.empty()) return events;
    std::ifstream in(files.front());
    for (std::string line; std::getline(in, line);) events.push_back(nlohmann::json::parse(line));
    return events;
}

// Keeps the order of the record, so callers can index the result by when things happened. An event
// without an "event" key reads as an empty name and is left out.
std::vector<nlohmann::json> events_named(const std::vector<nlohmann::json>& all, const std::string& name) {
    std::vector<nlohmann::json> out;
    for (const auto& e : all)
        if (e.value("event", "") == name) out.push_back(e);
    return out;
}

}  // namespace

// Runs one batch in which two prompts succeed and three end badly in different ways, then checks
// the same outcome from five sides: the reported states, the record, the files on disk, the
// sidecars and the closing log line.
TEST(BatchRecord, StatesRecordAndSidecarsOfAMixedBatch) {
    testkit::TempWorkDir work("record-mixed");
    sim::SimConfig cfg;
    cfg.generation_ms = 700;
    sim::FlowSim flow_sim(cfg);
    testkit::RunTestHost host(site_of(flow_sim));
    // The cardless prompt waits this long on each of its three sends, so a short limit keeps the
    // test quick.
    host.timings_mut().card_appear = runs::Secs(1.5);
    // The bracketed words steer the simulator's answer to each prompt. A prompt's index is its
    // position here plus one, which the checks below rely on.
    const std::vector<std::string> texts = {"a good clip", "a [fail] clip", "a [never] ready clip", "a [nocard] clip",
                                            "another good clip"};
    host.list.replace_all(testkit::items_of(texts));
    runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());

    using S = PromptState;
    // Whole sequences are compared, so a repeated or extra state fails as surely as a missing one.
    EXPECT_EQ(host.states_of(1), (std::vector<S>{S::Submitting, S::Generating, S::Downloading, S::Done}));
    EXPECT_EQ(host.states_of(2), (std::vector<S>{S::Submitting, S::Generating, S::Failed}));
    // Never ready: paid and under way, so followed to the hard limit and left
    // (stopped, with its project in the record), never failed and sent again.
    EXPECT_EQ(host.states_of(3), (std::vector<S>{S::Submitting, S::Generating, S::Stopped}));
    // Three sends: after each of the first two the prompt goes back to Waiting, and the third ends
    // in Failed.
    EXPECT_EQ(host.states_of(4), (std::vector<S>{S::Submitting, S::Waiting, S::Submitting, S::Waiting, S::Submitting,
                                                 S::Failed}));
    EXPECT_EQ(host.states_of(5), host.states_of(1));
    std::map<int, runs::FailReason> reasons;
    for (const auto& st : host.statuses())
        if (st.state == S::Failed) reasons[st.index] = st.reason;
    // Comparing the whole map also proves that no other prompt failed, the never-ready one
    // included.
    EXPECT_EQ(reasons, (std::map<int, runs::FailReason>{{2, runs::FailReason::FailedCard},
                                                        {4, runs::FailReason::NoCard}}));

    // The record: every Create press that Flow took is one `submitted` line.
    const auto events = read_record();
    // Fatal, because front() and back() below need at least one event.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().value("event", ""), "run_started");
    EXPECT_EQ(events.front().value("profile", ""), "Varrow");
    EXPECT_EQ(events.front().value("aspect", ""), "Khổ ngang (16:9)");
    EXPECT_EQ(events.back().value("event", ""), "run_finished");
    const auto submitted = events_named(events, "submitted");
    // Checks the record against the simulator's own count: 1 + 1 + 1 + 3 + 1 = 7, the cardless
    // prompt counting three times.
    EXPECT_EQ(submitted.size(), flow_sim.state().submissions.size());
    // The default of -1 can't equal a real count, so a missing key fails the check.
    EXPECT_EQ(events.back().value("submissions", -1), static_cast<int>(submitted.size()));
    // Done and failed add up to four of the five prompts; the stopped one is in neither count.
    EXPECT_EQ(events.back().value("done", -1), 2);
    EXPECT_EQ(events.back().value("failed", -1), 2);
    for (const auto& e : events) EXPECT_TRUE(e.contains("t") && e["t"].is_string()) << e.dump();

    const auto downloaded = events_named(events, "downloaded");
    ASSERT_EQ(downloaded.size(), 2u);
    for (const auto& d : downloaded) {
        const fs::path file = u8path(d.value("file", ""));
        // The two fallbacks differ, so a missing hash and an unreadable file can't pass as equal.
        EXPECT_EQ(d.value("sha256", ""), sha256_of_file(file).value_or("?")) << file;
        EXPECT_EQ(d.value("bytes", -1), static_cast<long>(fs::file_size(file)));
    }
    // Two prompts fail, yet just one event of this name is expected.
    EXPECT_EQ(events_named(events, "gave_up").size(), 1u);
    const auto left = events_named(events, "unfetched");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].value("index", 0), 3);
    EXPECT_NE(left[0].value("project", "").find("/fx/flow/project/"), npos);
    EXPECT_EQ(events_named(events, "refused").size(), 3u) << "three card-less submissions";

    // Sidecars for exactly the videos made.
    for (int i = 1; i <= 5; ++i) {
        const std::string video = target_path_for_index(i);
        const auto side = runs::read_sidecar(video);
        // Prompts 2, 3 and 4 must have no sidecar at all; a leftover one fails here just as a
        // missing one does for 1 and 5.
        EXPECT_EQ(side.has_value(), i == 1 || i == 5) << i;
        if (!side) continue;
        EXPECT_EQ(side->prompt, texts[static_cast<std::size_t>(i - 1)]);
        EXPECT_EQ(side->index, i);
        EXPECT_EQ(side->aspect, "Khổ ngang (16:9)");
        EXPECT_EQ(side->sha256, sha256_of_file(u8path(video)).value_or("?"));
        EXPECT_EQ(side->bytes, static_cast<std::int64_t>(fs::file_size(u8path(video))));
        // rfind with position 0 tests for a prefix: the address must point at the local simulator,
        // whatever its port.
        EXPECT_EQ(side->media_url.rfind("http://127.0.0.1:", 0), 0u) << side->media_url;
        EXPECT_GT(side->generation_seconds, 0.0);
        EXPECT_FALSE(side->submitted_at.empty());
    }
    // Seven sends for five prompts, because of the two resends. The stopped prompt appears in none
    // of the first three numbers.
    EXPECT_EQ(host.log.lines().back(), "[Varrow] Kết quả: 2 xong, 2 lỗi, 0 bỏ qua, 7 lần gửi.");
}

// A line inserted before a made video: the file at that index belongs to
// another prompt now. It is kept, and the skip says so.
TEST(BatchRecord, ResumeTellsAVideoOfAnotherPrompt) {
    testkit::TempWorkDir work("record-resume");
    sim::SimConfig cfg;
    cfg.generation_ms = 400;
    sim::FlowSim flow_sim(cfg);
    {
        // The first run gets its own scope, so its host is gone before the second starts. The
        // simulator and the working folder carry over.
        testkit::RunTestHost host(site_of(flow_sim));
        host.list.replace_all(testkit::items_of({"the first", "the second"}));
        runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());
    }
    const std::string before = testkit::read_file(DOWNLOADS_DIR() / "Prompt2.mp4");
    // Leaves the second run's record as the only one, which read_record requires. The videos stay,
    // since the resume has to find them.
    fs::remove_all(fs::path("logs") / "runs");

    testkit::RunTestHost host(site_of(flow_sim));
    // The inserted line moves "the second" from index 2 to 3. Prompt2.mp4 still holds its video,
    // while index 2 now asks for something else.
    host.list.replace_all(testkit::items_of({"the first", "an inserted line", "the second"}));
    runs::bootstrap(host, testkit::headless_settings(), runs::default_driver_factory());

    const auto lines = host.log.lines();
    EXPECT_NE(find_line(lines, "[Varrow] BỎ QUA Prompt1 (đã có file)."), npos);
    EXPECT_NE(find_line(lines, "[Varrow] BỎ QUA Prompt2 (đã có file, nhưng của prompt khác)"), npos);
    // The skip is the only state reported, so the prompt never reached Submitting.
    EXPECT_EQ(host.states_of(2), std::vector<PromptState>{PromptState::SkippedOtherPrompt});
    EXPECT_EQ(testkit::read_file(DOWNLOADS_DIR() / "Prompt2.mp4"), before) << "nothing overwritten";
    const auto skipped = events_named(read_record(), "skipped");
    ASSERT_EQ(skipped.size(), 2u);
    EXPECT_EQ(skipped[1].value("reason", ""), "other_prompt");
    // The one video made is Prompt3: its index has no file, so it is sent even though the same
    // text was already made as Prompt2.
    EXPECT_EQ(lines.back(), "[Varrow] Kết quả: 1 xong, 0 lỗi, 2 bỏ qua, 1 lần gửi.");
}
