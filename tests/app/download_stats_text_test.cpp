// The statistics texts of the download panels.
#include <gtest/gtest.h>

#include "download_stats_text.h"

using namespace zul;
using namespace std::chrono_literals;

TEST(DownloadStatsText, PercentDone) {
    const std::pair<double, const char*> cases[] = {
        {0, "完成:  0%"},    {5.4, "完成:  5%"}, {99.4, "完成: 99%"},
        {99.6, "完成:100%"}, {100, "完成:100%"},
    };
    for (const auto& [percent, text] : cases)
        EXPECT_EQ(PercentDoneText(percent), QString::fromUtf8(text)) << percent;
}

// The text shows the value divided by eight, to two decimals, padded to six places: 9.84 / 8 =
// 1.23 and 8 × 123.456 / 8 rounds to 123.46.
TEST(DownloadStatsText, SpeedIsKilobitsOverEightWithTheRegionalSeparator) {
    const struct {
        double kilobits;
        char separator;
        const char* text;
    } cases[] = {
        {9.84, '.', "速度:  1.23 KB/s"},
        {9.84, ',', "速度:  1,23 KB/s"},
        {0, '.', "速度:  0.00 KB/s"},
        {80000, ',', "速度:10000,00 KB/s"},  // wider than 6: nothing is cut
        {8 * 123.456, '.', "速度:123.46 KB/s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpeedText(c.kilobits, QLatin1Char(c.separator)), QString::fromUtf8(c.text))
            << c.kilobits;
}

// Whole hours are dropped and seconds are cut off, not rounded: 59999 ms gives 00:59, and 1 h 2
// min 3 s gives 02:03.
TEST(DownloadStatsText, ElapsedShowsMinutesAndSecondsWithoutHours) {
    const std::pair<std::chrono::milliseconds, const char*> cases[] = {
        {0ms, "耗时:00:00"},
        {59999ms, "耗时:00:59"},
        {1h + 2min + 3s, "耗时:02:03"},
        {25h + 59min + 59s + 999ms, "耗时:59:59"},
    };
    for (const auto& [elapsed, text] : cases)
        EXPECT_EQ(ElapsedText(elapsed), QString::fromUtf8(text)) << elapsed.count();
}

TEST(DownloadStatsText, SizesUseFormatByteSize) {
    // 1500000 bytes / 1048576 ≈ 1.43, so MB here counts 1024 × 1024 bytes.
    EXPECT_EQ(TotalSizeText(1500000, QLatin1Char(',')), QStringLiteral("总大小:1,43 MB"));
    EXPECT_EQ(ReceivedText(0, QLatin1Char('.')), QStringLiteral("已下载:0 Byte"));
}
