// The window's look: Fusion with one dark palette and a dark-blue accent, the
// "Inter" font when it is installed, and a small style sheet for the rounded
// frames and the red buttons.
#pragma once

class QFont;
class QPushButton;

namespace clipmill::app {

// Orange, for what went through but wants the user's eye (a video whose
// frame is not the picture it was sent with).
inline constexpr const char* WARNING_COLOUR = "#fb923c";

// Before any window exists.
void apply_dark_theme();

// "Inter" at `pixel_size`; the toolkit falls back on its own when Inter is absent.
QFont inter_font(int pixel_size, bool bold);

// Marks a button for the red fill (#b91c1c, hover #991b1b).
void make_danger_button(QPushButton* button);

}  // namespace clipmill::app
