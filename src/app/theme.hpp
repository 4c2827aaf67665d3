// The window's look: Fusion with one dark palette and a dark-blue accent, the
// "Inter" font when it is installed, and a small style sheet for the rounded
// frames and the red buttons.
#pragma once

class QFont;
class QPushButton;

namespace clipmill::app {

// Before any window exists.
void apply_dark_theme();

// "Inter" at `pixel_size`; the toolkit falls back on its own when Inter is absent.
QFont inter_font(int pixel_size, bool bold);

// Marks a button for the red fill (#b91c1c, hover #991b1b).
void make_danger_button(QPushButton* button);

}  // namespace clipmill::app
