// Access log lines in nginx's combined format and the reading of log files, plain and gzip: good
// lines, lines of other requests, broken and hostile lines.
#include <gtest/gtest.h>
#include <zlib.h>

#include "access_log_line.h"
#include "log_line_reader.h"
#include "temp_dir.h"

using namespace zul;
using namespace zul::test;

namespace {

// The full path and query of a report request, spliced into the request lines below; the second
// test expects the query it reads back to be everything after the first '?'.
const std::string kReport =
    "/update/zulupdate/report?v=1&id=0123456789abcdef0123456789abcdef&result=updated&code=0";

// Builds a combined-format line with a fixed client address, the time in brackets and the request
// in quotes. The default rest is status 200, size 0, a referrer and an agent; passing an empty
// rest leaves a line with no status.
std::string line(const std::string& user, const std::string& time, const std::string& request,
                 const std::string& rest = " 200 0 \"-\" \"ZulUpdate\"") {
    return "10.0.0.7 - " + user + " [" + time + "] \"" + request + "\"" + rest;
}

// Writes the bytes as one gzip member through zlib. Mode "ab" appends a second member to an
// existing file instead of replacing it. A failed ASSERT returns from this helper only, not from
// the calling test.
void writeGzip(const std::string& path, const std::string& bytes, const char* mode = "wb") {
    gzFile file = gzopen(path.c_str(), mode);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(gzwrite(file, bytes.data(), static_cast<unsigned>(bytes.size())),
              static_cast<int>(bytes.size()));
    ASSERT_EQ(gzclose(file), Z_OK);
}

// Copies every line that readLogLines hands to the callback into an owned string. When counts is
// given, it also receives the tally that readLogLines returns.
std::vector<std::string> readAll(const std::string& path, LogReadCounts* counts = nullptr) {
    std::vector<std::string> lines;
    const LogReadCounts read =
        readLogLines(path, [&](std::string_view text) { lines.emplace_back(text); });
    if (counts) *counts = read;
    return lines;
}

}  // namespace

// Lines are sorted in two stages: a line that parseAccessLogLine rejects is Malformed; a parsed
// line is a Report only if reportRequestQuery yields a query, and Other otherwise. POST, a report
// path without a query, a look-alike path and the path inside another query must all fall to
// Other, even though they parse.
TEST(AccessLogLine, TellsReportRequestsOtherRequestsAndBrokenLinesApart) {
    const std::string time = "14/Dec/2026:03:37:39 +0000";
    enum Kind { Report, Other, Malformed };
    const struct {
        const char* name;
        std::string text;
        Kind kind;
    } cases[] = {
        {"a report", line("-", time, "GET " + kReport + " HTTP/1.1"), Report},
        {"a report answered 404", line("-", time, "GET " + kReport + " HTTP/1.1", " 404 153"),
         Report},
        {"a report at the tree's root", line("-", time, "GET /zulupdate/report?id=1 HTTP/1.0"),
         Report},
        {"a user name with blanks, brackets and an escaped quote",
         line("a] [b \\x22 c", time, "GET " + kReport + " HTTP/1.1"), Report},
        {"a package request", line("-", time, "GET /update/1.2.3.4/client.rar HTTP/1.1"), Other},
        {"a report path without a query", line("-", time, "GET /update/zulupdate/report HTTP/1.1"),
         Other},
        {"a POST to the report path", line("-", time, "POST " + kReport + " HTTP/1.1"), Other},
        {"a look-alike path", line("-", time, "GET /zulupdate/reports?id=1 HTTP/1.1"), Other},
        {"the report path as a query value",
         line("-", time, "GET /x?u=/zulupdate/report?id=1 HTTP/1.1"), Other},
        {"no request line (a 400)", line("-", time, "-", " 400 150 \"-\" \"-\""), Other},
        {"garbage bytes as request", line("-", time, "\\x16\\x03\\x01", " 400 150"), Other},
        {"an empty line", "", Malformed},
        {"a line of an error log", "2026/12/14 03:37:39 [error] 12#12: *1 open() \"/srv/x\" failed",
         Malformed},
        {"a month that is none", line("-", "14/Dez/2026:03:37:39 +0000", "GET / HTTP/1.1"),
         Malformed},
        {"an hour of 24", line("-", "14/Dec/2026:24:00:00 +0000", "GET / HTTP/1.1"), Malformed},
        {"a time cut short", line("-", "14/Dec/2026:03:37 +0000", "GET / HTTP/1.1"), Malformed},
        {"no status", line("-", time, "GET " + kReport + " HTTP/1.1", ""), Malformed},
        {"a status that is no number", line("-", time, "GET / HTTP/1.1", " 2x0 0"), Malformed},
        {"a request never closed", "1.2.3.4 - - [" + time + "] \"GET " + kReport, Malformed},
    };
    for (const auto& c : cases) {
        AccessLogLine parsed;
        std::string_view query;
        // reportRequestQuery is only reached after a successful parse, so it never sees a
        // half-filled AccessLogLine.
        const Kind kind = !parseAccessLogLine(c.text, parsed) ? Malformed
                          : reportRequestQuery(parsed, query) ? Report
                                                              : Other;
        EXPECT_EQ(kind, c.kind) << c.name << ": " << c.text;
    }
}

