// The log sink: batching into one flush, order, line breaks, trimming of the
// view, a log file that cannot be opened, and the stopped state.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QWidget>

#include "app/logger.hpp"
#include "app_test_support.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"

using namespace clipmill;
using namespace clipmill::apptest;

namespace {

struct LoggerFixture : ::testing::Test {
    testkit::TempWorkDir work{"clipmill-log"};
    QWidget root;
    QPlainTextEdit* view = new QPlainTextEdit(&root);
    std::unique_ptr<app::UILogger> logger;
    int view_changes = 0;

    void SetUp() override {
        view->setReadOnly(true);
        logger = std::make_unique<app::UILogger>(&root, view);
        QObject::connect(view, &QPlainTextEdit::textChanged, [this] { ++view_changes; });
    }
    void TearDown() override { logger.reset(); }

    std::string file() const { return read_file("logs/app.log"); }
    std::string text() const { return view->toPlainText().toStdString(); }
    int lines() const { return view->document()->blockCount() - 1; }
    bool flushed_to(int n_lines) {
        return wait_until([&] { return lines() >= n_lines; });
    }
};

std::string numbered(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += "L" + std::to_string(i) + "\n";
    return s;
}

}  // namespace

TEST_F(LoggerFixture, ConstructorMakesFoldersAndAnEmptyLogFileAndKeepsAnOldOne) {
    EXPECT_TRUE(fs::is_regular_file("logs/app.log"));
    EXPECT_TRUE(fs::is_directory(ARTIFACTS_DIR()));
    EXPECT_EQ(file(), "");
    logger->log("first");
    ASSERT_TRUE(flushed_to(1));
    logger.reset();
    // A second logger appends to the same file, never truncates it.
    logger = std::make_unique<app::UILogger>(&root, view);
    logger->log("second");
    ASSERT_TRUE(flushed_to(2));
    EXPECT_EQ(file(), "first\nsecond\n");
}

// Messages from several threads before the flush runs give one flush, in the
// order the calls took the lock; the file and the view agree.
TEST_F(LoggerFixture, ThreadsShareOneFlushInLockOrder) {
    // Two threads taking turns: the order of the calls is known exactly.
    std::mutex m;
    std::condition_variable cv;
    int turn = 0;
    auto take_turn = [&](int mine, const std::string& msg) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return turn == mine; });
        logger->log(msg);
        ++turn;
        cv.notify_all();
    };
    std::thread a([&] {
        take_turn(0, "a1");
        take_turn(2, "a2");
    });
    std::thread b([&] { take_turn(1, "b1"); });
    a.join();
    b.join();
    // Nothing reaches the view before the UI thread runs the flush.
    EXPECT_EQ(text(), "");
    ASSERT_TRUE(flushed_to(3));
    EXPECT_EQ(text(), "a1\nb1\na2\n");
    EXPECT_EQ(file(), "a1\nb1\na2\n");
    pump(LOG_FLUSH_MS + 50);
    EXPECT_EQ(view_changes, 1);
}

TEST_F(LoggerFixture, ManyThreadsKeepEachThreadsOrderAndLoseNothing) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 250; ++i) logger->log("t" + std::to_string(t) + "-" + std::to_string(i));
        });
    }
    for (auto& th : threads) th.join();
    ASSERT_TRUE(flushed_to(1000));
    EXPECT_EQ(view_changes, 1);
    const std::string v = text();
    EXPECT_EQ(file(), v);
    for (int t = 0; t < 4; ++t) {
        std::size_t at = 0;
        for (int i = 0; i < 250; ++i) {
            const std::string line = "t" + std::to_string(t) + "-" + std::to_string(i) + "\n";
            const std::size_t found = v.find(line, at);
            ASSERT_NE(found, std::string::npos) << line;
            at = found + line.size();
        }
    }
}

TEST_F(LoggerFixture, FlushRunsOnePeriodAfterTheFirstMessage) {
    QElapsedTimer t;
    t.start();
    logger->log("x");
    ASSERT_TRUE(flushed_to(1));
    EXPECT_GE(t.elapsed(), LOG_FLUSH_MS - 10);
}

TEST_F(LoggerFixture, LineBreaksInAMessageAndAnEmptyMessage) {
    logger->log("one\ntwo\nthree");
    logger->log("");
    logger->log("end");
    ASSERT_TRUE(flushed_to(5));
    EXPECT_EQ(lines(), 5);
    EXPECT_EQ(text(), "one\ntwo\nthree\n\nend\n");
    EXPECT_EQ(file(), "one\ntwo\nthree\n\nend\n");
    EXPECT_TRUE(view->isReadOnly());
}

// The trim runs before the append: a full view first grows past the limit,
// and the next flush cuts the oldest lines back to the limit, then appends.
TEST_F(LoggerFixture, FullViewIsTrimmedBeforeTheAppend) {
    root.show();
    for (int i = 1; i <= LOG_MAX_LINES; ++i) logger->log("L" + std::to_string(i));
    ASSERT_TRUE(flushed_to(LOG_MAX_LINES));
    ASSERT_EQ(lines(), LOG_MAX_LINES);

    for (int i = LOG_MAX_LINES + 1; i <= LOG_MAX_LINES + 5; ++i) logger->log("L" + std::to_string(i));
    ASSERT_TRUE(flushed_to(LOG_MAX_LINES + 5));
    EXPECT_EQ(lines(), LOG_MAX_LINES + 5);
    EXPECT_EQ(text(), numbered(1, LOG_MAX_LINES + 5));

    logger->log("next");
    ASSERT_TRUE(wait_until([&] { return text().ends_with("next\n"); }));
    EXPECT_EQ(lines(), LOG_MAX_LINES + 1);
    EXPECT_EQ(text(), numbered(6, LOG_MAX_LINES + 5) + "next\n");
    // The file is never trimmed.
    EXPECT_TRUE(file().starts_with("L1\nL2\n"));
    // The view shows its end.
    EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
}

// A log file that cannot be opened loses those messages for the file only;
// the view still shows them and later flushes reach the file again.
TEST_F(LoggerFixture, UnopenableLogFileStillUpdatesTheView) {
    fs::remove("logs/app.log");
    fs::create_directory("logs/app.log");
    logger->log("while blocked");
    ASSERT_TRUE(flushed_to(1));
    EXPECT_EQ(text(), "while blocked\n");

    fs::remove("logs/app.log");
    logger->log("after");
    ASSERT_TRUE(flushed_to(2));
    EXPECT_EQ(file(), "after\n");
}

TEST_F(LoggerFixture, AfterStopOnlyStandardOutput) {
    logger->log("due");  // a flush is scheduled ...
    logger->stop();      // ... and stopped before it runs
    testing::internal::CaptureStdout();
    logger->log("late");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "late\n");
    pump(LOG_FLUSH_MS * 2);
    EXPECT_EQ(text(), "");
    EXPECT_EQ(file(), "");
}

TEST_F(LoggerFixture, EchoesToStandardOutputAtOnce) {
    testing::internal::CaptureStdout();
    logger->log("Xin chào [Varrow] ✓");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Xin chào [Varrow] ✓\n");
}
