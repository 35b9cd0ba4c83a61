/*
 * Checks FormatByteSize on fixed byte counts: negative input yields "error", counts below 1024
 * stay in bytes, larger ones show in KB, MB or GB with up to two decimals rounded half to even and
 * trailing zeros dropped.
 */
#include "format_byte_size.h"

#include <gtest/gtest.h>

using zul::FormatByteSize;

// 1048575 bytes is 1023.999 KB and shows as "1024 KB", not "1 MB": the unit follows the byte
// count, not the rounded value.
TEST(FormatByteSize, UnitsRoundingAndLimits) {
    const struct {
        int64_t bytes;
        const char* expected;
    } cases[] = {
        {-1, "error"},        {0, "0 Byte"},          {1023, "1023 Byte"},
        {1024, "1 KB"},       {1536, "1.5 KB"},       {1100, "1.07 KB"},
        {1152, "1.12 KB"},  // 112.5 hundredths go to the even 112
        {1048575, "1024 KB"}, {5000000, "4.77 MB"},   {1073741823, "1024 MB"},
        {1073741824, "1 GB"}, {3221225472LL, "3 GB"}, {5368709120LL + 536870912, "5.5 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatByteSize(c.bytes).toStdString(), c.expected) << c.bytes;
}

TEST(FormatByteSize, UsesTheRegionalDecimalSeparator) {
    EXPECT_EQ(FormatByteSize(1536, QLatin1Char(',')).toStdString(), "1,5 KB");
}
