/*
 * Folds access-log lines into per-shop state and condenses it into a summary. addLogLine sorts
 * each line into a ReadCounts bucket and hands a parsed report to addReport. addReport keys the
 * shop by its id's 128 bits and keeps, by log time rather than reading order, its last run, its
 * installed version, the rollout share per target and the failures after its last finished run.
 * Texts are interned to indices into texts_. summarize rebuilds each shop's line with lineOf, then
 * counts and sorts.
 */
#include "fleet_tally.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "access_log_line.h"

namespace zul {
namespace {

// Takes digits already checked as lower-case hexadecimal; sixteen of them fill 64 bits exactly.
// Example: "1f" gives 1*16+15 = 31.
uint64_t hexBits(std::string_view digits) {
    uint64_t bits = 0;
    for (const char c : digits)
        bits = bits * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    return bits;
}

// Map order is name order, and the stable sort keeps it among equal counts: a 1, b 3, c 1 becomes
// b 3, a 1, c 1.
std::vector<ShopCount> sortedCounts(const std::map<std::string, size_t>& counts) {
    std::vector<ShopCount> rows;
    for (const auto& [name, shops] : counts) rows.push_back({name, shops});
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ShopCount& a, const ShopCount& b) { return a.shops > b.shops; });
    return rows;
}

}  // namespace

void FleetTally::addLogLine(std::string_view line) {
    ++read_.lines;
    AccessLogLine parsed;
    if (!parseAccessLogLine(line, parsed, &timeCache_)) {
        ++read_.malformedLines;
        return;
    }
    // Any well-formed line moves the newest time, report or not; summarize uses it as the default
    // now.
    newest_ = std::max(newest_, parsed.time);
    std::string_view query;
    if (!reportRequestQuery(parsed, query)) {
        ++read_.otherRequests;
        return;
    }
    const std::optional<RunReport> report = parseReportQuery(query);
    if (!report) {
        ++read_.refusedReports;
        return;
    }
    addReport(parsed.time, *report);
}

void FleetTally::addOverlongLine() {
    ++read_.lines;
    ++read_.malformedLines;
}

FleetTally::Name FleetTally::intern(const std::string& text) {
    // A new text takes the next index; index 0 is the empty text texts_ starts with, so a Shop's
    // Name fields read "" until a report sets them.
    const auto [at, added] = names_.try_emplace(text, static_cast<Name>(texts_.size()));
    if (added) texts_.push_back(text);
    return at->second;
}

void FleetTally::addReport(int64_t time, const RunReport& report) {
    ++read_.reports;
    // The identity is 32 lower-case hexadecimal digits (parseReportQuery checked it).
    const std::string_view id = report.shopId;
    Shop& shop = shops_[ShopKey{hexBits(id.substr(0, 16)), hexBits(id.substr(16, 16))}];
    // Of two reports of one second the later line counts: one log is read in its order.
    if (time >= shop.lastTime) {
        shop.lastTime = time;
        shop.target = intern(report.target);
        shop.result = intern(report.result);
        shop.exitCode = report.exitCode;
    }
    if (report.rolloutPercent) {
        TargetRollout& rollout = rollouts_[intern(report.target)];
        if (time >= rollout.time) rollout = {time, *report.rolloutPercent};
    }
    if (!report.versionAfter.empty() && time >= shop.installedTime) {
        shop.installedTime = time;
        shop.installed = intern(report.versionAfter);
    }
    // A finish clears the failures at or before it, and a failure not after the last finish is
    // never kept. Read out of order, failures at 5 and 8 and then a finish at 7 leave only 8 in
    // the row.
    if (finishedRun(report.exitCode) && time > shop.lastFinished) {
        shop.lastFinished = time;
        while (!shop.failures.empty() && shop.failures.top() <= time) shop.failures.pop();
    } else if (failedRun(report.exitCode) && time > shop.lastFinished) {
        shop.failures.push(time);
    }
}

ShopLine FleetTally::lineOf(const ShopKey& key, const Shop& shop) const {
    // 32 hexadecimal digits and the terminating zero; the zero padding rebuilds the id as it was
    // reported.
    char id[33];
    std::snprintf(id, sizeof id, "%016llx%016llx", static_cast<unsigned long long>(key.high),
                  static_cast<unsigned long long>(key.low));
    return ShopLine{id,
                    shop.lastTime,
                    texts_[shop.installed],
                    texts_[shop.target],
                    texts_[shop.result],
                    shop.exitCode,
                    static_cast<int>(shop.failures.size())};
}

FleetSummary FleetTally::summarize(const FleetOptions& options) const {
    FleetSummary summary;
    summary.read = read_;
    summary.options = options;
    summary.shops = shops_.size();
    // With no time given and no well-formed line read, now is 0.
    summary.now = options.now.value_or(newest_ == INT64_MIN ? 0 : newest_);
    std::map<std::string, size_t> versions, results;
    std::map<std::string, TargetProgress> targets;
    for (const auto& [key, shop] : shops_) {
        const ShopLine line = lineOf(key, shop);
        ++versions[line.installed];
        ++results[line.result];
        TargetProgress& asked = targets[line.target];
        ++asked.asking;
        if (failedRun(line.exitCode)) ++asked.failing;
        if (line.exitCode == kNotYetExitCode) ++asked.notYet;
        // Installed versions get entries too, so a target counts the shops that have it whatever
        // their last run asked for; entries that nobody asks for are skipped below.
        if (!line.installed.empty()) ++targets[line.installed].installed;
        if (line.failuresInRow >= options.failuresInRow) summary.failing.push_back(line);
        // With daysUnseen 7, a shop is listed once now minus its last report reaches 604800
        // seconds.
        if (summary.now - line.lastSeen >= int64_t{options.daysUnseen} * 86400)
            summary.unseen.push_back(line);
    }
    summary.byInstalledVersion = sortedCounts(versions);
    summary.byLastResult = sortedCounts(results);
    for (auto& [target, progress] : targets) {
        if (progress.asking == 0) continue;  // a version installed but no longer asked for
        progress.target = target;
        // Rollouts are keyed by interned name, so the text is looked up in names_ first.
        const auto name = names_.find(target);
        if (name != names_.end())
            if (const auto rollout = rollouts_.find(name->second); rollout != rollouts_.end())
                progress.rolloutPercent = rollout->second.percent;
        summary.targets.push_back(progress);
    }
    std::sort(summary.failing.begin(), summary.failing.end(),
              [](const ShopLine& a, const ShopLine& b) {
                  return a.failuresInRow != b.failuresInRow ? a.failuresInRow > b.failuresInRow
                                                            : a.id < b.id;
              });
    std::sort(summary.unseen.begin(), summary.unseen.end(),
              [](const ShopLine& a, const ShopLine& b) {
                  return a.lastSeen != b.lastSeen ? a.lastSeen < b.lastSeen : a.id < b.id;
              });
    return summary;
}

}  // namespace zul
