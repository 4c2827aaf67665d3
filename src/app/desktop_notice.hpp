// A message of the desktop's own notification service, readable in the
// desktop's theme, unlike the balloon Qt draws where no such service exists.
#pragma once
#include <string>

namespace clipmill::app {

// Shows `title` and `body` (UTF-8) through the freedesktop notification
// service on the session D-Bus (Linux and the other freedesktop systems).
// True only when the service took the message and gave back its id; false
// where there is no session bus, no such service, or it refused or left a
// call unanswered for a second, and always on Windows and macOS, whose tray
// message is native. A caller that gets false tells the user another way.
// Blocking: at once without a bus, two short calls with one; each call opens
// a connection of its own, so any thread may call.
bool show_desktop_notice(const std::string& title, const std::string& body);

}  // namespace clipmill::app
