/*
 * Sets the application-wide look in layers: the Fusion style, a dark palette on top of it, the
 * Inter font where it is installed, and a style sheet for what a palette cannot express. The
 * palette reaches ordinary widgets by itself, while the sheet picks out frames by object name and
 * red buttons by a dynamic property. Renaming a widget therefore silently drops its styling.
 */
#include "app/theme.hpp"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QPalette>
#include <QPushButton>
#include <QStyleFactory>

namespace clipmill::app {

namespace {

// Shared by the enabled and disabled groups below. The style sheet repeats some of these values as
// text, such as the panel's #2b2b2b, so a change here has to be made there as well.
const QColor WINDOW("#242424");
const QColor PANEL("#2b2b2b");
const QColor BASE("#1d1e1e");
const QColor TEXT("#dce4ee");
const QColor TEXT_DISABLED("#7a7f86");
const QColor BLUE("#1f538d");
const QColor BLUE_DISABLED("#33455c");
const QColor LINK("#3b8ed0");

// Fills in the colour roles group by group, since a role left unset would keep the default
// palette's colour and could stand out against the dark window.
QPalette dark_palette() {
    QPalette p;
    // Active and Inactive get the same colours, so the window does not change its look when it
    // loses focus.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, WINDOW);
        p.setColor(group, QPalette::WindowText, TEXT);
        p.setColor(group, QPalette::Base, BASE);
        p.setColor(group, QPalette::AlternateBase, PANEL);
        p.setColor(group, QPalette::ToolTipBase, PANEL);
        p.setColor(group, QPalette::ToolTipText, TEXT);
        p.setColor(group, QPalette::PlaceholderText, QColor("#8a9099"));
        p.setColor(group, QPalette::Text, TEXT);
        // Buttons take the accent colour from the palette; the red ones override it through the
        // style sheet.
        p.setColor(group, QPalette::Button, BLUE);
        p.setColor(group, QPalette::ButtonText, QColor("#ffffff"));
        p.setColor(group, QPalette::BrightText, QColor("#ff6b6b"));
        p.setColor(group, QPalette::Highlight, BLUE);
        p.setColor(group, QPalette::HighlightedText, QColor("#ffffff"));
        p.setColor(group, QPalette::Link, LINK);
        p.setColor(group, QPalette::LinkVisited, QColor("#6ea8d9"));
        p.setColor(group, QPalette::Light, QColor("#4a4a4a"));
        p.setColor(group, QPalette::Midlight, QColor("#3a3a3a"));
        p.setColor(group, QPalette::Mid, QColor("#2f2f2f"));
        p.setColor(group, QPalette::Dark, QColor("#151515"));
        p.setColor(group, QPalette::Shadow, QColor("#000000"));
    }
    const auto d = QPalette::Disabled;
    p.setColor(d, QPalette::Window, WINDOW);
    p.setColor(d, QPalette::WindowText, TEXT_DISABLED);
    // A disabled field takes the window's colour instead of the darker field colour, so it looks
    // flat and not ready for input.
    p.setColor(d, QPalette::Base, WINDOW);
    p.setColor(d, QPalette::AlternateBase, PANEL);
    p.setColor(d, QPalette::ToolTipBase, PANEL);
    p.setColor(d, QPalette::ToolTipText, TEXT_DISABLED);
    p.setColor(d, QPalette::PlaceholderText, TEXT_DISABLED);
    p.setColor(d, QPalette::Text, TEXT_DISABLED);
    p.setColor(d, QPalette::Button, BLUE_DISABLED);
    // A little lighter than the other disabled text, because it sits on the muted blue button fill
    // and not on grey.
    p.setColor(d, QPalette::ButtonText, QColor("#9aa3ad"));
    p.setColor(d, QPalette::BrightText, TEXT_DISABLED);
    p.setColor(d, QPalette::Highlight, BLUE_DISABLED);
    p.setColor(d, QPalette::HighlightedText, TEXT_DISABLED);
    p.setColor(d, QPalette::Link, TEXT_DISABLED);
    p.setColor(d, QPalette::Light, QColor("#3a3a3a"));
    p.setColor(d, QPalette::Midlight, QColor("#333333"));
    p.setColor(d, QPalette::Mid, QColor("#2b2b2b"));
    p.setColor(d, QPalette::Dark, QColor("#151515"));
    p.setColor(d, QPalette::Shadow, QColor("#000000"));
    return p;
}

// Only what the palette cannot say: rounded frames and the red buttons.
constexpr const char* STYLE_SHEET = R"(
QFrame#controlPanel, QFrame#rightPane { background-color: #2b2b2b; border-radius: 12px; }
QFrame#listHeader { background-color: #333333; border-radius: 6px; }
QScrollArea#listFrame { background-color: #333333; border: none; border-radius: 10px; }
QWidget#listContent { background-color: transparent; }
QFrame#logFrame { background-color: #333333; border-radius: 10px; }
QFrame#promptRow { background-color: #3b3b3b; border-radius: 8px; }
QFrame#fileLine { background-color: #303030; border-radius: 6px; }
QFrame#fileChip { background-color: #454545; border-radius: 6px; }
QLabel#fileThumb { background-color: #1f1f1f; border-radius: 3px; }
QLabel#rowPicture { background-color: #1f1f1f; border-radius: 3px; }
QLabel#rowPicture[fault="true"] { border: 1px solid #f87171; }
QPushButton[danger="true"] { background-color: #b91c1c; color: #ffffff; border: none; border-radius: 6px; padding: 4px 10px; }
QPushButton[danger="true"]:hover { background-color: #991b1b; }
QPushButton[danger="true"]:pressed { background-color: #7f1d1d; }
QScrollArea#controlScroll { background: transparent; border: none; }
QWidget#controlScrollContent { background: transparent; }
QLabel#batchNotice { color: #e5e7eb; }
)";

}  // namespace

// Needs a living QApplication for the style sheet and the font lookup. The style comes before the
// palette because switching styles can reset the palette.
void apply_dark_theme() {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(dark_palette());
    // Without Inter the toolkit's default font and size stay; the 13 pixels apply just when the
    // family is found.
    if (QFontDatabase::hasFamily(QStringLiteral("Inter"))) QApplication::setFont(inter_font(13, false));
    // setStyleSheet() belongs to the QApplication object, unlike the static calls above, so the
    // instance is fetched and checked; with none, the sheet is skipped.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) app->setStyleSheet(STYLE_SHEET);
}

// The size is in pixels, not points, so it does not follow the screen's font DPI; it must be above
// zero, as Qt rejects other values.
QFont inter_font(int pixel_size, bool bold) {
    QFont f(QStringLiteral("Inter"));
    f.setPixelSize(pixel_size);
    f.setBold(bold);
    return f;
}

// The sheet's danger="true" selector matches this property. Qt does not re-evaluate such selectors
// when a property changes later, so set it before the button is first shown.
void make_danger_button(QPushButton* button) { button->setProperty("danger", true); }

}  // namespace clipmill::app
