// The fleet told from run reports: logs read in any order give the same fleet; failures in a row
// end at a finished run; the installed version outlives failed runs; hostile lines count as
// refused or malformed, never as shops.
#include <gtest/gtest.h>

#include <algorithm>

#include "fleet_printout.h"
#include "fleet_tally.h"

using namespace zul;

namespace {

constexpr int64_t kDay = 86400;
const int64_t kStart = 1797219459;  // 2026-12-14 03:37:39 UTC

std::string shop(char c) {
    return std::string(32, c);
}

std::string logTime(int64_t seconds) {
    const auto time = static_cast<time_t>(seconds);
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[40];
    std::strftime(text, sizeof text, "%d/%b/%Y:%H:%M:%S +0000", &parts);
    return text;
}

struct ShopRun {
    char shop;
    int64_t time;
    const char* from;
    const char* to;
    const char* target;
    const char* result;
    int code;
};

std::string logLine(const ShopRun& run) {
    RunReport report;
    report.shopId = shop(run.shop);
    report.versionBefore = run.from;
    report.versionAfter = run.to;
    report.target = run.target;
    report.result = run.result;
    report.exitCode = run.code;
    return "192.0.2.1 - - [" + logTime(run.time) + "] \"GET /update/zulupdate/report?" +
           reportQuery(report) + " HTTP/1.1\" 200 0 \"-\" \"ZulUpdate\"";
}

size_t countOf(const std::vector<ShopCount>& rows, const std::string& name) {
    for (const ShopCount& row : rows)
        if (row.name == name) return row.shops;
    return 0;
}

// Shop a: updated, then three failures of the next target. Shop b: two failures, then updated.
// Shop c: one report, long ago. Shop d: a failure, an interrupted run, a failure.
const ShopRun kRuns[] = {
    {'a', kStart, "1.2.3.3", "1.2.3.4", "1.2.3.4", "updated", 0},
    {'a', kStart + 100, "1.2.3.4", "1.2.3.4", "1.2.3.5", "network or server", 4},
    {'a', kStart + 200, "", "", "1.2.3.5", "network or server", 4},
    {'a', kStart + 300, "", "", "1.2.3.5", "signature or damaged package", 5},
    {'b', kStart + 10, "1.2.3.4", "1.2.3.4", "1.2.3.5", "local files", 6},
    {'b', kStart + 20, "1.2.3.4", "1.2.3.4", "1.2.3.5", "local files", 6},
    {'b', kStart + 30, "1.2.3.4", "1.2.3.5", "1.2.3.5", "updated", 0},
    {'c', kStart - 9 * kDay, "", "1.2.3.3", "1.2.3.3", "updated", 0},
    {'d', kStart + 40, "1.2.3.4", "1.2.3.4", "1.2.3.5", "migration", 7},
    {'d', kStart + 50, "1.2.3.4", "1.2.3.4", "1.2.3.5", "interrupted", 9},
    {'d', kStart + 60, "1.2.3.4", "1.2.3.4", "1.2.3.5", "migration", 7},
};

FleetSummary tallyOf(const std::vector<std::string>& lines, int failures = 3) {
    FleetTally tally;
    for (const std::string& text : lines) tally.addLogLine(text);
    FleetOptions options;
    options.failuresInRow = failures;
    return tally.summarize(options);
}

}  // namespace

