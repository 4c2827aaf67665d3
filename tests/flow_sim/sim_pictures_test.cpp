// The newer page's uploads and pictures over plain HTTP: the order of the
// upload checks, thumbnails kept to their account, what a send records of
// the slots it is given, and the new config fields' JSON.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sha256.hpp"
#include "sim_test_util.hpp"

namespace clipmill::sim {
namespace {

using namespace clipmill::sim::testing;

// Byte fixtures: the checks read the magic bytes only.
const std::string PNG_HEAD = std::string("\x89PNG\r\n\x1a\n", 8);
// The size counts the 8 signature bytes, so it must be at least 8: below that the unsigned
// subtraction wraps and std::string throws. The fill letter gives pictures of equal size different
// hashes, which the policy and failure lists tell apart.
std::string png(std::size_t size, char fill) { return PNG_HEAD + std::string(size - PNG_HEAD.size(), fill); }
// The four length bytes of the RIFF header are filler. The header takes 12 bytes, so webp(40)
// holds 28 of 'w', and a size under 12 would wrap.
std::string webp(std::size_t size) { return "RIFF" + std::string(4, '\x10') + "WEBP" + std::string(size - 12, 'w'); }
std::string jpeg(std::size_t size) { return std::string("\xff\xd8\xff\xe0", 4) + std::string(size - 4, 'j'); }
std::string gif(std::size_t size) { return "GIF89a" + std::string(size - 6, 'g'); }

// The cookie picks the account and goes out as a default header with each request, so two clients
// on one sim act as two accounts.
httplib::Client account_client(const FlowSim& sim, const std::string& account) {
    auto cli = client_for(sim);
    cli.set_default_headers({{"Cookie", "flowsim_account=" + account}});
    return cli;
}

std::string new_project(httplib::Client& cli) { return post_json(cli, "/api/projects").at("id").get<std::string>(); }

// A refused upload still answers 200 and comes back as JSON for result_of to read; only a lost
// connection or another status throws. The name goes into the query as it stands, so use names
// that need no URL escaping.
json upload(httplib::Client& cli, const std::string& project, const std::string& name, const std::string& bytes) {
    auto res = cli.Post(("/api/projects/" + project + "/uploads?name=" + name).c_str(), bytes,
                        "application/octet-stream");
    if (!res) throw std::runtime_error("upload failed");
    if (res->status != 200) throw std::runtime_error("upload answered " + std::to_string(res->status));
    return json::parse(res->body);
}

// The words match those in the sim's upload records, so one expected value serves for both the
// answer and the record.
std::string result_of(const json& answer) {
    return answer.contains("upload") ? "ok" : answer.value("refused", "<none>");
}

SimConfig pictures_config() {
    SimConfig c;
    c.page = Page::Newer;
    c.generation_ms = 100;
    c.newer.upload_ms = 0;
    // A low limit keeps the fixtures small: png(60) passes the size check and png(150) does not.
    c.newer.upload_max_bytes = 100;
    return c;
}

TEST(SimPictures, UploadsAreCheckedForTypeThenSizeThenPolicyThenPlannedFailures) {
    const std::string large_banned = png(150, 'a');
    const std::string small_banned = png(60, 'b');
    const std::string flaky = png(60, 'c');
    SimConfig cfg = pictures_config();
    // Both lists are keyed by the hash of the bytes, not by file name. Each picture here breaks
    // two rules at once, so the answer shows which check ran first.
    cfg.newer.upload_policy_refused = {sha256_hex(large_banned), sha256_hex(small_banned)};
    cfg.newer.upload_fail_times = {{sha256_hex(small_banned), 5}, {sha256_hex(flaky), 1}};
    FlowSim sim(cfg);
    auto cli = account_client(sim, "a1");
    const std::string project = new_project(cli);

    struct Case {
        std::string name, bytes, result;
    };
    // The order of the rows matters: flaky has one planned failure, which its first upload spends,
    // so the same bytes pass the second time.
    const std::vector<Case> cases = {
        {"big.gif", gif(500), "type"},           // a kind not taken, before its size
        {"notes.png", "plain text", "type"},     // the name does not make it a picture
        {"big.png", large_banned, "size"},       // too large, before the policy
        {"banned.png", small_banned, "policy"},  // refused by policy, before the planned failures
        {"banned.png", small_banned, "policy"},
        {"flaky.png", flaky, "failed"},
        {"flaky.png", flaky, "ok"},
        {"a.webp", webp(40), "ok"},
        {"a.jpg", jpeg(40), "ok"},
    };
    for (const auto& c : cases) {
        const json answer = upload(cli, project, c.name, c.bytes);
        EXPECT_EQ(result_of(answer), c.result) << c.name << ": " << answer.dump();
        if (c.result != "ok") {
            EXPECT_FALSE(answer.value("toast", "").empty()) << c.name;
        }
    }
    const auto uploads = sim.state().accounts.at("a1").newer->uploads;
    // Refused attempts are recorded too, in the order sent. This has to be an ASSERT, since the
    // loop below indexes both lists with the same i.
    ASSERT_EQ(uploads.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(uploads[i].result, cases[i].result) << i;
        EXPECT_EQ(uploads[i].sha256, sha256_hex(cases[i].bytes)) << i;
        EXPECT_EQ(uploads[i].size, static_cast<long long>(cases[i].bytes.size())) << i;
        // A record has an upload id exactly when the upload was accepted.
        EXPECT_EQ(uploads[i].upload_id.empty(), cases[i].result != "ok") << i;
    }

    // Policy refusals do not use up the planned failures: once the policy
    // lets the picture pass, its five failures are still to come.
    cfg.newer.upload_policy_refused.clear();
    sim.set_config(cfg);
    EXPECT_EQ(result_of(upload(cli, project, "banned.png", small_banned)), "failed");

    // Gif is taken once it is among the kinds.
    cfg.newer.upload_types.push_back("gif");
    // The limit has to rise as well: at 100 bytes the 500-byte gif would now pass the type check
    // and be refused for its size.
    cfg.newer.upload_max_bytes = 10 * 1024 * 1024;
    sim.set_config(cfg);
    EXPECT_EQ(result_of(upload(cli, project, "big.gif", gif(500))), "ok");
}

TEST(SimPictures, ThumbnailsAndSlotsBelongToTheirAccountAndProject) {
    FlowSim sim(pictures_config());
    auto a1 = account_client(sim, "a1");
    auto a2 = account_client(sim, "a2");
    // Two projects in one account and one in another let the project rule and the account rule be
    // checked separately.
    const std::string p1 = new_project(a1);
    const std::string p1b = new_project(a1);
    const std::string p2 = new_project(a2);
    const std::string red = png(50, 'r');
    const std::string own = upload(a1, p1, "red.png", red).at("upload").at("id").get<std::string>();
    const std::string other_project = upload(a1, p1b, "x.png", png(50, 'x')).at("upload").at("id");
    const std::string other_account = upload(a2, p2, "y.png", png(50, 'y')).at("upload").at("id");

    EXPECT_EQ(get_body(a1, "/api/uploads/" + own), red);
    get_body(a2, "/api/uploads/" + own, 404);

    // A send keeps only slots that hold uploads of its own project.
    auto send = [&](const json& composer) {
        // The settings decide the mode, so the body carries only the prompt and slots. The lambda
        // returns a copy of the newest record, which stays valid when later sends grow the list.
        post_json(a1, "/api/projects/" + p1 + "/submit", {{"prompt", "a fox"}, {"composer", composer}});
        return sim.state().accounts.at("a1").newer->sends.back();
    };
    // One send covers three outcomes: start is dropped for its project, end is kept, and the
    // second ingredient is dropped for its account. The kept ingredient is still not recorded,
    // because Frames mode sends only the frames.
    const NewerSend s = send({{"start", other_project}, {"end", own}, {"ingredients", {own, other_account}}});
    EXPECT_EQ(s.mode, "Frames");
    EXPECT_EQ(s.pictures, (std::vector<NewerPicture>{{"end", "red.png", sha256_hex(red)}}));
    EXPECT_FALSE(s.clip_from_pictures) << "an end frame alone gives the text clip";

    // The slots it was given are the project's slots now, as a reload shows them.
    const json boot = boot_of(get_body(a1, "/project/" + p1));
    const json slots = boot.at("pictures").at("composer");
    // A dropped single slot becomes null, while a dropped ingredient leaves the list without a
    // gap, so two ids given become one.
    EXPECT_TRUE(slots.at("start").is_null());
    EXPECT_EQ(slots.at("end").at("name"), "red.png");
    ASSERT_EQ(slots.at("ingredients").size(), 1u);
    EXPECT_EQ(slots.at("ingredients")[0].at("id"), own);
    EXPECT_EQ(boot.at("pictures").at("uploads").size(), 1u) << "only this project's uploads are listed";

    // Ingredients mode carries the ingredients only; an image carries nothing.
    post_json(a1, "/api/settings", {{"key", "mode"}, {"value", "Ingredients"}});
    // The start frame is valid but left out in this mode. The same upload given twice is recorded
    // twice, so duplicates are not merged.
    const NewerSend ing = send({{"start", own}, {"ingredients", {own, own}}});
    EXPECT_EQ(ing.mode, "Ingredients");
    EXPECT_EQ(ing.pictures, (std::vector<NewerPicture>{{"ingredient", "red.png", sha256_hex(red)},
                                                        {"ingredient", "red.png", sha256_hex(red)}}));
    post_json(a1, "/api/settings", {{"key", "type"}, {"value", "Image"}});
    // The mode is still Ingredients here, so the empty list comes from the Image type alone.
    EXPECT_TRUE(send({{"start", own}, {"ingredients", {own}}}).pictures.empty());

    const json st = json::parse(get_body(a1, "/sim/state"));
    const json sends = st.at("accounts").at("a1").at("newer").at("sends");
    EXPECT_EQ(sends[0].at("pictures")[0].at("slot"), "end");
    EXPECT_EQ(sends[0].at("pictures")[0].at("sha256"), sha256_hex(red));
    EXPECT_EQ(sends[1].at("mode"), "Ingredients");
    EXPECT_EQ(sends[0].at("clip_from_pictures"), false);
    // Uploads are listed for the whole account: red.png from p1 and x.png from p1b, but not the
    // other account's y.png.
    EXPECT_EQ(st.at("accounts").at("a1").at("newer").at("uploads").size(), 2u);
}

TEST(SimPictures, TheUploadFieldsTravelThroughTheConfigJson) {
    FlowSim sim;
    auto cli = client_for(sim);
    // In these initialisers a list of key and value pairs becomes an object and a list of plain
    // strings an array, hence the doubled braces around the single cd34 entry.
    const json in = {{"newer",
                      {{"upload_terms", true},
                       {"crop_dialog", true},
                       {"upload_ms", 50},
                       {"upload_types", {"png", "gif"}},
                       {"upload_max_bytes", 12345},
                       {"upload_policy_refused", {"ab12"}},
                       {"upload_fail_times", {{"cd34", 2}}},
                       {"frames_ignored_models", {"Veo 3.1 - Lite"}},
                       {"ffmpeg", "my-ffmpeg"}}}};
    post_json(cli, "/sim/config", in);
    const NewerConfig n = sim.config().newer;
    EXPECT_TRUE(n.upload_terms);
    EXPECT_TRUE(n.crop_dialog);
    EXPECT_EQ(n.upload_ms, 50);
    EXPECT_EQ(n.upload_types, (std::vector<std::string>{"png", "gif"}));
    EXPECT_EQ(n.upload_max_bytes, 12345);
    EXPECT_EQ(n.upload_policy_refused, (std::vector<std::string>{"ab12"}));
    EXPECT_EQ(n.upload_fail_times, (std::map<std::string, int>{{"cd34", 2}}));
    EXPECT_EQ(n.frames_ignored_models, (std::vector<std::string>{"Veo 3.1 - Lite"}));
    EXPECT_EQ(n.ffmpeg, "my-ffmpeg");
    const json out = json::parse(get_body(cli, "/sim/config")).at("newer");
    // Only the keys that were sent are compared, so the config may report further fields without
    // breaking this.
    for (const auto& [key, value] : in.at("newer").items()) EXPECT_EQ(out.at(key), value) << key;

    auto res = cli.Post("/sim/config", R"({"newer": {"upload_types": ["bmp"]}})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    // The refused post changes nothing: the kinds set earlier are still in force.
    EXPECT_EQ(sim.config().newer.upload_types, (std::vector<std::string>{"png", "gif"}));
}

}  // namespace
}  // namespace clipmill::sim
