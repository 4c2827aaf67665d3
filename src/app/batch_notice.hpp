// The word at the end of a batch: a message of the system tray where the
// desktop has one (the user is often in another window by then), otherwise a
// line in the log.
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
