// The release record's text: what the writer writes the reader reads back, and every record a
// shop must not take is refused with a reason.
#include <gtest/gtest.h>

#include "release_record.h"

using namespace zul;

namespace {

// 64 lower-case hex characters, the digest form the parser takes; the same letter in upper case is
// refused below.
const std::string kDigest(64, 'a');

// The size 123456789012 is above 4294967295, so the round trip needs the full 64-bit size.
ReleaseRecord sample() {
    ReleaseRecord record;
    record.path = "1.2.3.4.7/client.rar";
    record.version = "1.2.3.4.7";
    record.size = 123456789012ull;
    record.sha256 = kDigest;
    return record;
}

}  // namespace

// Covers three shapes: a plain record, one with the allowance set, and a top-level tool record
// with no version.
TEST(ReleaseRecord, WhatIsWrittenReadsBackTheSame) {
    ReleaseRecord withAllowance = sample();
    withAllowance.installableOverNewer = true;
    ReleaseRecord tool = sample();
    tool.path = "flyway.rar";
    tool.version.reset();
    for (const ReleaseRecord& record : {sample(), withAllowance, tool}) {
        SCOPED_TRACE(writeReleaseRecord(record));
        EXPECT_EQ(parseReleaseRecord(writeReleaseRecord(record)), record);
    }
    // The written form is a header with format 1, then tab-separated key and value lines in the
    // order path, version, size, sha256. With the allowance false, no allowance line is written.
    EXPECT_EQ(writeReleaseRecord(sample()),
              "ZulUpdate-Release\t1\npath\t1.2.3.4.7/client.rar\nversion\t1.2.3.4.7\n"
              "size\t123456789012\nsha256\t" +
                  kDigest + "\n");
}

// Under major format 1 a minor number such as 1.3 is read and CRLF endings are stripped. A field
// after the path value and the unknown signed-at key are skipped. Size 0 is accepted, and a
// missing version line leaves the version empty.
TEST(ReleaseRecord, CrLfLaterMinorFormatsAndUnknownLinesAreRead) {
    const std::string text =
        "ZulUpdate-Release\t1.3\r\npath\ta/b.rar\textra\r\nsigned-at\t2026\r\n"
        "size\t0\r\nsha256\t" +
        kDigest + "\r\n";
    const ReleaseRecord record = parseReleaseRecord(text);
    EXPECT_EQ(record.path, "a/b.rar");
    EXPECT_FALSE(record.version.has_value());
    EXPECT_EQ(record.size, 0u);
}

// Each case breaks one rule. The header and major format 1 are required, and path, size and digest
// must be present, with path and version at most once. The path must stay relative, with no ..,
// empty name, backslash or control character. Every value must be there, the size must fit 64 bits
// unsigned, and the digest must be 64 lower-case hex characters. An allowance of no is refused
// rather than read as false, and 5000 extra characters make the text too large.
TEST(ReleaseRecord, MalformedRecordsAreRefused) {
    const std::string head = "ZulUpdate-Release\t1\n";
    const std::string body = "size\t5\nsha256\t" + kDigest + "\n";
    const struct {
        const char* why;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"another header", "ZulUpdate-Manifest\t1.1\npath\ta.rar\n" + body},
        {"another major format", "ZulUpdate-Release\t2\npath\ta.rar\n" + body},
        {"no format number", "ZulUpdate-Release\npath\ta.rar\n" + body},
        {"no path", head + body},
        {"no size", head + "path\ta.rar\nsha256\t" + kDigest + "\n"},
        {"no digest", head + "path\ta.rar\nsize\t5\n"},
        {"path twice", head + "path\ta.rar\npath\tb.rar\n" + body},
        {"version twice", head + "path\ta.rar\nversion\t1.2.3.4\nversion\t1.2.3.5\n" + body},
        {"absolute path", head + "path\t/etc/a.rar\n" + body},
        {"climbing path", head + "path\t1.2.3.4/../a.rar\n" + body},
        {"empty name in path", head + "path\t1.2.3.4//a.rar\n" + body},
        {"backslash in path", head + "path\t1.2.3.4\\a.rar\n" + body},
        {"control character in path", head + "path\ta\x1b[2J.rar\n" + body},
        {"empty value", head + "path\t\n" + body},
        {"line without value", head + "path\n" + body},
        {"three-field version", head + "path\ta.rar\nversion\t1.2.3\n" + body},
        {"version with a blank", head + "path\ta.rar\nversion\t1.2.3.4 \n" + body},
        {"negative size", head + "path\ta.rar\nsize\t-5\nsha256\t" + kDigest + "\n"},
        {"size beyond 64 bits",
         head + "path\ta.rar\nsize\t99999999999999999999\nsha256\t" + kDigest + "\n"},
        {"upper-case digest",
         head + "path\ta.rar\nsize\t5\nsha256\t" + std::string(64, 'A') + "\n"},
        {"short digest", head + "path\ta.rar\nsize\t5\nsha256\t" + std::string(63, 'a') + "\n"},
        {"allowance other than yes",
         head + "path\ta.rar\n" + body + "installable-over-newer\tno\n"},
        {"larger than a record", head + "path\ta.rar\n" + body + std::string(5000, '#')},
    };
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.why);
        EXPECT_THROW(parseReleaseRecord(bad.text), ReleaseRecordError);
    }
}
