// Small widget pieces the window needs and Qt lacks: a main window whose close
// request goes to the application, a label that wraps long paths at a width, a
// label that elides, a label with a double-click action, and a scroll area
// with a preferred height.
#pragma once
#include <functional>

#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QScrollArea>

namespace clipmill::app {

// The title bar's close button calls `on_close_request` and the window stays
// open; the application decides when to destroy it.
class RootWindow final : public QMainWindow {
public:
    RootWindow();
    std::function<void()> on_close_request;
    // A file dropped onto the window (the first local file of the drop).
    std::function<void(const QString& path)> on_file_drop;

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

// Asks for no more than `wrap_width` pixels and wraps its text there, even
// inside a long path without spaces.
class WrapLabel final : public QLabel {
public:
    WrapLabel(int wrap_width, QWidget* parent = nullptr);
    void set_wrapped_text(const QString& text);
    // The text as given, without the invisible break points.
    const QString& plain_text() const { return plain_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    int wrap_width_;
    QString plain_;
};

// A one-line label that shows its text cut with "…" when it gets less width
// than the text needs, instead of holding its whole width.
class ElideLabel final : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A left double-click runs `on_double_click`. Each line of its text that is
// wider than the label is drawn cut with "…"; the text itself stays whole.
class DoubleClickLabel final : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> on_double_click;

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

// The log view: asks for `preferred_height` and gives way down to its
// minimum when the window is short.
class LogView final : public QPlainTextEdit {
public:
    LogView(int preferred_height, QWidget* parent = nullptr)
        : QPlainTextEdit(parent), preferred_height_(preferred_height) {}
    QSize sizeHint() const override { return {QPlainTextEdit::sizeHint().width(), preferred_height_}; }

private:
    int preferred_height_;
};

// A scroll area that asks for a given height and stretches from there.
class SizedScrollArea final : public QScrollArea {
public:
    SizedScrollArea(int preferred_height, QWidget* parent = nullptr)
        : QScrollArea(parent), preferred_height_(preferred_height) {}
    QSize sizeHint() const override { return {QScrollArea::sizeHint().width(), preferred_height_}; }

private:
    int preferred_height_;
};

}  // namespace clipmill::app
