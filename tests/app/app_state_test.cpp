// The application object: start-up folders and the profile hint, ui() from
// every kind of thread, the busy state, the model and aspect choices, and the
// shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include <QEventLoop>
#include <QIcon>
#include <QPointer>
#include <QTimer>
#include <QPushButton>

#include "app/program.hpp"
#include "app/widgets.hpp"
#include "runs/holdings.hpp"
#include "app_test_support.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"

using namespace clipmill;
using namespace clipmill::apptest;

namespace {

const std::string PROFILE_LINE = "[Varrow] Đã phát hiện profile; có thể bỏ qua đăng nhập.";

std::unique_ptr<app::UCLoginApp> make_app(std::shared_ptr<RecordingDialogs> dialogs) {
    app::AppOptions options;
    options.dialogs = std::move(dialogs);
    return std::make_unique<app::UCLoginApp>(options);
}

// A browser stand-in for the shutdown: records the order of quits, and can fail.
struct QuitRecorder : Quittable {
    QuitRecorder(std::vector<int>& order, int id, bool fails) : order(order), id(id), fails(fails) {}
    void quit() override {
        order.push_back(id);
        if (fails) throw std::runtime_error("already gone");
    }
    std::vector<int>& order;
    int id;
    bool fails;
};

}  // namespace

TEST(AppStart, EmptyWorkingFolderGetsItsFoldersAndAnEmptyLog) {
    testkit::TempWorkDir work("clipmill-start");
    set_resource_dir(work.path());
    app::prepare_program_folders();
    auto app = make_app(std::make_shared<RecordingDialogs>());
    EXPECT_TRUE(fs::is_directory(work.path() / "Downloads"));
    EXPECT_TRUE(fs::is_directory(work.path() / "artifacts"));
    EXPECT_TRUE(fs::is_regular_file(work.path() / "logs" / "app.log"));
    EXPECT_EQ(read_file(work.path() / "logs" / "app.log"), "");
    // No profile: nothing is logged.
    pump(LOG_FLUSH_MS + 100);
    EXPECT_EQ(log_text(*app), "");
    // No icon.ico in the resource folder: the toolkit's own icon, no box.
    EXPECT_TRUE(app->root->windowIcon().availableSizes().isEmpty());
    app.reset();
    flush_deferred_deletes();
    set_resource_dir(executable_dir());
}

TEST(AppStart, ExistingProfileIsReportedAfterTheFirstFlush) {
    testkit::TempWorkDir work("clipmill-start");
    set_resource_dir(work.path());
    fs::create_directories(work.path() / "uc_profiles" / "Varrow");
    app::prepare_program_folders();
    auto app = make_app(std::make_shared<RecordingDialogs>());
    // Buffered during the start, shown once the event loop runs the flush.
    EXPECT_EQ(log_text(*app), "");
    ASSERT_TRUE(wait_until([&] { return !log_text(*app).empty(); }));
    EXPECT_EQ(log_text(*app), PROFILE_LINE + "\n");
    EXPECT_EQ(read_file(work.path() / "logs" / "app.log"), PROFILE_LINE + "\n");
    app.reset();
    flush_deferred_deletes();
    set_resource_dir(executable_dir());
}

TEST(AppStart, IconComesFromTheResourceFolder) {
    testkit::TempWorkDir work("clipmill-start");
    fs::copy_file(CLIPMILL_TEST_ICON, work.path() / "icon.ico");
    set_resource_dir(work.path());
    auto app = make_app(std::make_shared<RecordingDialogs>());
    EXPECT_FALSE(app->root->windowIcon().availableSizes().isEmpty());
    app.reset();
    flush_deferred_deletes();
    set_resource_dir(executable_dir());
}

TEST(AppStart, LogFileThatCannotBeMadeFailsTheStart) {
    testkit::TempWorkDir work("clipmill-start");
    set_resource_dir(work.path());
    write_file(work.path() / "logs", "a file where the folder belongs");
    EXPECT_ANY_THROW(make_app(std::make_shared<RecordingDialogs>()));
    flush_deferred_deletes();
    set_resource_dir(executable_dir());
}

