/*
 * Carries out the event handling, sizing and painting of the window's small widgets. The main
 * window turns close requests and file drops into calls to its callbacks, and both drag steps pick
 * their file through one helper. The wrapping label keeps the given text beside a copy with break
 * points, and measures that copy for its size hints. The two eliding labels cut their text afresh
 * at each paint, so the stored text stays whole.
 */
#include "app/widgets.hpp"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QTextBoundaryFinder>

namespace clipmill::app {

// Without this Qt sends the window no drag or drop events.
RootWindow::RootWindow() { setAcceptDrops(true); }

void RootWindow::closeEvent(QCloseEvent* event) {
    // Ignored before the callback runs, so the window stays open even when no callback is set.
    event->ignore();
    if (on_close_request) on_close_request();
}

namespace {

// Skips web links and other non-local URLs: a link followed by two files gives the first file.
// Empty when there is none.
QString first_local_file(const QMimeData* data) {
    if (!data || !data->hasUrls()) return {};
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) return url.toLocalFile();
    }
    return {};
}

}  // namespace

void RootWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Qt delivers the drop only after the drag was accepted, so the test here matches the one in
    // dropEvent.
    if (on_file_drop && !first_local_file(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
        return;
    }
    QMainWindow::dragEnterEvent(event);
}

void RootWindow::dropEvent(QDropEvent* event) {
    const QString path = first_local_file(event->mimeData());
    if (!on_file_drop || path.isEmpty()) {
        QMainWindow::dropEvent(event);
        return;
    }
    event->acceptProposedAction();
    on_file_drop(path);
}

WrapLabel::WrapLabel(int wrap_width, QWidget* parent) : QLabel(parent), wrap_width_(wrap_width) {
    setWordWrap(true);
    // Keeps a path with characters such as "<" from being read as rich text.
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setMaximumWidth(wrap_width);
}

void WrapLabel::set_wrapped_text(const QString& text) {
    plain_ = text;
    // A zero-width space after every character cluster lets a path break
    // anywhere, as a word-wrapping label cannot break inside one long word.
    QString shown;
    // At most one break point per UTF-16 unit, so "abc" needs 6.
    shown.reserve(text.size() * 2);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype prev = 0;
    // Steps by grapheme, so a surrogate pair or a letter with its combining marks is never split.
    for (qsizetype pos = finder.toNextBoundary(); pos != -1; pos = finder.toNextBoundary()) {
        shown += QStringView(text).mid(prev, pos - prev);
        shown += QChar(0x200B);
        prev = pos;
    }
    setText(shown);
    // The panel sizes itself from this label: let every layout up to the
    // window see the new hint, not only the nearest one.
    for (QWidget* w = this; w && !w->isWindow(); w = w->parentWidget()) w->updateGeometry();
}

QSize WrapLabel::sizeHint() const {
    // Measured the way the label lays its text out, break points included.
    const QRect used = fontMetrics().boundingRect(QRect(0, 0, wrap_width_ - 2 * margin(), 1 << 20),
                                                  int(Qt::TextWordWrap | alignment()), text());
    // With a wrap width of 300 and no margin, text 120 wide asks for 122 and text 299 wide for
    // 300.
    const int w = std::min(std::max(used.width() + 2 * margin() + 2, 1), wrap_width_);
    // An empty label keeps the height of one line.
    const int h = plain_.isEmpty() ? fontMetrics().height() : heightForWidth(w);
    return {w, h};
}

// Width 1 lets a layout squeeze the label below its preferred width.
QSize WrapLabel::minimumSizeHint() const { return {1, sizeHint().height()}; }

QSize ElideLabel::minimumSizeHint() const {
    // A few letters and the ellipsis stay readable.
    const int w = 4 * fontMetrics().averageCharWidth() + fontMetrics().horizontalAdvance(QChar(0x2026));
    return {w, QLabel::minimumSizeHint().height()};
}

void ElideLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    style()->drawItemText(&painter, area, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
}

void DoubleClickLabel::paintEvent(QPaintEvent* event) {
    // Wrapped text is left to QLabel, since cutting each line would defeat the wrapping.
    if (wordWrap()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QRect area = contentsRect();
    const QFontMetrics fm = fontMetrics();
    QStringList lines = text().split(QLatin1Char('\n'));
    // Cut line by line, so one long line does not shorten the others.
    for (QString& line : lines) line = fm.elidedText(line, Qt::ElideRight, area.width());
    style()->drawItemText(&painter, area, int(alignment()), palette(), isEnabled(), lines.join(QLatin1Char('\n')),
                          foregroundRole());
}

void DoubleClickLabel::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && on_double_click) {
        on_double_click();
        return;
    }
    QLabel::mouseDoubleClickEvent(event);
}

}  // namespace clipmill::app
