// The painting throttle, driven by a fake clock: how many reports reach the screen, and that the
// last one always does.
#include "paint_throttle.h"

#include <gtest/gtest.h>

using namespace zul;
using std::chrono::milliseconds;

namespace {

struct FakeClock {
    milliseconds now{1000};
    PaintThrottle::Clock clock() {
        return [this] { return now; };
    }
};

}  // namespace

TEST(PaintThrottle, ReportsAreThinnedToTheIntervalAndTheLastIsKept) {
    struct Case {
        int reports;
        int stepMs;  // clock advance between two reports
        int maxPaints;
    };
    // 33 ms interval: 2,000 reports in one second reach the screen at most 31 times; reports
    // further apart than the interval all do; a frozen clock lets only the first through.
    for (const Case& c : {Case{2000, 0, 1}, Case{1000, 1, 31}, Case{4080, 1, 124}, Case{50, 40, 50},
                          Case{10, 33, 10}}) {
        FakeClock time;
        PaintThrottle throttle(milliseconds(33), time.clock());
        int paints = 0;
        int lastPainted = -1;
        for (int i = 0; i < c.reports; ++i) {
            if (throttle.admit()) ++paints, lastPainted = i;
            time.now += milliseconds(c.stepMs);
        }
        SCOPED_TRACE(testing::Message() << c.reports << " reports, " << c.stepMs << " ms apart");
        EXPECT_LE(paints, c.maxPaints);
        EXPECT_GE(paints, 1);
        // When the last report was held back the final flush paints it, and only then.
        EXPECT_EQ(throttle.takePending(), lastPainted != c.reports - 1);
        EXPECT_FALSE(throttle.takePending());
    }
}

TEST(PaintThrottle, ASteadyStreamIsPaintedAboutThirtyTimesASecond) {
    FakeClock time;
    PaintThrottle throttle(PaintThrottle::kDefaultInterval, time.clock());
    int paints = 0;
    for (int i = 0; i < 10000; ++i, time.now += milliseconds(1)) paints += throttle.admit();
    EXPECT_GE(paints, 290);  // ten seconds: the bars keep moving
    EXPECT_LE(paints, 310);
}

TEST(PaintThrottle, ANewStreamPaintsItsFirstReportAtOnce) {
    FakeClock time;
    PaintThrottle throttle(milliseconds(33), time.clock());
    EXPECT_TRUE(throttle.admit());
    EXPECT_FALSE(throttle.admit());
    throttle.reset();
    EXPECT_FALSE(throttle.takePending());  // what was held belongs to the old stream
    EXPECT_TRUE(throttle.admit());
}
