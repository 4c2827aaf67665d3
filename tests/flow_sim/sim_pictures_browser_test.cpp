// The newer Flow page's frames and ingredients in real Chromium through
// WebDriver: uploads through each slot's hidden file input (the way a
// program sends a file without the system chooser), Create held while one
// goes up, pictures that stay for the next prompt and are recorded by their
// sha256, the refusals and their toasts, the terms notice and the crop
// dialog, the mode switch, and the clip a start frame makes, checked by
// decoding it with ffmpeg.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "core/sha256.hpp"
#include "sim_browser_util.hpp"
#include "support/temp_dir.hpp"

namespace clipmill::sim {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using webdriver::By;
namespace fs = std::filesystem;

// ---- pictures and clips, made and read with the real ffmpeg -------------------

// A picture of one colour; its format follows the extension of `name`.
fs::path make_picture(const fs::path& dir, const std::string& name, const std::string& colour,
                      const std::string& size = "64x64") {
    // Throws instead of using ASSERT, because gtest's fatal assertions only work in functions that
    // return void. The exception ends the calling test, with ffmpeg's own message in it.
    const fs::path p = dir / name;
    const auto r = proc::run_capture("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                "color=c=" + colour + ":s=" + size, "-frames:v", "1", p.string()});
    if (r.exit_code != 0 || !fs::exists(p)) throw std::runtime_error("ffmpeg made no " + name + ": " + r.err);
    return p;
}

// A PNG of noise, so that it does not compress below its pixel count.
fs::path make_noise_png(const fs::path& dir, const std::string& name, const std::string& size) {
    const fs::path p = dir / name;
    // Only the brightness is random; 128 is the neutral value of both colour channels, so this is
    // grey noise. Noise hardly compresses, which makes the file size predictable: 200x200 is 40000
    // pixels, enough to pass a limit of 30000 bytes.
    const auto r = proc::run_capture("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                "nullsrc=s=" + size + ",geq=random(1)*255:128:128", "-frames:v", "1",
                                                p.string()});
    if (r.exit_code != 0 || !fs::exists(p)) throw std::runtime_error("ffmpeg made no " + name + ": " + r.err);
    return p;
}

fs::path write_file(const fs::path& p, const std::string& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, and the
    // file is complete when the path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The fallback text can equal no real digest, so an unreadable file shows up as a plain mismatch.
std::string sha_of(const fs::path& p) { return sha256_of_file(p).value_or("<unreadable>"); }

// The colour of a clip's first (or last) frame, averaged down to one pixel.
std::array<int, 3> frame_colour(const fs::path& clip, bool last) {
    std::vector<std::string> args = {"-v", "error"};
    // -sseof is an input option and has to come before -i. It starts reading 0.2 seconds before
    // the end, so "last" means the first frame found in that closing stretch.
    if (last) args.insert(args.end(), {"-sseof", "-0.2"});
    args.insert(args.end(), {"-i", clip.string(), "-frames:v", "1", "-vf", "scale=1:1", "-f", "rawvideo",
                             "-pix_fmt", "rgb24", "-"});
    const auto r = proc::run_capture("ffmpeg", args);
    // One pixel in rgb24 is exactly three bytes; any other length means that no frame came out.
    // The -1 values then fail the comparisons in this file, because each wanted colour has a
    // channel of 255, far beyond the tolerance.
    if (r.exit_code != 0 || r.out.size() != 3) return {-1, -1, -1};
    // char may be signed, in which case a full channel would read as -1 instead of 255; the cast
    // prevents that.
    return {static_cast<unsigned char>(r.out[0]), static_cast<unsigned char>(r.out[1]),
            static_cast<unsigned char>(r.out[2])};
}

bool close_to(const std::array<int, 3>& got, const std::array<int, 3>& want) {
    for (int i = 0; i < 3; ++i) {
        // Lossy encoding and the conversion between colour formats shift the values a little, so
        // each channel may be off by up to 40. Red, with 255, 0, 0, still cannot be taken for
        // blue.
        if (std::abs(got[i] - want[i]) > 40) return false;
    }
    return true;
}

std::string describe(const std::array<int, 3>& c) {
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

// "WIDTHxHEIGHT" of the clip's video, as ffprobe reads it.
std::string video_size(const fs::path& clip) {
    // The result holds more than the size, for instance "h264,320,180,yuv420p". ffprobe prints the
    // fields in its own order, codec first, and not in the order they are asked for here.
    const auto r = proc::run_capture("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                 "stream=width,height,codec_name,pix_fmt", "-of", "csv=p=0",
                                                 clip.string()});
    // Cuts the line ending. With empty output find_last_not_of gives npos, and npos + 1 wraps to
    // 0, so the result is an empty string.
    return r.exit_code == 0 ? r.out.substr(0, r.out.find_last_not_of("\r\n") + 1) : "<ffprobe failed>";
}

// Compares whole files byte for byte. A match means that the simulator served one of its
// ready-made clips, a mismatch that the clip was made for this send.
bool is_builtin_clip(const std::string& bytes) {
    for (std::size_t i = 0; i < clip_count(); ++i) {
        if (bytes == clip_bytes(i)) return true;
    }
    return false;
}

// ---- the page ----------------------------------------------------------------------

struct Labels {
    // Filled by position in EN and VI below, so a new label must be added at the same place in all
    // three. The texts are used in XPath comparisons and have to match the page exactly.
    std::string frames, start, end, ingredients, add_ingredient, uploading, remove, upload, add_to_prompt;
};
const Labels EN = {"Frames", "Start frame", "End frame", "Ingredients", "Add ingredient",
                   "Uploading", "Remove", "Upload", "Add to prompt"};
const Labels VI = {"Khung hình", "Khung hình đầu", "Khung hình cuối", "Thành phần", "Thêm thành phần",
                   "Đang tải lên", "Xoá", "Tải lên", "Thêm vào câu lệnh"};

const std::string SUBMIT = "//div[contains(@class,'composer')]//button[contains(@class,'submit')]";
const std::string MENU = "//div[@role='menu'][contains(@class,'upload-menu')]";
// Tied to the open upload menu, so it finds nothing until a slot's add button has been clicked.
const std::string FILE_INPUT = MENU + "//div[@role='menuitem']//input[@type='file']";
const std::string UPLOAD_TOAST = "//div[@role='alert'][contains(@class,'upload-toast')]";

// The locators a program would write from the page's markup.
struct PicturePage {
    // Held by reference: the browser must outlive this object.
    webdriver::Browser& b;
    Labels t;

    std::string box() const { return "//div[@role='textbox'][@contenteditable='true']"; }
    std::string frames() const {
        return "//div[contains(@class,'composer')]//div[@role='group'][@aria-label='" + t.frames + "']";
    }
    std::string ingredients() const {
        return "//div[contains(@class,'composer')]//div[@role='group'][@aria-label='" + t.ingredients + "']";
    }
    // Finds a group anywhere in the composer by its label. It serves the ingredient slots, whose
    // labels are numbered by position, such as "Ingredient 1".
    std::string slot(const std::string& label) const {
        return "//div[contains(@class,'composer')]//div[@role='group'][@aria-label='" + label + "']";
    }
    std::string start() const { return frames() + "/div[@role='group'][@aria-label='" + t.start + "']"; }
    std::string end() const { return frames() + "/div[@role='group'][@aria-label='" + t.end + "']"; }
    // This button is there only while the slot is empty, and the thumbnail of the next helper only
    // once it is filled, so the tests use the two to read a slot's state.
    std::string add_button(const std::string& slot_xp) const { return slot_xp + "/button[@aria-haspopup='menu']"; }
    std::string thumb(const std::string& slot_xp) const { return slot_xp + "/img"; }
    std::string add_ingredient() const {
        return ingredients() + "/button[@aria-haspopup='menu'][@aria-label='" + t.add_ingredient + "']";
    }

    // Opens the menu with `opener` and hands the file to its input, as
    // chromedriver does for a hidden file input.
    void choose_file(const std::string& opener, const fs::path& file) {
        click(b, opener);
        // Waits for the input to be present, not visible, since it is hidden for good. Typing a
        // path into a file input is how WebDriver chooses a file, so no system dialog opens.
        b.send_keys(webdriver::wait_present(b, By::xpath(FILE_INPUT), WAIT), file.string());
    }
    void upload_into(const std::string& slot_xp, const fs::path& file) { choose_file(add_button(slot_xp), file); }
    // Waits for the slot's thumbnail and gives its alt text ("<none>" when none came).
    std::string filled_name(const std::string& slot_xp) {
        std::string alt = "<none>";
        eventually([&] {
            const auto imgs = b.find_all(By::xpath(thumb(slot_xp)));
            if (imgs.empty()) return false;
            alt = b.attribute(imgs.front(), "alt").value_or("<no alt>");
            return true;
        });
        return alt;
    }
    bool submit_enabled() { return b.is_enabled(b.find(By::xpath(SUBMIT))); }
    void type(const std::string& text) { b.send_keys(webdriver::wait_present(b, By::xpath(box()), WAIT), text); }
};

SimConfig newer_config(const std::string& lang) {
    SimConfig cfg;
    cfg.page = Page::Newer;
    cfg.lang = lang;
    cfg.generation_ms = 400;
    cfg.toast_ms = 20000;  // a toast stays until something else removes it
    return cfg;
}

// One output per send keeps the tiles and the checks short.
void one_output(FlowSim& sim, const std::string& aspect = "16:9") {
    // Replaces all of the account's settings: whatever is not set here returns to the defaults of
    // NewerSettings. The clip test relies on this also working while a project page is open.
    NewerSettings s;
    s.outputs = 1;
    s.aspect = aspect;
    sim.set_account_settings("a1", s);  // the first browser profile's account
}

std::vector<NewerSend> sends_of(const FlowSim& sim) {
    // Works on a copy of the state and gives an empty list while the account or its newer-page
    // data does not exist yet, so it can be polled before the first send.
    const auto st = sim.state();
    const auto it = st.accounts.find("a1");
    if (it == st.accounts.end() || !it->second.newer) return {};
    return it->second.newer->sends;
}

// Holds every upload that reached the server, refused ones included, each with its result. Files
// cancelled in a dialog in the browser are not in it.
std::vector<NewerUpload> uploads_of(const FlowSim& sim) {
    const auto st = sim.state();
    const auto it = st.accounts.find("a1");
    if (it == st.accounts.end() || !it->second.newer) return {};
    return it->second.newer->uploads;
}

TEST(SimPicturesBrowser, AnUploadFillsItsSlotHoldsCreateAndThePicturesStayForTheNextPrompts) {
    SimConfig cfg = newer_config("en");
    cfg.newer.upload_ms = 1500;  // long enough to see the upload on a busy machine
    FlowSim sim(cfg);
    one_output(sim);
    const auto root = testkit::make_temp_dir("flowsim-pictures-slots");
    // The name has letters outside ASCII, so it also checks that names come through the driver,
    // the page and the recorded send unchanged.
    const fs::path red = make_picture(root, "đỏ red.png", "red");
    const fs::path blue = make_picture(root, "blue.jpg", "blue");
    ProfileBrowser b(root / "A", root / "dl");
    PicturePage page{*b, EN};
    new_project(*b, sim, "New project");

    // A new account is in Frames mode: two empty slots beside the box.
    ASSERT_TRUE(present(*b, page.add_button(page.start()))) << b->page_source();
    EXPECT_TRUE(present(*b, page.add_button(page.end())));
    EXPECT_EQ(attr(*b, page.add_button(page.start()), "aria-label"), "Start frame");

    // The prompt comes first so that Create is enabled before the upload starts. If the box were
    // empty, the disabled button seen later could have that as its reason.
    page.type("a red fox");
    ASSERT_TRUE(eventually([&] { return page.submit_enabled(); }, 5s));

    // The menu of a slot holds the upload item and its hidden file input.
    click(*b, page.add_button(page.start()));
    EXPECT_EQ(text_at(*b, MENU + "/div[@role='menuitem'][.//i[.='upload']]/span"), "Upload");
    EXPECT_EQ(attr(*b, FILE_INPUT, "accept"), "image/png,image/jpeg,image/webp");
    b->press_escape();
    EXPECT_FALSE(present(*b, MENU)) << "Escape closes the menu";

    page.upload_into(page.start(), red);
    EXPECT_FALSE(present(*b, MENU)) << "the menu closes once a file is chosen";
    ASSERT_TRUE(eventually([&] {
        return present(*b, page.start() + "/div[@role='progressbar'][@aria-label='Uploading']");
    }, 5s));
    // Create is checked while the 1500 ms upload is still running, which is why the progress bar
    // is awaited first. A much shorter upload_ms could end before the browser gets to look.
    EXPECT_TRUE(eventually([&] { return !page.submit_enabled(); }, 2s)) << "Create waits for the upload";
    // Enter in the box is no way around it.
    page.type(ENTER);
    EXPECT_EQ(page.filled_name(page.start()), "đỏ red.png");
    // Looked at only after the thumbnail has appeared, so it covers the whole upload, including
    // the Enter pressed during it.
    EXPECT_TRUE(sends_of(sim).empty()) << "nothing was sent while the picture went up";
    EXPECT_TRUE(eventually([&] { return page.submit_enabled(); }, 5s));
    EXPECT_TRUE(present(*b, page.start() + "/button[@aria-label='Remove'][.//i[.='close']]"));
    EXPECT_FALSE(present(*b, page.add_button(page.start())));

    page.upload_into(page.end(), blue);
    EXPECT_EQ(page.filled_name(page.end()), "blue.jpg");
    ASSERT_TRUE(eventually([&] { return page.submit_enabled(); }, 5s));

    // Slot, file name and digest of each picture, start before end. The digest is taken from the
    // file on disk, so equality also proves that the bytes arrived unchanged.
    const std::vector<NewerPicture> both = {{"start", "đỏ red.png", sha_of(red)}, {"end", "blue.jpg", sha_of(blue)}};
    click(*b, SUBMIT);
    ASSERT_TRUE(eventually([&] { return sends_of(sim).size() == 1; }));
    EXPECT_EQ(sends_of(sim)[0].pictures, both);
    EXPECT_EQ(sends_of(sim)[0].mode, "Frames");
    EXPECT_EQ(sends_of(sim)[0].price, 20) << "a send with pictures costs what a text send costs";

    // Still there after the send: the next prompt carries them again.
    EXPECT_EQ(page.filled_name(page.start()), "đỏ red.png");
    EXPECT_EQ(page.filled_name(page.end()), "blue.jpg");
    page.type("a blue whale" + ENTER);
    ASSERT_TRUE(eventually([&] { return sends_of(sim).size() == 2; }));
    EXPECT_EQ(sends_of(sim)[1].pictures, both);

    // Removed: gone at once and from the next send.
    click(*b, page.end() + "/button[@aria-label='Remove']");
    EXPECT_TRUE(present(*b, page.add_button(page.end())));
    EXPECT_FALSE(present(*b, page.thumb(page.end())));
    page.type("a green hill" + ENTER);
    ASSERT_TRUE(eventually([&] { return sends_of(sim).size() == 3; }));
    // Taking the end picture out touches only later sends; the two earlier ones are already
    // recorded with both.
    EXPECT_EQ(sends_of(sim)[2].pictures, (std::vector<NewerPicture>{both[0]}));

    // A reload shows the slots as they were left.
    b->navigate(b->current_url());
    EXPECT_EQ(page.filled_name(page.start()), "đỏ red.png");
    EXPECT_TRUE(present(*b, page.add_button(page.end())));

    // The project's earlier uploads are offered by name; a click attaches
    // one without uploading it again.
    click(*b, page.add_button(page.end()));
    const std::string listed = MENU + "/div[@role='menuitemradio']/span";
    std::vector<std::string> names;
    for (const auto& e : b->find_all(By::xpath(listed))) names.push_back(b->text(e));
    // Uploads belong to the project and not to a slot: blue.jpg is still offered after it was
    // removed, and each file is listed once although it went out with several sends.
    EXPECT_EQ(names, (std::vector<std::string>{"đỏ red.png", "blue.jpg"}));
    click(*b, MENU + "/div[@role='menuitemradio'][span='blue.jpg']");
    EXPECT_EQ(page.filled_name(page.end()), "blue.jpg");
    // Still two after picking blue.jpg from the list, so it was attached from what the server
    // already holds.
    EXPECT_EQ(uploads_of(sim).size(), 2u);
    // An end frame alone goes too.
    click(*b, page.start() + "/button[@aria-label='Remove']");
    EXPECT_TRUE(present(*b, page.add_button(page.start())));
    page.type("a grey sky" + ENTER);
    ASSERT_TRUE(eventually([&] { return sends_of(sim).size() == 4; }));
    EXPECT_EQ(sends_of(sim)[3].pictures, (std::vector<NewerPicture>{both[1]}));
}

TEST(SimPicturesBrowser, RefusedUploadsLeaveTheSlotEmptyWithTheirToastAndPlannedFailuresPassLater) {
    const auto root = testkit::make_temp_dir("flowsim-pictures-refusals");
    // Named .png but holding plain text. It must be refused for its content, since the name alone
    // would let it pass.
    const fs::path text_as_png = write_file(root / "notes.png", "these are notes, not a picture\n");
    const fs::path gif = make_picture(root, "anim.gif", "white");
    const fs::path big = make_noise_png(root, "big.png", "200x200");
    const fs::path banned = make_picture(root, "banned.png", "green");
    const fs::path flaky = make_picture(root, "flaky.webp", "yellow");
    // The size case only means something if the noise picture really exceeds the limit set below,
    // so that is checked first.
    ASSERT_GT(fs::file_size(big), 30000u);

    SimConfig cfg = newer_config("vi");
    cfg.newer.upload_ms = 800;
    // The toast expected for this case still says 10 MB: its text is fixed and does not follow the
    // configured limit.
    cfg.newer.upload_max_bytes = 30000;  // the noise picture is larger, the others far below
    cfg.newer.upload_policy_refused = {sha_of(banned)};
    // Keyed by digest, like the policy list, so the file name plays no part. The count is used up
    // by attempts: the two flaky cases in the table fail, and the upload after the loop succeeds.
    cfg.newer.upload_fail_times = {{sha_of(flaky), 2}};
    FlowSim sim(cfg);
    one_output(sim);
    ProfileBrowser b(root / "A", root / "dl");
    PicturePage page{*b, VI};
    new_project(*b, sim, "Dự án mới");
    page.type("một con cáo");

    struct Case {
        fs::path file;
        std::string toast;
        std::string result;
    };
    const std::vector<Case> cases = {
        {text_as_png, "Không hỗ trợ loại tệp này.", "type"},  // named .png, not a picture
        {gif, "Không hỗ trợ loại tệp này.", "type"},           // a picture, of a kind not taken
        {big, "Tệp quá lớn (tối đa 10 MB).", "size"},
        {banned, "Hình ảnh này vi phạm chính sách của chúng tôi.", "policy"},
        {flaky, "Không tải lên được. Hãy thử lại.", "failed"},
        {flaky, "Không tải lên được. Hãy thử lại.", "failed"},
    };
    // Every case adds one recorded upload, refused or not, so case i waits for i + 1 records and
    // reads its own at index i. An extra upload inside the loop would shift all of them.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string what = c.file.filename().string() + " (#" + std::to_string(i + 1) + ")";
        page.upload_into(page.start(), c.file);
        // The first case has no earlier toast to lose. For the others the 800 ms upload leaves a
        // gap without a toast; as toasts last 20 seconds here, one that vanishes within 3 seconds
        // was removed by the new upload and did not run out.
        if (i > 0) {
            // The toast of the case before goes as this upload starts.
            EXPECT_TRUE(eventually([&] { return !present(*b, UPLOAD_TOAST); }, 3s)) << what;
        }
        ASSERT_TRUE(eventually([&] { return uploads_of(sim).size() == i + 1; })) << what;
        EXPECT_EQ(uploads_of(sim)[i].result, c.result) << what;
        EXPECT_TRUE(eventually([&] { return text_at(*b, UPLOAD_TOAST) == c.toast; }))
            << what << ": " << text_at(*b, UPLOAD_TOAST);
        // One toast at a time: a new refusal replaces the old message and does not stack on it.
        EXPECT_EQ(b->find_all(By::xpath(UPLOAD_TOAST)).size(), 1u) << what;
        EXPECT_TRUE(eventually([&] { return present(*b, page.add_button(page.start())); }, 5s))
            << what << ": the slot is empty again";
        EXPECT_FALSE(present(*b, page.thumb(page.start()))) << what;
        // A refusal must also release Create, which was held during the upload. This needs the
        // prompt typed before the loop.
        EXPECT_TRUE(eventually([&] { return page.submit_enabled(); }, 5s)) << what;
    }
    // The third upload of the flaky picture goes through and clears the toast.
    page.upload_into(page.start(), flaky);
    EXPECT_EQ(page.filled_name(page.start()), "flaky.webp");
    EXPECT_FALSE(present(*b, UPLOAD_TOAST));

    std::vector<std::string> results;
    for (const auto& u : uploads_of(sim)) results.push_back(u.result);
    EXPECT_EQ(results, (std::vector<std::string>{"type", "type", "size", "policy", "failed", "failed", "ok"}));

    // Nothing refused is offered again; the accepted one is.
    click(*b, page.add_button(page.end()));
    std::vector<std::string> names;
    for (const auto& e : b->find_all(By::xpath(MENU + "/div[@role='menuitemradio']/span"))) names.push_back(b->text(e));
    // Six refused uploads and one accepted were recorded, but only the accepted one can be reused.
    EXPECT_EQ(names, (std::vector<std::string>{"flaky.webp"}));
    b->press_escape();

    // A toast also goes when Create is pressed.
    page.upload_into(page.end(), banned);
    ASSERT_TRUE(eventually([&] { return present(*b, UPLOAD_TOAST); }));
    ASSERT_TRUE(eventually([&] { return page.submit_enabled(); }, 5s));
    click(*b, SUBMIT);
    // Far below the toast's 20 seconds, so it is the click on Create that removes it.
    EXPECT_TRUE(eventually([&] { return !present(*b, UPLOAD_TOAST); }, 3s));
    ASSERT_TRUE(eventually([&] { return sends_of(sim).size() == 1; }));
    // The end slot was refused, so the send carries the start picture alone and is not held back
    // by the failed upload.
    EXPECT_EQ(sends_of(sim)[0].pictures,
              (std::vector<NewerPicture>{{"start", "flaky.webp", sha_of(flaky)}}));
}

TEST(SimPicturesBrowser, TheTermsNoticeAndTheCropDialogCanDropTheFileOrLetItThrough) {
    SimConfig cfg = newer_config("en");
    cfg.newer.upload_terms = true;
    cfg.newer.crop_dialog = true;
    cfg.newer.upload_ms = 200;
    FlowSim sim(cfg);
    one_output(sim);
    const auto root = testkit::make_temp_dir("flowsim-pictures-terms");
    const fs::path red = make_picture(root, "red.png", "red");
    ProfileBrowser b(root / "A", root / "dl");
    PicturePage page{*b, EN};
    new_project(*b, sim, "New project");
    const std::string terms = "//div[@role='dialog'][@aria-modal='true'][contains(@class,'upload-terms')]";
    const std::string crop = "//div[@role='dialog'][contains(@class,'crop-dialog')][@aria-label='Crop image']";

    // Cancel on the terms: the file is dropped before the crop.
    page.upload_into(page.start(), red);
    click(*b, terms + "/button[.='Cancel']");
    EXPECT_FALSE(present(*b, terms));
    // The terms come before the crop dialog, so cancelling them must not lead on to the second
    // one.
    EXPECT_FALSE(present(*b, crop));
    EXPECT_TRUE(present(*b, page.add_button(page.start())));

    // Agreed, then the crop dialog; its Cancel drops the file.
    page.upload_into(page.start(), red);
    click(*b, terms + "/button[.='I agree']");
    click(*b, crop + "/button[.='Cancel']");
    EXPECT_FALSE(present(*b, crop));
    EXPECT_TRUE(present(*b, page.add_button(page.start())));
    // More than twice the upload time of 200 ms. An upload wrongly started by one of the cancelled
    // choices would have been recorded by now.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(uploads_of(sim).empty()) << "a cancelled file never reaches the server";
    // The agreement is kept on the server even though the file it was given for was then dropped
    // in the crop dialog.
    EXPECT_TRUE(sim.state().accounts.at("a1").newer->upload_terms_agreed);

    // Agreed once is agreed for the account, after a reload too: straight to the crop.
    b->navigate(b->current_url());
    page.upload_into(page.start(), red);
    click(*b, crop + "/button[.='Crop and save']");
    EXPECT_FALSE(present(*b, terms));
    EXPECT_EQ(page.filled_name(page.start()), "red.png");
    ASSERT_EQ(uploads_of(sim).size(), 1u);
    EXPECT_EQ(uploads_of(sim)[0].sha256, sha_of(red)) << "the crop leaves the bytes as they were";
}

TEST(SimPicturesBrowser, EachModeKeepsItsPicturesAndASendCarriesOnlyThoseOfTheModeInForce) {
    SimConfig cfg = newer_config("en");
    cfg.newer.upload_ms = 200;
    FlowSim sim(cfg);
    one_output(sim);
    const auto root = testkit::make_temp_dir("flowsim-pictures-modes");
    const fs::path red = make_picture(root, "red.png", "red");
    const fs::path blue = make_picture(root, "blue.png", "blue");
    const fs::path green = make_picture(root, "green.webp", "green");
    ProfileBrowser b(root / "A", root / "dl");
    PicturePage page{*b, EN};
    new_project(*b, sim, "New project");
    // Goes through the settings dialog as a user would, found by its icon. Escape closes the
    // dialog again, so that it does not cover the slots used next.
    auto choose_mode = [&](const std::string& mode) {
        click(*b, "//button[.//i[.='tune']]");
        click(*b, "//div[@role='dialog']//div[@role='radiogroup'][@aria-label='Mode']//*[@role='radio'][.='" + mode +
                      "']");
        b->press_escape();
    };

    page.upload_into(page.start(), red);
    EXPECT_EQ(page.filled_name(page.start()), "red.png");

    choose_mode("Ingredients");
    ASSERT_TRUE(eventually([&] { return present(*b, page.add_ingredient()); }, 5s));
    EXPECT_FALSE(present(*b, page.frames())) << "the frames are hidden in Ingredients mode";
    page.choose_file(page.add_ingredient(), blue);
    // Ingredient slots are named by their present position, counted from 1, so a name does not
    // stay with a picture.
    EXPECT_EQ(page.filled_name(page.slot("Ingredient 1")), "blue.png");
    // Picked from the list: checked, then "Add to prompt".
    click(*b, page.add_ingredient());
    // red.png went up as a start frame and can be picked as an ingredient: both modes share the
    // project's uploads. Here the list has checkboxes, and nothing is attached until the button is
    // pressed, whereas in a frame slot one click attaches.
    click(*b, MENU + "/div[@role='menuitemcheckbox'][span='red.png']");
    EXPECT_EQ(attr(*b, MENU + "/div[@role='menuitemcheckbox'][span='red.png']", "aria-checked"), "true");
    EXPECT_FALSE(present(*b, page.slot("Ingredient 2"))) << "a checked item waits for Add to prompt";
    click(*b, MENU + "/button[.='Add to prompt']");
    EXPECT_EQ(page.filled_name(page.slot("Ingredient 2")), "red.png");
    page.choose_file(page.add_ingredient(), green);
    EXPECT_EQ(page.filled_name(page.slot("Ingredient 3")), "green.webp");
    EXPECT_FALSE(present(*b, page.add_ingredient())) << "three is the most";

    page.type("a still life" + ENTER);
    ASSERT_TRUE(eventually([&] { return sends_of(sim).size() == 1; }));
    // The order is that of the slots, and all three carry the same slot name, "ingredient",
    // without a number.
    const std::vector<NewerPicture> ingredients = {{"ingredient", "blue.png", sha_of(blue)},
                                                   {"ingredient", "red.png", sha_of(red)},
                                                   {"ingredient", "green.webp", sha_of(green)}};
    EXPECT_EQ(sends_of(sim)[0].mode, "Ingredients");
    EXPECT_EQ(sends_of(sim)[0].pictures, ingredients);
    EXPECT_FALSE(sends_of(sim)[0].clip_from_pictures) << "ingredients give the text clip";

    // Removing the middle one renumbers the rest and brings the add button back.
    click(*b, page.slot("Ingredient 2") + "/button[@aria-label='Remove']");
    // green.webp was third and moves up to second place, and with two left there is room for
    // another.
    EXPECT_EQ(page.filled_name(page.slot("Ingredient 2")), "green.webp");
    EXPECT_TRUE(present(*b, page.add_ingredient()));

    choose_mode("Frames");
    ASSERT_TRUE(eventually([&] { return present(*b, page.frames()); }, 5s));
    EXPECT_FALSE(present(*b, page.ingredients()));
    // The start frame was not lost while the Ingredients mode was in use, and the send below
    // carries it without the two remaining ingredients.
    EXPECT_EQ(page.filled_name(page.start()), "red.png");
    page.type("a red door" + ENTER);
    ASSERT_TRUE(eventually([&] { return sends_of(sim).size() == 2; }));
    EXPECT_EQ(sends_of(sim)[1].mode, "Frames");
    EXPECT_EQ(sends_of(sim)[1].pictures, (std::vector<NewerPicture>{{"start", "red.png", sha_of(red)}}));

    // An image shows no pictures and sends none.
    click(*b, "//button[.//i[.='tune']]");
    click(*b, "//div[@role='dialog']//div[@role='radiogroup'][@aria-label='Type']//*[@role='radio'][.='Image']");
    b->press_escape();
    ASSERT_TRUE(eventually([&] { return !present(*b, page.frames()); }, 5s));
    page.type("a red poster" + ENTER);
    ASSERT_TRUE(eventually([&] { return sends_of(sim).size() == 3; }));
    // The start frame was still attached when the type changed to Image, so this checks that the
    // send leaves it out and not that the slot was empty.
    EXPECT_TRUE(sends_of(sim)[2].pictures.empty());
}

TEST(SimPicturesBrowser, AStartFramesClipBeginsWithItUnlessTheModelOrTheMarkerIgnoresIt) {
    SimConfig cfg = newer_config("en");
    cfg.newer.upload_ms = 100;
    FlowSim sim(cfg);
    one_output(sim);
    const auto root = testkit::make_temp_dir("flowsim-pictures-clip");
    // Neither picture has the clip's 16:9 shape, so the colour checks also show that it fills the
    // frame. With black bars the 4:3 red would cover 240 of 320 columns, and the average would
    // drop to about 191, 64 away from 255 and outside the tolerance of 40.
    const fs::path red = make_picture(root, "red.png", "red", "640x480");
    const fs::path blue = make_picture(root, "blue.png", "blue", "48x48");
    ProfileBrowser b(root / "A", root / "dl");
    PicturePage page{*b, EN};
    new_project(*b, sim, "New project");
    page.upload_into(page.start(), red);
    EXPECT_EQ(page.filled_name(page.start()), "red.png");
    page.upload_into(page.end(), blue);
    EXPECT_EQ(page.filled_name(page.end()), "blue.png");

    // Sends a prompt and saves its video as the tile's download gives it.
    int n = 0;
    // Returns the recorded send and the saved file; an empty path means that no send was recorded
    // or that it has no video. Callers assert on the path before they use the rest.
    auto send_and_fetch = [&](const std::string& prompt) -> std::pair<NewerSend, fs::path> {
        page.type(prompt + ENTER);
        // `n` counts the sends of this test, so each call waits for its own. A prompt sent outside
        // this lambda would throw the count off.
        const std::size_t want = static_cast<std::size_t>(++n);
        if (!eventually([&] { return sends_of(sim).size() == want; })) return {{}, {}};
        const NewerSend s = sends_of(sim).back();
        if (s.video_ids.empty()) return {s, {}};
        const std::string vid = s.video_ids[0];
        std::string body;
        // The file is served only once the generation is over, so anything but 200 means try
        // again. After a timeout the body stays empty and the comparison below fails.
        eventually([&] {
            // Fetched with the cookies of the page, because media are given only to the account
            // that owns them.
            auto res = fetch_with_page_cookies(*b, sim, "/media/" + vid + ".mp4");
            if (!res || res->status != 200) return false;
            body = res->body;
            return true;
        });
        EXPECT_EQ(body, sim.video_bytes_for(vid)) << "the tile's download and /videos/ serve the same bytes";
        return {s, write_file(root / (vid + ".mp4"), body)};
    };

    const auto [framed, framed_file] = send_and_fetch("a sunrise");
    ASSERT_FALSE(framed_file.empty());
    EXPECT_TRUE(framed.clip_from_pictures);
    EXPECT_FALSE(is_builtin_clip(read_file(framed_file)));
    EXPECT_EQ(video_size(framed_file), "h264,320,180,yuv420p");
    EXPECT_TRUE(close_to(frame_colour(framed_file, false), {255, 0, 0})) << describe(frame_colour(framed_file, false));
    // The end picture decides the closing frame, so a clip that merely held the start picture
    // throughout would fail here.
    EXPECT_TRUE(close_to(frame_colour(framed_file, true), {0, 0, 255})) << describe(frame_colour(framed_file, true));

    // "[dropframe]": the pictures are recorded, the clip is the text's.
    const auto [dropped, dropped_file] = send_and_fetch("a sunrise [dropframe]");
    ASSERT_FALSE(dropped_file.empty());
    // The same pictures are recorded as for the framed clip. Only clip_from_pictures and the bytes
    // themselves tell that they were not used.
    EXPECT_EQ(dropped.pictures, framed.pictures);
    EXPECT_EQ(dropped.pictures.size(), 2u);
    EXPECT_FALSE(dropped.clip_from_pictures);
    EXPECT_TRUE(is_builtin_clip(read_file(dropped_file)));

    // A model that ignores frames: the same.
    auto c = sim.config();
    // This is the model in force after one_output, which names none and so leaves the default.
    // Naming another model here would change nothing for this send.
    c.newer.frames_ignored_models = {"Veo 3.1 - Fast"};
    sim.set_config(c);
    const auto [ignored, ignored_file] = send_and_fetch("a sunset");
    ASSERT_FALSE(ignored_file.empty());
    EXPECT_EQ(ignored.pictures, framed.pictures);
    EXPECT_FALSE(ignored.clip_from_pictures);
    EXPECT_TRUE(is_builtin_clip(read_file(ignored_file)));

    // Portrait, start frame only: 180x320, red from first to last.
    c.newer.frames_ignored_models.clear();
    sim.set_config(c);
    // Changes the aspect on the server while the page stays open, without a reload; the size
    // expected below shows that the next send follows it.
    one_output(sim, "9:16");
    click(*b, page.end() + "/button[@aria-label='Remove']");
    const auto [portrait, portrait_file] = send_and_fetch("a tower");
    ASSERT_FALSE(portrait_file.empty());
    EXPECT_TRUE(portrait.clip_from_pictures);
    EXPECT_EQ(video_size(portrait_file), "h264,180,320,yuv420p");
    EXPECT_TRUE(close_to(frame_colour(portrait_file, false), {255, 0, 0}));
    // With no end picture the start picture also closes the clip.
    EXPECT_TRUE(close_to(frame_colour(portrait_file, true), {255, 0, 0}));

    // Without ffmpeg the send still goes, with the text clip, and says so
    // (landscape: a start frame whose clip was not made before).
    one_output(sim, "16:9");
    // The path lies in the test's own directory, where no such program exists. The send must use a
    // combination not rendered yet: red with blue in landscape and red alone in portrait have been
    // made, red alone in landscape has not.
    c.newer.ffmpeg = (root / "no-such-ffmpeg").string();
    sim.set_config(c);
    const auto [bare, bare_file] = send_and_fetch("a tower at night");
    ASSERT_FALSE(bare_file.empty());
    // The start picture is still recorded, so a failed rendering costs only the picture clip and
    // not the send or its record.
    EXPECT_EQ(bare.pictures.size(), 1u);
    EXPECT_FALSE(bare.clip_from_pictures);
    EXPECT_TRUE(is_builtin_clip(read_file(bare_file)));
}

TEST(SimPicturesBrowser, TheRestyledPageOffersTheSameSlotsToLocatorsByVisibleTextAndIcon) {
    SimConfig cfg = newer_config("en");
    cfg.newer.restyled = true;
    cfg.newer.upload_ms = 800;
    FlowSim sim(cfg);
    one_output(sim);
    const auto root = testkit::make_temp_dir("flowsim-pictures-restyled");
    const fs::path red = make_picture(root, "red.png", "red");
    const fs::path blue = make_picture(root, "blue.png", "blue");
    const fs::path notes = write_file(root / "notes.png", "not a picture");
    ProfileBrowser b(root / "A", root / "dl");
    new_project(*b, sim, "New project");
    const std::string frames = "//div[contains(@class,'composer')]//div[contains(@class,'frames')]";
    // Matched by visible text, which is the short "Start" here; the aria-label "Start frame" used
    // by the other tests does not exist on this page. The match needs a button, so it finds the
    // slot only while it is empty.
    const std::string start = frames + "//button[.//span[.='Start']]";
    const std::string end = frames + "//button[.//span[.='End']]";
    auto choose = [&](const std::string& opener, const fs::path& file) {
        click(*b, opener);
        b->send_keys(webdriver::wait_present(*b, By::xpath(MENU + "//input[@type='file']"), WAIT), file.string());
    };

    ASSERT_TRUE(present(*b, start)) << b->page_source();
    EXPECT_TRUE(present(*b, end));
    // The buttons checked just before live inside this container, so an empty result here means
    // missing attributes and not a missing container.
    EXPECT_FALSE(present(*b, frames + "[@role or @aria-label]")) << "no role and no label on the container";
    EXPECT_FALSE(present(*b, frames + "//*[@role='group' or @aria-label]")) << "nor on the slots";
    click(*b, start);
    EXPECT_TRUE(present(*b, MENU + "/div[@role='menuitem'][.//span[contains(@class,'google-symbols')][.='upload']]"));
    b->press_escape();

    b->send_keys(webdriver::wait_present(*b, By::xpath("//div[@contenteditable='true']"), WAIT), "a red fox");
    choose(start, red);
    // The running upload shows only in a class name, with the slot's text still inside; this look
    // is not tied to a progressbar role.
    EXPECT_TRUE(eventually([&] {
        return present(*b, frames + "//*[contains(@class,'is-uploading')][.//span[.='Start']]");
    }, 5s));
    EXPECT_TRUE(eventually([&] { return !b->is_enabled(b->find(By::xpath(SUBMIT))); }, 2s));
    const std::string red_thumb = frames + "//img[@title='red.png']";
    ASSERT_TRUE(eventually([&] { return present(*b, red_thumb); }));
    EXPECT_EQ(attr(*b, red_thumb, "alt"), "<none>");
    EXPECT_FALSE(present(*b, start)) << "a filled slot is no button";

    // A refusal: the snackbar, and the slot offered again.
    choose(end, notes);
    // The toast has no alert role here, only an aria-live region, so UPLOAD_TOAST does not fit and
    // the message gets its own locator.
    const std::string snackbar = "//div[@aria-live='assertive'][contains(@class,'upload-toast')]";
    EXPECT_TRUE(eventually([&] { return text_at(*b, snackbar) == "This file type is not supported."; }))
        << text_at(*b, snackbar);
    EXPECT_TRUE(eventually([&] { return present(*b, end); }, 5s));

    choose(end, blue);
    ASSERT_TRUE(eventually([&] { return present(*b, frames + "//img[@title='blue.png']"); }));
    // Create is held until the end picture is up, so a click before this point could be lost.
    ASSERT_TRUE(eventually([&] { return b->is_enabled(b->find(By::xpath(SUBMIT))); }, 5s));
    click(*b, SUBMIT);
    ASSERT_TRUE(eventually([&] { return sends_of(sim).size() == 1; }));
    // The refused notes.png was tried in the end slot first and must leave no trace in what is
    // sent.
    EXPECT_EQ(sends_of(sim)[0].pictures, (std::vector<NewerPicture>{{"start", "red.png", sha_of(red)},
                                                                     {"end", "blue.png", sha_of(blue)}}));

    // Remove is the close icon beside the thumbnail.
    click(*b, red_thumb + "/following-sibling::button[.//span[contains(@class,'google-symbols')][.='close']]");
    EXPECT_TRUE(eventually([&] { return present(*b, start); }, 5s));

    // Ingredients: the add button by its visible text.
    click(*b, "//button[@aria-label='Settings trigger']");
    click(*b, "//div[@role='dialog']//*[@role='radio'][.='Ingredients']");
    b->press_escape();
    const std::string add = "//div[contains(@class,'composer')]//div[contains(@class,'ingredients')]"
                            "//button[.//span[.='Add ingredient']]";
    ASSERT_TRUE(eventually([&] { return present(*b, add); }, 5s));
    click(*b, add);
    // blue.png was uploaded as an end frame and is offered here again, so the restyled page shares
    // uploads between the modes as well.
    click(*b, MENU + "/div[@role='menuitemcheckbox'][span='blue.png']");
    click(*b, MENU + "/button[.='Add to prompt']");
    EXPECT_TRUE(eventually([&] {
        return present(*b, "//div[contains(@class,'ingredients')]//img[@title='blue.png']");
    }, 5s));
}

}  // namespace
}  // namespace clipmill::sim
