// The window on a 1024×600 laptop screen: it opens within the screen, its
// minimum size fits, the control column scrolls so every control can be
// reached, and the log gives way before the list does.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "app_test_support.hpp"

using namespace clipmill;
using namespace clipmill::apptest;

TEST(SmallScreen, TheWindowFitsAndEveryControlCanBeReached) {
    AppFixture f;
    auto& a = *f.app;
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(room.size(), QSize(1024, 600)) << "the test runs on the small screen";
    a.root->show();
    QTest::qWait(50);
    EXPECT_LE(a.root->width(), room.width());
    EXPECT_LE(a.root->height(), room.height());
    EXPECT_LE(a.root->minimumWidth(), room.width());
    EXPECT_LE(a.root->minimumHeight(), room.height());

    auto* scroll = a.root->findChild<QScrollArea*>("controlScroll");
    ASSERT_NE(scroll, nullptr);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the controls fit; nothing to scroll";
    // The last controls of the column come into view when scrolled to.
    for (QPushButton* b : {a.btn_start, a.btn_stop_sending, a.btn_stop}) {
        scroll->ensureWidgetVisible(b);
        QTest::qWait(10);
        const QRect in_view(b->mapTo(scroll->viewport(), QPoint(0, 0)), b->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(in_view)) << b->text().toStdString();
        // Wide enough to read: never cut by the column's edge.
        EXPECT_GE(b->width(), b->sizeHint().width() - 1) << b->text().toStdString();
    }
    // The list keeps room for rows; the log stays usable.
    EXPECT_GE(a.log_box->height(), 90);
    EXPECT_GE(a.list_frame->height(), 150);
    // The header's buttons stay inside the window.
    for (QWidget* w : {static_cast<QWidget*>(a.merge_btn), static_cast<QWidget*>(a.retry_failed_btn)}) {
        const QPoint right = w->mapTo(a.root, QPoint(w->width(), 0));
        EXPECT_LE(right.x(), a.root->width()) << w->objectName().toStdString();
    }
}
