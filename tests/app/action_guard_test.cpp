// Errors that escape a control's action, a timer or a posted call: written to
// standard error, that action ends, the window stays usable. A run or a
// sign-in whose thread cannot start leaves the window idle again.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <system_error>

#include <QMetaObject>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#if defined(__linux__)
#include <pthread.h>
#include <sys/resource.h>
#endif
#include <fcntl.h>
#include <unistd.h>

#include "app_test_support.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"

using namespace clipmill;
using namespace clipmill::apptest;

namespace {

// Standard error into a file for the life of the object.
class StderrCapture {
public:
    StderrCapture() : file_(testkit::make_temp_dir("stderr") / "stderr.txt") {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    std::string text() {
        std::fflush(stderr);
        return read_file(file_);
    }
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }

private:
    fs::path file_;
    int saved_ = -1;
};

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

}  // namespace

// The working folder removed under the window: the buttons' actions fail
// while they look for the profile; a timer and a posted call fail on their
// own. Each error reaches standard error and the window goes on.
TEST(ActionGuard, EscapedErrorsEndOnlyTheirAction) {
    AppFixture f;
    auto& a = *f.app;
    f.load_items(2);
    a.root->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(a.root));
    const fs::path gone = testkit::make_temp_dir("gone");
    fs::current_path(gone);
    fs::remove_all(gone);

    StderrCapture err;
    QTest::mouseClick(a.btn_start, Qt::LeftButton);
    QTest::mouseClick(a.btn_login, Qt::LeftButton);
    QTimer::singleShot(0, a.root, [] { throw std::runtime_error("a timer's error"); });
    QMetaObject::invokeMethod(
        a.root, [] { throw std::runtime_error("a posted call's error"); }, Qt::QueuedConnection);
    pump(100);
    const std::string text = err.text();
    err.restore();

    std::size_t reported = 0;
    for (std::size_t at = 0; (at = text.find("Lỗi trong tác vụ giao diện: ", at)) != std::string::npos; ++at) ++reported;
    EXPECT_EQ(reported, 4u) << "two buttons, a timer, a posted call:\n" << text;
    EXPECT_TRUE(contains(text, "No such file or directory")) << text;
    EXPECT_TRUE(contains(text, "a timer's error")) << text;
    EXPECT_TRUE(contains(text, "a posted call's error")) << text;
    EXPECT_FALSE(a.is_running);
    EXPECT_TRUE(a.btn_start->isEnabled());
    EXPECT_TRUE(a.btn_login->isEnabled());

    // Back in a working folder, the same button works again.
    fs::current_path(f.work.path());
    QTest::mouseClick(a.btn_start, Qt::LeftButton);
    ASSERT_EQ(f.dialogs->boxes.size(), 1u);
    EXPECT_EQ(f.dialogs->boxes[0].text, "Chưa có profile. Bấm 'Đăng nhập' trước.");
}

#if defined(__linux__)
namespace {

// While it lives, no new thread can get a stack: the address space is capped
// a little above what the process uses, and new threads ask for stacks larger
// than any kept for reuse from threads that already ended.
class NoNewThreads {
public:
    NoNewThreads() {
        pthread_getattr_default_np(&saved_attr_);
        pthread_attr_t big;
        pthread_attr_init(&big);
        pthread_attr_setstacksize(&big, 256u << 20);
        pthread_setattr_default_np(&big);
        pthread_attr_destroy(&big);
        getrlimit(RLIMIT_AS, &saved_limit_);
        rlimit cap = saved_limit_;
        cap.rlim_cur = vm_size() + (64u << 20);
        setrlimit(RLIMIT_AS, &cap);
    }
    ~NoNewThreads() {
        setrlimit(RLIMIT_AS, &saved_limit_);
        pthread_setattr_default_np(&saved_attr_);
        pthread_attr_destroy(&saved_attr_);
    }

private:
    static rlim_t vm_size() {
        const std::string status = read_file("/proc/self/status");
        const auto at = status.find("VmSize:");
        return static_cast<rlim_t>(std::stoull(status.substr(at + 7))) * 1024;
    }
    pthread_attr_t saved_attr_;
    rlimit saved_limit_;
};

}  // namespace

TEST(ActionGuard, RunOrSignInWhoseThreadCannotStartLeavesTheWindowIdle) {
    AppFixture f;
    auto& a = *f.app;
    f.load_items(2);
    struct Case {
        const char* name;
        std::function<void()> action;
    };
    const Case cases[] = {
        {"run", [&] { a.start_generation(); }},
        {"sign-in", [&] { a.manual_login(); }},
    };
    for (const Case& c : cases) {
        if (std::string(c.name) == "run") fs::create_directories(profile_dir());
        else fs::remove_all(profile_dir());
        std::string error;
        {
            NoNewThreads cap;
            try {
                c.action();
            } catch (const std::system_error& e) {
                error = e.what();
            }
        }
        EXPECT_FALSE(error.empty()) << c.name << ": the thread was expected to fail to start";
        EXPECT_FALSE(a.is_running) << c.name;
        EXPECT_TRUE(a.btn_start->isEnabled()) << c.name;
        EXPECT_TRUE(a.btn_login->isEnabled()) << c.name;
        EXPECT_EQ(a.root->windowTitle().toStdString(), APP_TITLE) << c.name;
    }
}
#endif
