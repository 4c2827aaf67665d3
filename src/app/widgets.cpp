#include "app/widgets.hpp"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QTextBoundaryFinder>

namespace clipmill::app {

void RootWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (on_close_request) on_close_request();
}

WrapLabel::WrapLabel(int wrap_width, QWidget* parent) : QLabel(parent), wrap_width_(wrap_width) {
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setMaximumWidth(wrap_width);
}

void WrapLabel::set_wrapped_text(const QString& text) {
    plain_ = text;
    // A zero-width space after every character cluster lets a path break
    // anywhere, as a word-wrapping label cannot break inside one long word.
    QString shown;
    shown.reserve(text.size() * 2);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype prev = 0;
    for (qsizetype pos = finder.toNextBoundary(); pos != -1; pos = finder.toNextBoundary()) {
        shown += QStringView(text).mid(prev, pos - prev);
        shown += QChar(0x200B);
        prev = pos;
    }
    setText(shown);
    updateGeometry();
}

QSize WrapLabel::sizeHint() const {
    const int natural = fontMetrics().horizontalAdvance(plain_) + 2 * margin() + 2;
    const int w = std::min(std::max(natural, 1), wrap_width_);
    const int h = plain_.isEmpty() ? fontMetrics().height() : heightForWidth(w);
    return {w, h};
}

QSize WrapLabel::minimumSizeHint() const { return {1, sizeHint().height()}; }

void DoubleClickLabel::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && on_double_click) {
        on_double_click();
        return;
    }
    QLabel::mouseDoubleClickEvent(event);
}

}  // namespace clipmill::app
