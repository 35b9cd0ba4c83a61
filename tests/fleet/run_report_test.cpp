// The run report's query: what a shop sends is bounded and encoded, and what a log holds is taken
// only when it is a whole, plausible report.
#include <gtest/gtest.h>

#include "run_report.h"

using namespace zul;

namespace {

// A valid id is 32 lower-case hex digits; the refusal cases alter its length, its case or one
// digit.
const char kId[] = "0123456789abcdef0123456789abcdef";

// Fills every field, with a result that holds a comma and blanks so it must be percent-encoded,
// and a byte count beyond 32 bits.
RunReport sample() {
    RunReport report;
    report.shopId = kId;
    report.versionBefore = "1.2.3.4";
    report.versionAfter = "1.2.3.5";
    report.target = "1.2.3.5";
    report.result = "updated, caller not started";
    report.exitCode = 0;
    report.bytesFetched = 123456789012ULL;
    report.road = "differential";
    report.seconds = 42;
    report.updaterVersion = "2.0.0.0";
    return report;
}

}  // namespace

TEST(RunReportQuery, CarriesEveryFieldEncodedAndReadsBackTheSame) {
    const std::string query = reportQuery(sample());
    // The keys come in a fixed order, ending with updater. The comma encodes as %2C and a blank as
    // %20, not as '+'.
    EXPECT_EQ(query,
              "v=1&id=0123456789abcdef0123456789abcdef&from=1.2.3.4&to=1.2.3.5&target=1.2.3.5"
              "&result=updated%2C%20caller%20not%20started&code=0&bytes=123456789012"
              "&road=differential&secs=42&updater=2.0.0.0");
    const std::optional<RunReport> back = parseReportQuery(query);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->shopId, kId);
    EXPECT_EQ(back->versionBefore, "1.2.3.4");
    EXPECT_EQ(back->versionAfter, "1.2.3.5");
    EXPECT_EQ(back->result, "updated, caller not started");
    EXPECT_EQ(back->bytesFetched, 123456789012ULL);
    EXPECT_EQ(back->road, "differential");
    EXPECT_EQ(back->seconds, 42u);
    EXPECT_EQ(back->updaterVersion, "2.0.0.0");
    EXPECT_FALSE(back->rolloutPercent);
    // The share of a staged rollout goes last, only when the target has one.
    RunReport held = sample();
    held.rolloutPercent = 25;
    // rollout is only written when set, after every other key, and reads back as the same number.
    EXPECT_EQ(reportQuery(held), query + "&rollout=25");
    EXPECT_EQ(parseReportQuery(reportQuery(held))->rolloutPercent, 25);
}

TEST(RunReportQuery, HostileTextIsCutCleanedAndEncodedOnTheWayOut) {
    RunReport report = sample();
    // A target from a bad command line: control characters, a query separator, a quote, bytes
    // of another code page, and far too long.
    report.target = "1.2\r\n&id=x\"" + std::string("\xd6\xd0") + std::string(5000, 'A');
    report.result = std::string("a\0b", 3);
    const std::string query = reportQuery(report);
    // The query stays under 600 bytes although the target alone held over 5000. Only unreserved
    // characters, '%', '&' and '=' may appear, so the '&' and the quote inside a value must leave
    // encoded.
    EXPECT_LT(query.size(), 600u);
    EXPECT_EQ(query.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                      "0123456789-._~%&="),
              std::string::npos)
        << query;
    const std::optional<RunReport> back = parseReportQuery(query);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->shopId, kId);  // the "&id=x" inside a value changed nothing
    EXPECT_EQ(back->target.size(), kReportTextLimit);
    EXPECT_EQ(back->target.substr(0, 12), "1.2??&id=x\"?");
    EXPECT_EQ(back->result, "a?b");
}

// The table pins where parsing is lenient and where it refuses. Unknown keys and a pair without
// '=' are accepted. A bad id, a missing result or code, a repeated key, an oversized query, and
// numbers that are malformed or out of range are all refused. Code -1 passes while 100000 does
// not, and rollout must be 0 to 100; "25%25" decodes to "25%", which is no number.
TEST(RunReportQuery, RefusesWhatIsNoWholeReportAndIgnoresKeysOfLaterVersions) {
    const std::string good = reportQuery(sample());
    // Replaces the first occurrence of from in the sent query, so one field goes wrong while the
    // rest stays as sent.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string query = good;
        query.replace(query.find(from), from.size(), to);
        return query;
    };
    const struct {
        const char* name;
        std::string query;
        bool taken;
    } cases[] = {
        {"as sent", good, true},
        {"a key of a later version", good + "&bucket=17", true},
        {"a pair without =", good + "&flag", true},
        {"a short id", with(kId, std::string(kId).substr(1)), false},
        {"an upper-case id", with("abcdef0123456789abcdef", "ABCDEF0123456789abcdef"), false},
        {"an encoded id that is not hex", with(kId, "%30123456789abcdef0123456789abcdeg"), false},
        {"no id", with("id=", "xid="), false},
        {"no result", with("result=", "outcome="), false},
        {"no exit code", with("code=0", "kode=0"), false},
        {"an exit code that is no number", with("code=0", "code=4x"), false},
        {"an exit code out of range", with("code=0", "code=100000"), false},
        {"a negative exit code in range", with("code=0", "code=-1"), true},
        {"bytes beyond 64 bits", with("bytes=123456789012", "bytes=99999999999999999999"), false},
        {"negative seconds", with("secs=42", "secs=-42"), false},
        {"a broken escape", with("to=1.2.3.5", "to=1.2.3.5%G1"), false},
        {"an escape cut off", with("to=1.2.3.5", "to=1.2.3.5%4"), false},
        {"an id given twice", good + "&id=" + std::string(kId), false},
        {"a result given twice", good + "&result=updated", false},
        {"a huge query", good + "&pad=" + std::string(5000, 'x'), false},
        {"a rollout share", good + "&rollout=25", true},
        {"a rollout share of 0", good + "&rollout=0", true},
        {"a rollout share over 100", good + "&rollout=101", false},
        {"a rollout share that is no number", good + "&rollout=25%25", false},
        {"a rollout share given twice", good + "&rollout=25&rollout=50", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseReportQuery(c.query).has_value(), c.taken) << c.name << ": " << c.query;
}

// Exit codes fall into three groups: 4 to 7 are failures; 0, 10 and 12 are finished runs; the
// rest, among them 9 and 11 used in the fleet tests, count as neither.
TEST(RunReportQuery, ExitCodesOfFailuresAndOfFinishedRuns) {
    for (int code : {4, 5, 6, 7}) EXPECT_TRUE(failedRun(code) && !finishedRun(code)) << code;
    for (int code : {0, 10, 12}) EXPECT_TRUE(finishedRun(code) && !failedRun(code)) << code;
    for (int code : {2, 3, 8, 9, 11, 13, -1, 99})
        EXPECT_FALSE(failedRun(code) || finishedRun(code)) << code;
}