// The zone offset is taken out to reach UTC: 11:37:39 at +0800 is 03:37:39 at +0000, so both must
// give the same epoch seconds.
TEST(AccessLogLine, ReadsTheTimeWithItsZoneAndTheQuery) {
    AccessLogLine parsed;
    ASSERT_TRUE(parseAccessLogLine(
        line("-", "14/Dec/2026:11:37:39 +0800", "GET " + kReport + " HTTP/1.1"), parsed));
    int64_t utc = 0;
    ASSERT_TRUE(parseLogTime("14/Dec/2026:03:37:39 +0000", utc));
    EXPECT_EQ(parsed.time, utc);
    EXPECT_EQ(utc, 1797219459);  // date -u -d '2026-12-14 03:37:39' +%s
    // A negative zone works the other way: at -0130, local midnight is 90 minutes behind UTC, so
    // 5400 seconds are added to midnight UTC. The day only exists in a leap year.
    ASSERT_TRUE(parseLogTime("29/Feb/2024:00:00:00 -0130", utc));
    EXPECT_EQ(utc, 1709164800 + 5400);
    std::string_view query;
    ASSERT_TRUE(reportRequestQuery(parsed, query));
    EXPECT_EQ(query, kReport.substr(kReport.find('?') + 1));
    EXPECT_EQ(parsed.status, 200);
}

// One text mixes CRLF and LF endings, a line one byte over kLogLineLimit, an empty line and a last
// line without a newline. The expected list shows the CR stripped, the overlong line dropped but
// counted, and the empty line kept, for 5 delivered lines.
TEST(LogLineReader, ReadsPlainAndGzipLogsAlikeAndSkipsOverlongLines) {
    TempDir dir;
    const std::string overlong(kLogLineLimit + 1, 'x');
    const std::string text = "first\r\nsecond\n" + overlong + "\nthird\n\nlast without feed";
    const std::vector<std::string> expected{"first", "second", "third", "", "last without feed"};
    writeFile(dir.file("plain.log"), text);
    writeGzip(dir.file("one.log.gz"), text);
    // Two gzip members one after the other, as `cat a.gz b.gz` makes them.
    writeGzip(dir.file("two.log.gz"), text.substr(0, 10));
    // The first member ends after 10 bytes, "first\r\nsec", so the reader must carry the line
    // "second" across the boundary between two gzip members.
    writeGzip(dir.file("two.log.gz"), text.substr(10), "ab");
    for (const char* name : {"plain.log", "one.log.gz", "two.log.gz"}) {
        LogReadCounts counts;
        EXPECT_EQ(readAll(dir.file(name), &counts), expected) << name;
        EXPECT_EQ(counts.lines, 5u) << name;
        EXPECT_EQ(counts.overlongLines, 1u) << name;
    }
}

// Two million numbered lines are written, so that half the gzip file, or the file with one byte
// damaged in its middle, still yields lines before the damage. The reader must deliver those lines
// and then throw LogReadError, not end quietly.
TEST(LogLineReader, ADamagedOrMissingLogIsAnErrorAfterTheLinesBeforeTheDamage) {
    TempDir dir;
    std::string many;
    for (int i = 0; i < 2000000; ++i) many += "line " + std::to_string(i) + "\n";
    writeGzip(dir.file("whole.gz"), many);
    const std::string gzip = readFile(dir.file("whole.gz"));
    writeFile(dir.file("cut.gz"), gzip.substr(0, gzip.size() / 2));
    std::string corrupt = gzip;
    // XOR with 0x55 always changes the byte, since 0x55 is not zero.
    corrupt[corrupt.size() / 2] ^= 0x55;
    writeFile(dir.file("corrupt.gz"), corrupt);
    for (const char* name : {"cut.gz", "corrupt.gz"}) {
        size_t lines = 0;
        EXPECT_THROW(readLogLines(dir.file(name), [&](std::string_view) { ++lines; }), LogReadError)
            << name;
        EXPECT_GT(lines, 0u) << name;
        EXPECT_LT(lines, 2000000u) << name;
    }
    // A file that does not exist throws the same LogReadError instead of giving zero lines.
    EXPECT_THROW(readLogLines(dir.file("missing.log"), [](std::string_view) {}), LogReadError);
}