TEST(FleetTally, LogsReadInAnyOrderGiveTheSameFleet) {
    std::vector<std::string> lines;
    for (const ShopRun& run : kRuns) lines.push_back(logLine(run));
    std::vector<std::string> reversed(lines.rbegin(), lines.rend());
    // Rotated logs: the newer half first, then the older half.
    std::vector<std::string> rotated(lines.begin() + 5, lines.end());
    rotated.insert(rotated.end(), lines.begin(), lines.begin() + 5);
    for (const auto* order : {&lines, &reversed, &rotated}) {
        const FleetSummary fleet = tallyOf(*order, 2);
        EXPECT_EQ(fleet.shops, 4u);
        EXPECT_EQ(fleet.read.reports, 11u);
        // a keeps 1.2.3.4 through its failures; b took 1.2.3.5; c 1.2.3.3; d 1.2.3.4.
        EXPECT_EQ(countOf(fleet.byInstalledVersion, "1.2.3.4"), 2u);
        EXPECT_EQ(countOf(fleet.byInstalledVersion, "1.2.3.5"), 1u);
        EXPECT_EQ(countOf(fleet.byInstalledVersion, "1.2.3.3"), 1u);
        EXPECT_EQ(countOf(fleet.byLastResult, "signature or damaged package"), 1u);
        EXPECT_EQ(countOf(fleet.byLastResult, "updated"), 2u);
        EXPECT_EQ(countOf(fleet.byLastResult, "migration"), 1u);
        // a: three failures after its update; d: two, the interrupted run between them ends no
        // row; b's row ended with its update.
        ASSERT_EQ(fleet.failing.size(), 2u);
        EXPECT_EQ(fleet.failing[0].id, shop('a'));
        EXPECT_EQ(fleet.failing[0].failuresInRow, 3);
        EXPECT_EQ(fleet.failing[1].id, shop('d'));
        EXPECT_EQ(fleet.failing[1].failuresInRow, 2);
        // Counted from the newest line: c was last seen 9 days before it.
        ASSERT_EQ(fleet.unseen.size(), 1u);
        EXPECT_EQ(fleet.unseen[0].id, shop('c'));
        EXPECT_EQ(fleet.now, kStart + 300);
        // 1.2.3.5: asked by a, b (its last run), d; installed by b; a and d failing.
        const auto target =
            std::find_if(fleet.targets.begin(), fleet.targets.end(),
                         [](const TargetProgress& t) { return t.target == "1.2.3.5"; });
        ASSERT_NE(target, fleet.targets.end());
        EXPECT_EQ(target->asking, 3u);
        EXPECT_EQ(target->installed, 1u);
        EXPECT_EQ(target->failing, 2u);
        EXPECT_FALSE(target->rolloutPercent);
    }
    EXPECT_TRUE(tallyOf(lines, 4).failing.empty());
}

TEST(FleetTally, HostileLinesAreCountedNeverTakenForShops) {
    std::vector<std::string> lines{logLine(kRuns[0])};
    std::string forged = logLine(kRuns[1]);
    forged.replace(forged.find("code=4"), 6, "code=4&code=0");
    lines.push_back(forged);  // a key twice: refused
    std::string quoted = logLine(kRuns[2]);
    const size_t value = quoted.find("result=") + 7;
    quoted.replace(value, quoted.find('&', value) - value, "%22%0A%1B%5B31m");
    lines.push_back(quoted);  // taken, cleaned
    lines.push_back("\x01\x02 garbage " + std::string(3000, '['));
    lines.push_back("192.0.2.1 - - [14/Dec/2026:03:37:39 +0000] \"GET /a HTTP/1.1\" 200 5 \"-\"");
    const FleetSummary fleet = tallyOf(lines);
    EXPECT_EQ(fleet.shops, 1u);
    EXPECT_EQ(fleet.read.lines, 5u);
    EXPECT_EQ(fleet.read.reports, 2u);
    EXPECT_EQ(fleet.read.refusedReports, 1u);
    EXPECT_EQ(fleet.read.malformedLines, 1u);
    EXPECT_EQ(fleet.read.otherRequests, 1u);
    EXPECT_EQ(countOf(fleet.byLastResult, "\"??[31m"), 1u);
    // Neither output carries a control character; the JSON escapes the quote.
    const std::string json = fleetJson(fleet);
    const std::string text = fleetText(fleet);
    for (const std::string* out : {&json, &text})
        EXPECT_EQ(std::count_if(out->begin(), out->end(),
                                [](char c) { return c != '\n' && (c < 0x20 || c == 0x7f); }),
                  0);
    EXPECT_NE(json.find("\"result\":\"\\\"??[31m\""), std::string::npos) << json;
}

