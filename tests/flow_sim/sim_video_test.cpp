// The simulator's video files: exact bytes, lengths, ranges and download faults.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <set>

#include "sim_test_util.hpp"

namespace clipmill::sim {
namespace {

using namespace clipmill::sim::testing;

// Submits prompts to a fresh project and returns their card records.
std::vector<json> submit_all(httplib::Client& cli, const std::vector<std::string>& prompts) {
    const std::string base = "/sim/api/projects/" + post_json(cli, "/sim/api/projects")["id"].get<std::string>();
    std::vector<json> cards;
    // Prompts go in one after the other, so cards[i] belongs to prompts[i]. A refused prompt makes
    // post_json throw and ends the test.
    for (const auto& p : prompts) cards.push_back(post_json(cli, base + "/submit", {{"prompt", p}}));
    return cards;
}

// The card must have a video_id: operator[] on a const json does not guard against a missing key.
std::string path_of(const json& card) { return "/videos/" + card["video_id"].get<std::string>() + ".mp4"; }

TEST(SimVideo, ClipsAreDistinctMp4Files) {
    ASSERT_GE(clip_count(), 4u);
    std::set<std::string> seen;
    for (std::size_t i = 0; i < clip_count(); ++i) {
        const std::string& clip = clip_bytes(i);
        EXPECT_GT(clip.size(), 1000u);
        EXPECT_LT(clip.size(), 200000u);
        // An MP4 file opens with a box: four bytes of size, then its type, so "ftyp" stands at
        // offset 4.
        EXPECT_EQ(clip.substr(4, 4), "ftyp") << i;
        seen.insert(clip);
    }
    // Equal clips would fall together in the set, so equal sizes mean that no two are alike.
    EXPECT_EQ(seen.size(), clip_count());
}

TEST(SimVideo, DownloadGivesTheExactBytesWithLength) {
    FlowSim sim;
    auto cli = client_for(sim);
    // [gone] is no marker for a missing file: the third video must arrive with 200 like the
    // others. The spaces around the second prompt serve the trimmed lookup below.
    const auto cards = submit_all(cli, {"first clip", "  second clip ", "third [gone]"});

    std::set<std::string> bodies;
    for (const auto& card : cards) {
        auto res = cli.Get(path_of(card).c_str());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), "video/mp4");
        EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(res->body.size()));
        EXPECT_EQ(res->body, sim.video_bytes_for(card["video_id"]));
        bodies.insert(res->body);
    }
    EXPECT_EQ(bodies.size(), 3u);  // successive videos differ
    EXPECT_EQ(sim.video_bytes_for_prompt("first clip"), sim.video_bytes_for("v1"));
    EXPECT_EQ(sim.video_bytes_for_prompt("second clip"), sim.video_bytes_for("v2"));  // matched trimmed
    // An unknown prompt gives no value at all, an unknown id an empty string.
    EXPECT_FALSE(sim.video_bytes_for_prompt("never sent").has_value());
    EXPECT_TRUE(sim.video_bytes_for("v77").empty());

    const auto st = sim.state();
    // One GET makes one request; reading the bytes through video_bytes_for is not counted.
    EXPECT_EQ(st.videos.at("v1").requests, 1);
    EXPECT_EQ(st.videos.at("v1").full_downloads, 1);
}

