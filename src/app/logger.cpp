#include "app/logger.hpp"

#include <cstdio>
#include <fstream>
#include <system_error>

#include <QMetaObject>
#include <QObject>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include "core/eol.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"

namespace clipmill::app {

namespace {

// The log file keeps the platform's line ends, also inside a message that
// itself spans several lines.
void append_with_line_ends(std::string& out, const std::string& msg) {
#if defined(_WIN32)
    for (std::size_t i = 0; i < msg.size(); ++i) {
        if (msg[i] == '\n' && (i == 0 || msg[i - 1] != '\r')) out += '\r';
        out += msg[i];
    }
#else
    out += msg;
#endif
}

}  // namespace

UILogger::UILogger(QWidget* root, QPlainTextEdit* textbox)
    : root_(root), textbox_(textbox), scheduler_(std::make_unique<QObject>()), ui_thread_(std::this_thread::get_id()) {
    const fs::path log_dir = u8path(LOG_DIR);
    ensure_dir(log_dir);
    ensure_dir(ARTIFACTS_DIR());
    file_path_ = log_dir / "app.log";
    std::ofstream touch(file_path_, std::ios::binary | std::ios::app);
    if (!touch) {
        throw std::system_error(errno, std::generic_category(), "cannot create the log file " + u8string(file_path_));
    }
}

UILogger::~UILogger() { stop(); }

void UILogger::log(const std::string& msg) {
    try {
        std::string line;
        line.reserve(msg.size() + 1);
        line += msg;
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    } catch (...) {
    }
    try {
        std::lock_guard lock(_lock);
        _buf.push_back(msg);
        if (!_scheduled && _alive.load()) {
            _scheduled = true;
            if (!request_flush()) _scheduled = false;
        }
    } catch (...) {
    }
}

bool UILogger::request_flush() {
    QObject* ctx = scheduler_.get();
    auto start_timer = [this, ctx] { QTimer::singleShot(LOG_FLUSH_MS, ctx, [this] { _flush_to_ui(); }); };
    if (std::this_thread::get_id() == ui_thread_) {
        start_timer();
        return true;
    }
    // Another thread: the timer must be started on the UI thread, so post that
    // without waiting for it.
    return QMetaObject::invokeMethod(ctx, start_timer, Qt::QueuedConnection);
}

void UILogger::stop() {
    // Under the lock, so that once stop returns no log call can post anything.
    std::lock_guard lock(_lock);
    _alive = false;
}

void UILogger::_flush_to_ui() {
    if (!_alive.load()) return;
    std::vector<std::string> batch;
    {
        std::lock_guard lock(_lock);
        batch.assign(std::make_move_iterator(_buf.begin()), std::make_move_iterator(_buf.end()));
        _buf.clear();
        _scheduled = false;
    }
    if (batch.empty()) return;

    try {
        std::string out;
        std::size_t total = 0;
        for (const auto& m : batch) total += m.size() + 2;
        out.reserve(total);
        for (const auto& m : batch) {
            append_with_line_ends(out, m);
            out += PLATFORM_EOL;
        }
        std::ofstream file(file_path_, std::ios::binary | std::ios::app);
        if (file) file.write(out.data(), static_cast<std::streamsize>(out.size()));
    } catch (...) {
    }

    try {
        if (!textbox_) return;
        QString text;
        for (const auto& m : batch) {
            text += QString::fromStdString(m);
            text += QLatin1Char('\n');
        }
        append_to_log_view(*textbox_, text, LOG_MAX_LINES);
    } catch (...) {
    }
}

void append_to_log_view(QPlainTextEdit& view, const QString& text, int max_lines) {
    view.setReadOnly(false);
    QTextDocument* doc = view.document();
    // Every line in the view ends with a line break, so the document holds one
    // (empty) block more than it holds lines.
    const int lines = doc->blockCount() - 1;
    if (lines > max_lines) {
        QTextCursor cut(doc);
        cut.movePosition(QTextCursor::Start);
        cut.setPosition(doc->findBlockByNumber(lines - max_lines).position(), QTextCursor::KeepAnchor);
        cut.removeSelectedText();
    }
    QTextCursor end(doc);
    end.movePosition(QTextCursor::End);
    end.insertText(text);
    view.moveCursor(QTextCursor::End);
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    view.setReadOnly(true);
}

}  // namespace clipmill::app
