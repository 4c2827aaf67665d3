#include "app/batch_notice.hpp"

#include <QApplication>
#include <QIcon>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include "core/log_sink.hpp"
#include "core/settings.hpp"

namespace clipmill::app {

namespace {

constexpr int MESSAGE_MS = 10000;

}  // namespace

std::string batch_notice_text(const runs::RunSummary& s) {
    if (s.not_started) return "Lô không chạy được: xem nhật ký.";
    std::string text = (s.stopped ? "Đã dừng lô: " : "Xong lô: ") + std::to_string(s.done) + " video, " +
                       std::to_string(s.failed) + " lỗi.";
    if (s.blocked) text += " Flow đã chặn tài khoản.";
    if (s.browser_gone) text += " Trình duyệt đã tắt giữa chừng.";
    // The one stop a user must act on before the next batch: it cost sends
    // and will again until the page description is brought up to date.
    if (s.page_changed) text += " Trang Flow có thể đã đổi: đã ngừng gửi để khỏi tốn credit.";
    return text;
}

void notify_batch_done(QWidget* window, LogSink& log, const runs::RunSummary& summary) {
    const std::string text = batch_notice_text(summary);
    if (!window || !QSystemTrayIcon::isSystemTrayAvailable()) {
        log.log(text);
        return;
    }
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
}

}  // namespace clipmill::app