TEST(SimVideo, RangeRequestsServeAPartAndAreNoDownload) {
    FlowSim sim;
    auto cli = client_for(sim);
    const auto cards = submit_all(cli, {"ranged"});
    // Both ends of a byte range are included, so 10-109 is 100 bytes from offset 10, the same as
    // substr(10, 100).
    auto res = cli.Get(path_of(cards[0]).c_str(), {{"Range", "bytes=10-109"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 206);
    EXPECT_EQ(res->body, sim.video_bytes_for("v1").substr(10, 100));
    const auto v = sim.state().videos.at("v1");
    EXPECT_EQ(v.requests, 1);
    EXPECT_EQ(v.full_downloads, 0);
}

TEST(SimVideo, MarkersForMissingAndEmptyFiles) {
    FlowSim sim;
    auto cli = client_for(sim);
    const auto cards = submit_all(cli, {"gone [404]", "hollow [empty]", "no video [fail]"});

    auto missing = cli.Get(path_of(cards[0]).c_str());
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_TRUE(sim.video_bytes_for(cards[0]["video_id"]).empty());
    // A request answered with 404 is still counted.
    EXPECT_EQ(sim.state().videos.at(cards[0]["video_id"]).requests, 1);

    auto empty = cli.Get(path_of(cards[1]).c_str());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, 200);
    // The status says success, so only the length tells a client that there is nothing in the
    // file.
    EXPECT_EQ(empty->get_header_value("Content-Length"), "0");
    EXPECT_TRUE(empty->body.empty());

    // The prompt was sent, but a failed one has no video and is answered like a prompt never seen.
    EXPECT_FALSE(sim.video_bytes_for_prompt("no video [fail]").has_value());
    auto unknown = cli.Get("/videos/v999.mp4");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
}

TEST(SimVideo, CutConnectionEndsTheBodyEarly) {
    FlowSim sim;
    auto cli = client_for(sim);
    const auto cards = submit_all(cli, {"broken [cut]"});
    // Still the whole clip, although the download of a [cut] video stops halfway; it is what the
    // received half is compared with.
    const std::string whole = sim.video_bytes_for(cards[0]["video_id"]);
    ASSERT_FALSE(whole.empty());

    std::string got;
    // The receiver collects the pieces as they come, because a failed transfer returns no response
    // to read the body from.
    auto res = cli.Get(path_of(cards[0]).c_str(), [&](const char* data, size_t n) {
        got.append(data, n);
        return true;
    });
    EXPECT_FALSE(res);  // the client sees a transfer that broke off
    EXPECT_EQ(got, whole.substr(0, whole.size() / 2));
    EXPECT_EQ(sim.state().videos.at("v1").full_downloads, 0);
}

TEST(SimVideo, StalledBodyResumesAfterItsPause) {
    SimConfig cfg;
    // Far below the 10 s read timeout of client_for, so the client waits the pause out.
    cfg.stall_ms = 300;
    FlowSim sim(cfg);
    auto cli = client_for(sim);
    const auto cards = submit_all(cli, {"slow [stall]"});
    auto res = cli.Get(path_of(cards[0]).c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, sim.video_bytes_for("v1"));
    EXPECT_EQ(sim.state().videos.at("v1").full_downloads, 1);
}

// Bodies that arrive whole with a success status and are no video.
TEST(SimVideo, PageImageAndTruncatedMarkersServeWhatTheySay) {
    FlowSim sim;
    auto cli = client_for(sim);
    const auto cards = submit_all(cli, {"a [html] page", "an [image]", "a cut [truncated] clip"});
    const struct {
        const char* type;
        // Tells whether a received body is what the marker promises. rfind(text, 0) == 0 looks at
        // position 0 only, so it means "starts with". The entries stand in the order of the
        // prompts.
        std::function<bool(const std::string&)> holds;
    } want[] = {
        {"text/html; charset=utf-8", [](const std::string& b) { return b.rfind("<!DOCTYPE html>", 0) == 0; }},
        {"image/png", [](const std::string& b) { return b.rfind("\x89PNG\r\n\x1a\n", 0) == 0; }},
        {"video/mp4",
         [&](const std::string& b) {
             // The third prompt gets the third clip, index 2. Its body must be an exact prefix of
             // three fifths, rounded down: a clip of 1001 bytes would give 600.
             const std::string& clip = clip_bytes(2);
             return b.size() == clip.size() * 3 / 5 && clip.rfind(b, 0) == 0;
         }},
    };
    for (std::size_t i = 0; i < cards.size(); ++i) {
        auto res = cli.Get(path_of(cards[i]).c_str());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << i;
        EXPECT_EQ(res->get_header_value("Content-Type"), want[i].type) << i;
        EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(res->body.size())) << i;
        EXPECT_TRUE(want[i].holds(res->body)) << i;
        EXPECT_TRUE(sim.video_bytes_for(cards[i]["video_id"]).empty()) << "no video is served for " << i;
        // The body arrived whole, so it counts as a full download even though it is no video.
        EXPECT_EQ(sim.state().videos.at(cards[i]["video_id"]).full_downloads, 1) << i;
    }
}

TEST(SimVideo, StalledBodyTimesOutTheClientAndIsReleasedByStop) {
    auto sim = std::make_unique<FlowSim>();  // stall_ms 0: held until the server stops
    auto cli = client_for(*sim);
    const auto cards = submit_all(cli, {"held [stall]"});
    const std::string path = path_of(cards[0]);
    // The server sends this half and then holds the rest.
    const std::size_t half = sim->video_bytes_for("v1").size() / 2;

    httplib::Client impatient("127.0.0.1", sim->port());
    // The arguments are seconds and microseconds, so this client gives up after 300 ms without
    // data.
    impatient.set_read_timeout(0, 300000);
    std::string got;
    auto res = impatient.Get(path.c_str(), [&](const char* d, size_t n) {
        got.append(d, n);
        return true;
    });
    EXPECT_FALSE(res);
    EXPECT_EQ(got.size(), half);

    // A patient client still waits when the simulator goes away; stop() must not hang on it.
    auto pending = std::async(std::launch::async, [port = sim->port(), path] {
        // The thread has its own copies of port and path and never touches sim, which the main
        // thread is stopping meanwhile.
        httplib::Client patient("127.0.0.1", port);
        // Longer than the 20 s allowed below, so the client's own timeout cannot pass for a
        // release by stop().
        patient.set_read_timeout(60, 0);
        return static_cast<bool>(patient.Get(path.c_str()));
    });
    // Gives the request time to reach the held half before the server is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    sim->stop();
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The connection ended before the body was complete, so the client must report a failure.
    EXPECT_FALSE(pending.get());
    // Destroying a simulator that has already been stopped must work too.
    sim.reset();
}

}  // namespace
}  // namespace clipmill::sim