TEST(AppUi, OnTheUiThreadRunsAtOnceAndReturnsTheResult) {
    AppFixture f;
    EXPECT_EQ(f.app->ui([](int a, int b) { return a + b; }, 2, 3), std::optional<int>(5));
    int ran = 0;
    f.app->ui([&] { ++ran; });
    EXPECT_EQ(ran, 1);
    // A throwing function gives nothing and no error.
    EXPECT_EQ(f.app->ui([]() -> int { throw std::runtime_error("boom"); }), std::nullopt);
    EXPECT_NO_THROW(f.app->ui([] { throw std::runtime_error("boom"); }));
}

TEST(AppUi, FromAnotherThreadRunsLaterOnTheUiThreadInOrder) {
    AppFixture f;
    const auto ui_thread = std::this_thread::get_id();
    std::vector<int> order;
    std::atomic<bool> wrong_thread{false};
    std::optional<int> result_seen{42};
    std::thread t([&] {
        result_seen = f.app->ui([&] {
            if (std::this_thread::get_id() != ui_thread) wrong_thread = true;
            order.push_back(1);
            return 7;
        });
        f.app->ui([&] { order.push_back(2); });
        f.app->ui([] { throw std::runtime_error("a posted call that fails"); });
        f.app->ui([&] { order.push_back(3); });
    });
    t.join();
    EXPECT_EQ(result_seen, std::nullopt);
    EXPECT_TRUE(order.empty());
    ASSERT_TRUE(wait_until([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(wrong_thread);
}

TEST(AppUi, AfterCloseNothingRunsFromAnyThread) {
    AppFixture f;
    int ran = 0;
    std::thread([&] { f.app->ui([&] { ++ran; }); }).join();  // posted before the close ...
    f.app->on_close();                                        // ... and dropped by it
    EXPECT_EQ(f.app->ui([&] { return ++ran; }), std::nullopt);
    std::thread([&] { f.app->ui([&] { ++ran; }); }).join();
    pump(50);
    EXPECT_EQ(ran, 0);
}

// The busy state follows what runs, as the holdings count it: a regeneration
// that ends while the batch goes on leaves "Bắt đầu tạo" waiting, and so does
// a sign-in whose browser is still starting; an open sign-in browser does not.
TEST(AppUi, BusyStateFollowsWhatRuns) {
    AppFixture f;
    auto& a = *f.app;
    auto& h = a.holdings();
    const std::string running = std::string(APP_TITLE) + " — Đang chạy…";
    auto idle = [&] {
        return a.root->windowTitle().toStdString() == APP_TITLE && a.btn_start->isEnabled() &&
               a.btn_login->isEnabled();
    };
    auto busy = [&] {
        return a.root->windowTitle().toStdString() == running && !a.btn_start->isEnabled() &&
               !a.btn_login->isEnabled() && a.btn_stop->isEnabled();
    };
    ASSERT_TRUE(idle());

    auto batch = h.begin(runs::Use::Batch);
    EXPECT_TRUE(busy());
    auto regen = h.begin(runs::Use::Regeneration);
    regen.release();
    EXPECT_TRUE(busy()) << "the batch still runs";
    regen = h.begin(runs::Use::Regeneration);
    batch.release();
    EXPECT_TRUE(busy()) << "the regeneration still runs";
    regen.release();
    EXPECT_TRUE(idle());

    // From another thread the change reaches the window through its event loop.
    std::thread([&] { batch = h.begin(runs::Use::Batch); }).join();
    EXPECT_TRUE(wait_until(busy));
    std::thread([&] { batch.release(); }).join();
    EXPECT_TRUE(wait_until(idle));

    auto sign_in = h.begin(runs::Use::SignIn);
    ASSERT_TRUE(h.take_profile_for_sign_in(sign_in, "Varrow"));
    EXPECT_TRUE(busy()) << "its browser is starting";
    struct Open : Quittable {
        void quit() override {}
    };
    ASSERT_TRUE(h.keep_sign_in_browser(sign_in, std::make_shared<Open>()));
    EXPECT_TRUE(idle()) << "an open sign-in browser holds nothing up";
}

TEST(AppUi, ModelAndAspectChoices) {
    AppFixture f;
    auto& a = *f.app;
    struct Case {
        std::string model;
        std::optional<std::string> want;
    };
    for (const Case& c : {Case{"Mặc định", std::nullopt}, Case{"Mặc định (Veo 3 - Fast)", std::nullopt},
                          Case{"  Mặc định (Veo 3 - Fast)\t", std::nullopt}, Case{"Veo 3.1 - Lite", "Veo 3.1 - Lite"},
                          Case{"Veo 2", "Veo 2"}, Case{" Veo 3 - High ", "Veo 3 - High"}, Case{"", ""}}) {
        a.model_var = c.model;
        EXPECT_EQ(a.resolve_model_choice(), c.want) << c.model;
    }
    for (const Case& c : {Case{"Khổ ngang (16:9)", "Khổ ngang (16:9)"}, Case{" Khổ dọc (9:16) ", "Khổ dọc (9:16)"},
                          Case{"   ", std::nullopt}, Case{"", std::nullopt}}) {
        a.aspect_var = c.model;
        EXPECT_EQ(a.resolve_aspect_choice(), c.want) << c.model;
    }
}

// The shutdown quits every browser in the order they were added, ignores the
// errors of browsers already gone, writes its own lines to the log file, stops
// the log and hides the window (which lives on until the process ends).
TEST(AppClose, QuitsEveryBrowserAndHidesTheWindow) {
    AppFixture f;
    auto& a = *f.app;
    a.root->show();
    std::vector<int> order;
    // Their runs hold them: the window only watches them.
    std::vector<std::shared_ptr<QuitRecorder>> held = {std::make_shared<QuitRecorder>(order, 1, false),
                                                      std::make_shared<QuitRecorder>(order, 2, true),
                                                      std::make_shared<QuitRecorder>(order, 3, false)};
    a.add_driver(held[0]);
    std::thread([&] { a.add_driver(held[1]); }).join();
    a.add_driver(held[2]);

    // The stop button is the same action as the title bar's close button.
    a.btn_stop->click();

    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(a.shutdown.is_set());
    EXPECT_FALSE(a.ui_alive);
    EXPECT_FALSE(a.root.isNull());
    EXPECT_FALSE(a.root->isVisible());
    const std::string log = read_file("logs/app.log");
    EXPECT_NE(log.find("Dừng & Thoát: đóng 3 trình duyệt…\nDừng & Thoát: xong.\n"), std::string::npos) << log;
    a.logger->log("after the close");
    pump(LOG_FLUSH_MS + 50);
    EXPECT_EQ(read_file("logs/app.log").find("after the close"), std::string::npos);
    EXPECT_EQ(a.drivers_copy().size(), 3u);
}

// A browser whose batch, regeneration or sign-in let it go is not kept by
// the window (with its connection) until the window closes: the close
// quits only the ones still alive and says so.
TEST(AppClose, BrowsersTheirRunsLetGoAreNotKept) {
    AppFixture f;
    auto& a = *f.app;
    std::vector<int> order;
    auto kept = std::make_shared<QuitRecorder>(order, 1, false);
    a.add_driver(kept);
    for (int i = 2; i <= 4; ++i) {
        auto done = std::make_shared<QuitRecorder>(order, i, false);
        a.add_driver(done);
    }
    ASSERT_EQ(a.drivers_copy().size(), 1u);
    a.on_close();
    EXPECT_EQ(order, (std::vector<int>{1}));
    EXPECT_NE(read_file("logs/app.log").find("Dừng & Thoát: đóng 1 trình duyệt…"), std::string::npos);
}

// The close inside a nested event loop (a message box's) leaves that loop
// and the main one; nothing is deleted under the box.
TEST(AppClose, FromInsideAMessageBoxLeavesEveryLoop) {
    AppFixture f;
    auto& a = *f.app;
    a.prompt_var = "x";
    bool box_returned = false;
    QPointer<QWidget> box;
    f.dialogs->on_box = [&](const Box&) {
        // A box as QMessageBox shows it: a child of the window, on the stack,
        // with an event loop of its own.
        QWidget stack_box(a.root);
        box = &stack_box;
        QTimer::singleShot(0, [&] { a.btn_stop->click(); });
        QEventLoop loop;
        loop.exec();
        box_returned = true;
    };
    QTimer::singleShot(0, [&] { a.btn_start->click(); });
    a.run();  // returns once the close has left the loops
    EXPECT_TRUE(box_returned);
    EXPECT_TRUE(box.isNull());  // gone with the stack, not before
    EXPECT_TRUE(a.shutdown.is_set());
    EXPECT_FALSE(a.root.isNull());
    EXPECT_FALSE(a.root->isVisible());
}

TEST(AppClose, TitleBarCloseGoesThroughOnClose) {
    AppFixture f;
    f.app->root->show();
    f.app->root->close();
    EXPECT_TRUE(f.app->shutdown.is_set());
    EXPECT_FALSE(f.app->root->isVisible());
}
