// UILogger: the program's one log sink. A message goes to standard output at
// once; a flush on the UI thread, LOG_FLUSH_MS after the first unwritten
// message, appends everything collected to logs/app.log and to the log view.
#pragma once
#include <atomic>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QPointer>

#include "core/log_sink.hpp"

class QObject;
class QPlainTextEdit;
class QWidget;

namespace clipmill::app {

class UILogger final : public LogSink {
public:
    // On the UI thread. Makes `logs` and `artifacts` and creates the log file
    // when missing; throws when one of them cannot be made.
    UILogger(QWidget* root, QPlainTextEdit* textbox);
    ~UILogger() override;
    UILogger(const UILogger&) = delete;
    UILogger& operator=(const UILogger&) = delete;

    void log(const std::string& msg) override;
    // UI thread: writes what is collected now, without waiting for the timer
    // (the close, after which no timer runs).
    void flush_now() { _flush_to_ui(); }
    // Ends all writing to the file and the view; messages after it reach
    // standard output only. Any thread.
    void stop();

    const std::filesystem::path& file_path() const { return file_path_; }

private:
    void _flush_to_ui();
    // With _lock held: asks the UI thread for the flush timer.
    bool request_flush();

    QWidget* root_;
    QPointer<QPlainTextEdit> textbox_;
    std::filesystem::path file_path_;
    std::deque<std::string> _buf;
    std::mutex _lock;
    bool _scheduled = false;
    std::atomic<bool> _alive{true};
    // Lives as long as the logger (not the window), so a flush can be asked for
    // safely even while the window is being torn down.
    std::unique_ptr<QObject> scheduler_;
    std::thread::id ui_thread_;
};

// Appends `text` (already ending in a line break) to the view after trimming
// it to `max_lines` lines, scrolls to the end and leaves it read-only.
void append_to_log_view(QPlainTextEdit& view, const QString& text, int max_lines);

}  // namespace clipmill::app
