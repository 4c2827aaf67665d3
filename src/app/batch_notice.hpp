// The word at the end of a batch: always a line in the log (and the window's
// header), and a message of the desktop's own where it has one (the user is
// often in another window by then): the tray's on Windows and macOS, the
// notification service on Linux.
#pragma once
#include <string>

#include "runs/run_host.hpp"

class QWidget;

namespace clipmill {
class LogSink;
}

namespace clipmill::app {

// "Xong lô: {done} video, {failed} lỗi." and what else the summary says.
std::string batch_notice_text(const runs::RunSummary& summary);

// UI thread. The tray icon borrows `window`'s icon and goes away with `window`.
void notify_batch_done(QWidget* window, LogSink& log, const runs::RunSummary& summary);

}  // namespace clipmill::app
