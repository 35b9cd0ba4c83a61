#include "multi_progress_bar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QTimer>

#include "qt_application.h"

namespace zul {
namespace {

class CountingBar : public TMultiProgressBar {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* event) override {
        ++paints;
        TMultiProgressBar::paintEvent(event);
    }
};

bool isGreen(const QImage& image, int x) {
    return image.pixelColor(x, image.height() / 2) == QColor(Qt::green);
}

TEST(MultiProgressBar, SegmentsAreIndexedAndOutOfRangeIsRefused) {
    test::ensureQtApplication();
    TMultiProgressBar bar;
    EXPECT_EQ(bar.AddSegment(0, 10, 0, Qt::green), 0);
    EXPECT_EQ(bar.AddSegment(10, 10, 15, Qt::green), 1);
    bar.SetPosition(1, 18);
    EXPECT_EQ(bar.segments()[1].position, 18);
    for (int index : {-1, 2}) {
        try {
            bar.SetPosition(index, 0);
            FAIL() << index;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "MultiProgressBar.SetPosition: Index out of range");
        }
    }
    bar.Clear();
    EXPECT_TRUE(bar.segments().empty());
    EXPECT_THROW(bar.SetPosition(0, 0), std::out_of_range);
    EXPECT_EQ(bar.AddSegment(0, 5, 0, Qt::green), 0);
}

TEST(MultiProgressBar, EachSegmentFillsItsShareFromItsLeftEdge) {
    test::ensureQtApplication();
    TMultiProgressBar bar;
    bar.resize(202, 20);                       // 200 pixels inside the frame
    bar.AddSegment(0, 100, 50, Qt::green);     // first quarter filled of its half
    bar.AddSegment(100, 300, 100, Qt::green);  // nothing filled yet
    bar.SetPosition(1, 250);                   // half of its three quarters
    const QImage image = bar.grab().toImage();
    // Bar pixels 1..200: segment 0 is 1..50, filled 1..25; segment 1 is 51..200, filled 51..125.
    EXPECT_TRUE(isGreen(image, 2));
    EXPECT_TRUE(isGreen(image, 24));
    EXPECT_FALSE(isGreen(image, 28));
    EXPECT_FALSE(isGreen(image, 49));
    EXPECT_TRUE(isGreen(image, 52));
    EXPECT_TRUE(isGreen(image, 124));
    EXPECT_FALSE(isGreen(image, 128));
    EXPECT_FALSE(isGreen(image, 199));
}

// Changes never paint by themselves: the bar repaints only when its single-shot timer of a tenth
// of a second runs out, at most once each time, and a steady stream of changes does not hold the
// timer back.
TEST(MultiProgressBar, ManyChangesAreCoalescedIntoFewRepaints) {
    test::ensureQtApplication();
    CountingBar bar;
    bar.resize(300, 20);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    for (int i = 0; i < 16; ++i) bar.AddSegment(i * 1000, 1000, i * 1000, Qt::green);
    auto* timer = bar.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isSingleShot());
    EXPECT_EQ(timer->interval(), 100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !timer->isActive(); }, 10000));
    QApplication::processEvents();

    int timeouts = 0;
    QObject::connect(timer, &QTimer::timeout, [&] { ++timeouts; });
    bar.paints = 0;
    int64_t changes = 0;
    const bool timerRanOut = QTest::qWaitFor(
        [&] {
            for (int i = 0; i < 16; ++i, ++changes) bar.SetPosition(i, i * 1000 + changes % 1000);
            return timeouts >= 3;
        },
        20000);
    ASSERT_TRUE(timerRanOut) << "the timer never ran out under a stream of " << changes
                             << " changes";
    QApplication::processEvents();
    EXPECT_GE(bar.paints, 1);
    EXPECT_LE(bar.paints, timeouts) << changes << " changes";
}

}  // namespace
}  // namespace zul
