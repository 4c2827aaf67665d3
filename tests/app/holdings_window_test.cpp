// The window asks the holdings: a row's "Tạo lại prompt này" waits while its
// prompt is in flight, a working folder another program holds refuses every
// run at once, and a video kept for another text is replaced only when the
// user says so.
#include <gtest/gtest.h>

#include <QPushButton>

#include "app_test_support.hpp"
#include "core/file_lock.hpp"
#include "core/paths.hpp"
#include "runs/holdings.hpp"
#include "runs/sidecar.hpp"

using namespace clipmill;
using namespace clipmill::apptest;

namespace {

QPushButton* regen_button(const app::UCLoginApp& a, int idx) {
    return button_with_text(row_of(a, idx), QString::fromUtf8("Tạo lại prompt này"));
}

bool logged(const app::UCLoginApp& a, const std::string& line) {
    return log_text(a).find(line + "\n") != std::string::npos;
}

}  // namespace

TEST(WindowHoldings, ARowWaitsWhileItsPromptIsInFlight) {
    AppFixture f;
    auto& a = *f.app;
    f.load_items(3);
    ASSERT_NE(regen_button(a, 2), nullptr);
    EXPECT_TRUE(regen_button(a, 2)->isEnabled());

    auto batch = a.holdings().begin(runs::Use::Batch);
    a.holdings().mark_prompt(batch, 2, runs::Holdings::PromptUse::InFlight);
    a.holdings().mark_prompt(batch, 3, runs::Holdings::PromptUse::Queued);
    EXPECT_FALSE(regen_button(a, 2)->isEnabled());
    EXPECT_TRUE(regen_button(a, 1)->isEnabled());
    EXPECT_TRUE(regen_button(a, 3)->isEnabled()) << "a waiting prompt may be replaced";
    // A page drawn again shows the same.
    f.render_and_wait();
    EXPECT_FALSE(regen_button(a, 2)->isEnabled());

    // Asked for all the same (a press queued before the button went grey): refused with a line, nothing starts.
    a.regenerate_single(2, "prompt 2");
    EXPECT_TRUE(wait_until([&] { return logged(a, "Prompt2 đang được tạo; chờ xong rồi tạo lại."); })) << log_text(a);
    EXPECT_TRUE(f.dialogs->boxes.empty());
    EXPECT_EQ(a.holdings().running(runs::Use::Regeneration), 0);

    a.holdings().release_prompt(batch, 2);
    EXPECT_TRUE(regen_button(a, 2)->isEnabled());
}

TEST(WindowHoldings, AnotherProgramsFolderRefusesEveryRunAtOnce) {
    AppFixture f;
    auto& a = *f.app;
    f.load_items(2);
    fs::create_directories(profile_dir());
    const auto other_program = FileLock::try_acquire(runs::folder_lock_path(fs::current_path()));
    ASSERT_TRUE(other_program);
    const std::string line = "Thư mục " + fs::current_path().string() + " đang được một phiên Clipmill khác dùng.";

    a.start_generation();
    ASSERT_EQ(f.dialogs->boxes.size(), 1u);
    EXPECT_EQ(f.dialogs->boxes[0].kind, "error");
    EXPECT_EQ(f.dialogs->boxes[0].text, line);
    EXPECT_FALSE(a.is_running);
    EXPECT_EQ(a.running_batch(), nullptr);
    EXPECT_TRUE(a.btn_start->isEnabled());

    a.regenerate_single(1, "prompt 1");
    ASSERT_EQ(f.dialogs->boxes.size(), 2u);
    EXPECT_EQ(f.dialogs->boxes[1].text, line);
    pump(100);
    EXPECT_EQ(log_text(a).find("Tạo lại Prompt1"), std::string::npos);
    EXPECT_EQ(a.holdings().running(runs::Use::Regeneration), 0);
    EXPECT_EQ(a.root->windowTitle().toStdString(), APP_TITLE);
}

// A row shown as "Khác prompt": its video was made for another text.
TEST(WindowHoldings, AVideoOfAnotherPromptIsReplacedOnlyWhenTheUserSaysSo) {
    AppFixture f;
    auto& a = *f.app;
    f.load_items(2);
    const std::string video = target_path_for_index(1);
    write_file(u8path(video), "a video of another prompt");
    runs::Sidecar side;
    side.index = 1;
    side.prompt = "a prompt from an older list";
    runs::write_sidecar(video, side);
    const std::string question = "Prompt1.mp4 là video của một prompt khác. Thay thế?";

    f.dialogs->answers = {false};
    a.regenerate_single(1, "prompt 1");
    ASSERT_EQ(f.dialogs->boxes.size(), 1u);
    EXPECT_EQ(f.dialogs->boxes[0].kind, "question");
    EXPECT_EQ(f.dialogs->boxes[0].text, question);
    EXPECT_EQ(a.holdings().running(runs::Use::Regeneration), 0) << "nothing was started";

    // Yes: the regeneration goes on (and here meets the missing sign-in).
    f.dialogs->boxes.clear();
    f.dialogs->answers = {true};
    a.regenerate_single(1, "prompt 1");
    ASSERT_EQ(f.dialogs->boxes.size(), 2u);
    EXPECT_EQ(f.dialogs->boxes[0].text, question);
    EXPECT_EQ(f.dialogs->boxes[1].text, "Hãy đăng nhập trước khi tạo lại.");

    // Its own video is replaced without a question.
    side.prompt = "prompt 1";
    runs::write_sidecar(video, side);
    f.dialogs->boxes.clear();
    a.regenerate_single(1, "prompt 1");
    ASSERT_EQ(f.dialogs->boxes.size(), 1u);
    EXPECT_EQ(f.dialogs->boxes[0].text, "Hãy đăng nhập trước khi tạo lại.");
}
