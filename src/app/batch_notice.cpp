#include "app/batch_notice.hpp"

#include <thread>

#include <QApplication>
#include <QIcon>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include "app/desktop_notice.hpp"
#include "core/log_sink.hpp"
#include "core/settings.hpp"

namespace clipmill::app {

namespace {

#if defined(_WIN32) || defined(__APPLE__)
constexpr int MESSAGE_MS = 10000;
#endif

}  // namespace

namespace {

std::string joined(const std::vector<std::string>& parts, const char* sep) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : sep) + p;
    return out;
}

}  // namespace

std::string batch_notice_text(const runs::RunSummary& s) {
    if (s.not_started) return "Lô không chạy được: xem nhật ký.";
    // Nothing was sent because Flow's page never opened: no count of videos
    // would tell the user what to do.
    if (s.unreachable && s.submissions == 0 && s.done == 0 && s.failed == 0)
        return "Không mở được Flow: chưa gửi prompt nào. Kiểm tra mạng hoặc 'Địa chỉ Flow' rồi chạy lại.";
    std::string text = (s.stopped || s.stopped_by_user ? "Đã dừng lô: " : "Xong lô: ") + std::to_string(s.done) +
                       " video, " + std::to_string(s.failed) + " lỗi.";
    // What needs the user, each once: prompts left unsent and why, rows
    // skipped for another prompt's video, paid videos not fetched.
    if (s.not_sent > 0) {
        text += " " + std::to_string(s.not_sent) + " prompt chưa gửi";
        if (!s.unsent_reasons.empty()) text += " (" + joined(s.unsent_reasons, "; ") + ")";
        text += ".";
    }
    if (s.other_prompt > 0)
        text += " " + std::to_string(s.other_prompt) + " dòng bỏ qua vì file là video của prompt khác.";
    if (s.paid_unfetched > 0)
        text += " " + std::to_string(s.paid_unfetched) + " video đã trả credit chưa tải: chạy lại lô để lấy.";
    if (s.blocked) text += " Flow đã chặn tài khoản.";
    if (s.browser_gone) text += " Trình duyệt đã tắt giữa chừng.";
    // The one stop a user must act on before the next batch: it cost sends
    // and will again until the page description is brought up to date.
    if (s.page_changed) text += " Trang Flow có thể đã đổi: đã ngừng gửi để khỏi tốn credit.";
    return text;
}

void notify_batch_done(QWidget* window, LogSink& log, const runs::RunSummary& summary) {
    const std::string text = batch_notice_text(summary);
    log.log(text);
#if defined(_WIN32) || defined(__APPLE__)
    // The tray's message is the system's own here, drawn in its theme.
    if (!window || !QSystemTrayIcon::isSystemTrayAvailable()) return;
    // A tray icon only for the message: the program lives in its window.
    auto* tray = new QSystemTrayIcon(window);
    QIcon icon = window->windowIcon();
    if (icon.isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_MediaPlay);
    tray->setIcon(icon);
    tray->setToolTip(QString::fromUtf8(APP_TITLE));
    tray->show();
    tray->showMessage(QString::fromUtf8(APP_TITLE), QString::fromStdString(text), QSystemTrayIcon::Information,
                      MESSAGE_MS);
    QTimer::singleShot(MESSAGE_MS, tray, [tray] {
        tray->hide();
        tray->deleteLater();
    });
#else
    // Qt's own balloon, where no notification service runs, cannot be read
    // on a dark theme: the desktop's service or nothing (the window shows
    // the notice in its header either way). Off the UI thread, as the
    // service may take a moment to answer.
    (void)window;
    try {
        std::thread([text] { show_desktop_notice(APP_TITLE, text); }).detach();
    } catch (...) {
    }
#endif
}

}  // namespace clipmill::app
