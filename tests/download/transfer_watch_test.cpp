#include "transfer_watch.h"

#include <gtest/gtest.h>

namespace zul {
namespace {

using Verdict = TransferWatch::Verdict;

TransferBounds bounds() {
    TransferBounds result;
    result.headerTimeout = std::chrono::milliseconds(400);
    result.maxHeaderBytes = 1000;
    result.floorBytesPerSecond = 1000;
    result.floorWindow = std::chrono::milliseconds(1000);
    return result;
}

TEST(TransferWatch, HeadersMustCompleteInTimeAndSize) {
    TransferWatch unsent(bounds());
    EXPECT_EQ(unsent.check(60000), Verdict::Fine) << "connecting is libcurl's to time";

    TransferWatch slow(bounds());
    slow.sent(100);
    EXPECT_TRUE(slow.addHeaderBytes(999));
    EXPECT_EQ(slow.check(499), Verdict::Fine);
    EXPECT_EQ(slow.check(500), Verdict::HeadersTooSlow);

    TransferWatch large(bounds());
    large.sent(0);
    EXPECT_FALSE(large.addHeaderBytes(1001));
    EXPECT_EQ(large.check(1), Verdict::HeadersTooLarge);

    TransferWatch done(bounds());
    done.sent(0);
    done.headersComplete(100);
    EXPECT_EQ(done.check(5000 - 1), Verdict::BelowFloor) << "the body's clock, not the header's";
    EXPECT_FALSE(done.keepsFloor(5000)) << "header bytes are no progress";
}

// Body bytes per tick of 100 ms, the floor being 1000 bytes/s over 1 s.
TEST(TransferWatch, TheFloorIsKeptOverTheRecentWindow) {
    const struct {
        const char* name;
        std::vector<int> bytesPerTick;
        Verdict last;
        bool progress;  // at the last tick
    } cases[] = {
        {"young and slow: not yet dropped, but no progress", {10, 10, 10}, Verdict::Fine, false},
        {"young and fast", {500}, Verdict::Fine, true},
        {"at the floor for a window", std::vector<int>(10, 100), Verdict::Fine, true},
        {"dripping for a window", std::vector<int>(10, 99), Verdict::BelowFloor, false},
        {"fast, then dripping for a window",
         {5000, 5000, 5000, 5000, 5000, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         Verdict::BelowFloor,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferWatch watch(bounds());
        watch.sent(0);
        watch.headersComplete(0);
        Verdict verdict = Verdict::Fine;
        int64_t now = 0;
        for (size_t tick = 0; tick < c.bytesPerTick.size(); ++tick) {
            if (tick > 0) {
                ASSERT_EQ(verdict, Verdict::Fine) << "at " << now;
            }
            now += 100;
            watch.addBody(static_cast<size_t>(c.bytesPerTick[tick]));
            verdict = watch.check(now);
        }
        EXPECT_EQ(verdict, c.last);
        EXPECT_EQ(watch.keepsFloor(now), c.progress);
    }
}

}  // namespace
}  // namespace zul
