/*
 * Checks how a download is cut into parts and how each part tracks its progress. planParts splits
 * a length into ranges by integer division. DownloadPart builds its Range header from StartOffset
 * plus DataCount, up to EndOffset. acceptableBytes caps how much of an incoming block a part may
 * take.
 */
#include "part_plan.h"

#include <gtest/gtest.h>

namespace zul {
namespace {

struct PlanCase {
    int64_t length;
    int parts;
    std::vector<std::pair<int64_t, int64_t>> ranges;
};

TEST(PartPlan, SplitsByIntegerDivisionAndLastPartEndsAtLength) {
    // For 7 bytes in 3 parts, 7 / 3 = 2, so parts start at 0, 2 and 4, and the last takes the
    // remainder up to 7. A length below the part count leaves every part but the last empty.
    const PlanCase cases[] = {
        {100, 5, {{0, 20}, {20, 40}, {40, 60}, {60, 80}, {80, 100}}},
        {7, 3, {{0, 2}, {2, 4}, {4, 7}}},
        {3, 5, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 3}}},
        {0, 2, {{0, 0}, {0, 0}}},
    };
    for (const PlanCase& c : cases) {
        const auto parts = planParts(c.length, c.parts, u"http://h/f");
        ASSERT_EQ(parts.size(), c.ranges.size()) << c.length;
        int64_t covered = 0;
        for (size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i].StartOffset, c.ranges[i].first) << c.length << " part " << i;
            EXPECT_EQ(parts[i].EndOffset, c.ranges[i].second) << c.length << " part " << i;
            EXPECT_EQ(parts[i].DataCount, 0);
            EXPECT_EQ(parts[i].URL, u"http://h/f");
            covered += parts[i].span();
        }
        EXPECT_EQ(covered, c.length) << "spans must tile the file";
    }
}

TEST(PartPlan, RangeHeaderNamesNextOffsetAndEndOffset) {
    DownloadPart part{1000, 2000, 0, u""};
    EXPECT_EQ(part.rangeValue(), "bytes=1000-2000");
    part.DataCount = 250;
    EXPECT_EQ(part.rangeValue(), "bytes=1250-2000");
    EXPECT_EQ(part.remaining(), 750);
    EXPECT_FALSE(part.complete());
    part.DataCount = 1000;
    EXPECT_TRUE(part.complete());
}

TEST(PartPlan, APartNeverTakesMoreThanItsSpan) {
    const DownloadPart part{0, 10, 4, u""};  // 6 bytes left
    EXPECT_EQ(acceptableBytes(part, 0, 3), 3);
    EXPECT_EQ(acceptableBytes(part, 0, 7), 6);  // the inclusive end's extra byte is dropped
    EXPECT_EQ(acceptableBytes(part, 5, 4), 1);  // 5 already buffered
    EXPECT_EQ(acceptableBytes(part, 6, 100), 0);
}

}  // namespace
}  // namespace zul