TEST(FleetTally, PrintsTheTablesAndLeavesTheRolloutColumnOutUntilATargetHasOne) {
    std::vector<std::string> lines;
    for (const ShopRun& run : kRuns) lines.push_back(logLine(run));
    FleetSummary fleet = tallyOf(lines);
    std::string text = fleetText(fleet);
    EXPECT_NE(text.find("4 shops in 11 reports (11 lines read"), std::string::npos) << text;
    EXPECT_NE(
        text.find("failing 3 times or more in a row: 1 shop\n  " + shop('a') + "  3 in a row"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("not seen for 7 days or more: 1 shop\n  " + shop('c')), std::string::npos)
        << text;
    EXPECT_EQ(text.find("rollout"), std::string::npos);
    EXPECT_NE(fleetJson(fleet).find("\"rollout_percent\":null"), std::string::npos);
    fleet.targets.front().rolloutPercent = 25;
    text = fleetText(fleet);
    EXPECT_NE(text.find("rollout"), std::string::npos);
    EXPECT_NE(text.find("25 %"), std::string::npos);
}

TEST(FleetTally, ATargetsRolloutIsItsNewestReportedShareWithTheShopsHeldBack) {
    // 2.0.0.1 goes out at 25 %, then 50 %; logs are read newest first. Shop 1 took it, 2 and 3
    // were held back (3 last at 50 %), 4 still runs a target without a record.
    const struct {
        char shop;
        int64_t time;
        const char* from;
        const char* to;
        const char* result;
        int code;
        std::optional<int> rollout;
        const char* target;
    } runs[] = {
        {'3', kStart + 30, "1.0.0.1", "1.0.0.1", "not yet", 11, 50, "2.0.0.1"},
        {'1', kStart + 10, "1.0.0.1", "2.0.0.1", "updated", 0, 25, "2.0.0.1"},
        {'2', kStart + 11, "1.0.0.1", "1.0.0.1", "not yet", 11, 25, "2.0.0.1"},
        {'3', kStart + 12, "1.0.0.1", "1.0.0.1", "not yet", 11, 25, "2.0.0.1"},
        {'4', kStart + 13, "1.0.0.1", "1.0.0.1", "network or server", 4, std::nullopt, "1.0.0.9"},
    };
    std::vector<std::string> lines;
    for (const auto& run : runs) {
        RunReport report;
        report.shopId = shop(run.shop);
        report.versionBefore = run.from;
        report.versionAfter = run.to;
        report.target = run.target;
        report.result = run.result;
        report.exitCode = run.code;
        report.rolloutPercent = run.rollout;
        lines.push_back("192.0.2.1 - - [" + logTime(run.time) +
                        "] \"GET /update/zulupdate/report?" + reportQuery(report) +
                        " HTTP/1.1\" 200 0 \"-\" \"ZulUpdate\"");
    }
    FleetTally tally;
    for (const std::string& line : lines) tally.addLogLine(line);
    const FleetSummary fleet = tally.summarize({});
    ASSERT_EQ(fleet.targets.size(), 2u);
    const TargetProgress& staged = fleet.targets[1];
    ASSERT_EQ(staged.target, "2.0.0.1");
    EXPECT_EQ(staged.rolloutPercent, 50);  // the newest report's, not the last line read
    EXPECT_EQ(staged.asking, 3u);
    EXPECT_EQ(staged.installed, 1u);
    EXPECT_EQ(staged.notYet, 2u);
    EXPECT_EQ(staged.failing, 0u);
    EXPECT_FALSE(fleet.targets[0].rolloutPercent);
    const std::string text = fleetText(fleet);
    EXPECT_NE(text.find("asking  installed  last run failed  not yet  rollout\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("2.0.0.1  3       1          0                2        50 %\n"),
              std::string::npos)
        << text;
    EXPECT_NE(fleetJson(fleet).find("{\"target\":\"2.0.0.1\",\"asking\":3,\"installed\":1,"
                                    "\"failing\":0,\"not_yet\":2,\"rollout_percent\":50}"),
              std::string::npos)
        << fleetJson(fleet);
}
