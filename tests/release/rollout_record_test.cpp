// The rollout record's text: what the writer writes reads back the same, and a record a shop must
// not go by is refused with a reason.
#include <gtest/gtest.h>

#include "rollout_record.h"

using namespace zul;

TEST(RolloutRecord, WhatIsWrittenReadsBackTheSameAndLaterFormatsAreRead) {
    // Fields are path, percent and serial, written in that order after a header with format 1.
    const RolloutRecord record{"1.2.3.4.7/client.rar", 25, 1797245123};
    EXPECT_EQ(
        writeRolloutRecord(record),
        "ZulUpdate-Rollout\t1\npath\t1.2.3.4.7/client.rar\npercent\t25\nserial\t1797245123\n");
    EXPECT_EQ(parseRolloutRecord(writeRolloutRecord(record)), record);
    // Both ends of the range, 0 and 100, read back unchanged.
    for (const int percent : {0, 100})
        EXPECT_EQ(parseRolloutRecord(writeRolloutRecord({"a.rar", percent, 1})).percent, percent);
    // Format 1.4 is read under major 1, keys may come in any order, and CRLF is stripped. The
    // unknown region line and the field after the serial are skipped.
    const RolloutRecord later = parseRolloutRecord(
        "ZulUpdate-Rollout\t1.4\r\nserial\t7\textra\r\nregion\teast\r\npercent\t5\r\npath\ta/"
        "b.rar\r\n");
    EXPECT_EQ(later, (RolloutRecord{"a/b.rar", 5, 7}));
}

// Path, percent and serial must all be present, and percent only once. Percent must be plain
// digits with no sign, fraction or blank, at most 100. The serial must be all digits, above zero
// and within 64 bits. The path must be relative and not climb, and 5000 extra characters make the
// text too large.
TEST(RolloutRecord, MalformedRecordsAreRefused) {
    const std::string head = "ZulUpdate-Rollout\t1\n";
    const struct {
        const char* why;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"another header", "ZulUpdate-Release\t1\npath\ta.rar\npercent\t5\nserial\t1\n"},
        {"another major format", "ZulUpdate-Rollout\t2\npath\ta.rar\npercent\t5\nserial\t1\n"},
        {"no path", head + "percent\t5\nserial\t1\n"},
        {"no percent", head + "path\ta.rar\nserial\t1\n"},
        {"no serial", head + "path\ta.rar\npercent\t5\n"},
        {"percent twice", head + "path\ta.rar\npercent\t5\npercent\t100\nserial\t1\n"},
        {"percent without value", head + "path\ta.rar\npercent\nserial\t1\n"},
        {"percent over 100", head + "path\ta.rar\npercent\t101\nserial\t1\n"},
        {"negative percent", head + "path\ta.rar\npercent\t-1\nserial\t1\n"},
        {"percent with a sign", head + "path\ta.rar\npercent\t+5\nserial\t1\n"},
        {"percent with a fraction", head + "path\ta.rar\npercent\t2.5\nserial\t1\n"},
        {"percent with a space", head + "path\ta.rar\npercent\t 5\nserial\t1\n"},
        {"serial zero", head + "path\ta.rar\npercent\t5\nserial\t0\n"},
        {"serial beyond 64 bits", head + "path\ta.rar\npercent\t5\nserial\t99999999999999999999\n"},
        {"serial not a number", head + "path\ta.rar\npercent\t5\nserial\tx1\n"},
        {"path leaving the tree", head + "path\t../a.rar\npercent\t5\nserial\t1\n"},
        {"absolute path", head + "path\t/a.rar\npercent\t5\nserial\t1\n"},
        {"too large", head + "path\ta.rar\npercent\t5\nserial\t1\n" + std::string(5000, '#')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_THROW(parseRolloutRecord(c.text), RolloutRecordError);
    }
}
