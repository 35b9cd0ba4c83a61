#pragma once
// The fleet told from the run reports in a server's access logs, read in any order (rotated logs
// come newest first): per shop the report of its last run (by the log's time), the version it
// has installed (the newest report that names one) and its failures in a row (failed runs after
// its last finished one). Memory grows with the shops and with the failures of each shop's
// current row, not with the lines read.
#include <cstdint>
#include <functional>
#include <optional>
#include <queue>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "access_log_line.h"
#include "run_report.h"

namespace zul {

struct FleetOptions {
    int failuresInRow = 3;  // a shop with at least this many failed runs in a row is listed
    int daysUnseen = 7;     // a shop without a report for at least this many days is listed
    // "Now" for the days unseen: the newest time of any line read, unless given.
    std::optional<int64_t> now;
};

// What was read: lines and what became of them.
struct ReadCounts {
    size_t lines = 0;           // lines read
    size_t otherRequests = 0;   // well-formed lines that are not report requests
    size_t malformedLines = 0;  // lines not in the combined format, or too long
    size_t refusedReports = 0;  // report requests whose query is no report
    size_t reports = 0;         // reports counted
};

// A row of a table: a text (a version, a result) and how many shops it has.
struct ShopCount {
    std::string name;
    size_t shops = 0;
};

// A shop in a list.
struct ShopLine {
    std::string id;
    int64_t lastSeen = 0;   // the time of its last report
    std::string installed;  // "" when no report named it
    std::string target;
    std::string result;  // of its last run
    int exitCode = 0;
    int failuresInRow = 0;
};

// How far a target version has come: shops whose last run asked for it, shops that have it
// installed, shops whose last run for it failed, shops that its staged rollout held back.
struct TargetProgress {
    std::string target;
    size_t asking = 0;
    size_t installed = 0;
    size_t failing = 0;
    size_t notYet = 0;  // shops whose last run for it ended "not yet" (exit code 11)
    // The share of shops the vendor lets take this version, as the newest report for it that
    // carries one saw it; none for a target without a rollout record (and no rollout column
    // while no target has one).
    std::optional<int> rolloutPercent;
};

struct FleetSummary {
    ReadCounts read;
    size_t shops = 0;
    int64_t now = 0;                            // the time the days unseen are counted from
    std::vector<ShopCount> byInstalledVersion;  // most shops first; "" = not known
    std::vector<ShopCount> byLastResult;
    std::vector<TargetProgress> targets;
    std::vector<ShopLine> failing;  // most failures first
    std::vector<ShopLine> unseen;   // longest unseen first
    FleetOptions options;
};

class FleetTally {
public:
    // One line of an access log; anything but a well-formed report request is only counted.
    void addLogLine(std::string_view line);
    // A line that was too long to be read.
    void addOverlongLine();
    // One report at `time` (seconds since 1970 UTC).
    void addReport(int64_t time, const RunReport& report);

    FleetSummary summarize(const FleetOptions& options) const;

private:
    using Name = uint32_t;  // an interned text
    struct Shop {
        int64_t lastTime = INT64_MIN;
        Name target = 0, result = 0;
        int exitCode = 0;
        int64_t installedTime = INT64_MIN;
        Name installed = 0;
        int64_t lastFinished = INT64_MIN;
        // Times of failed runs after lastFinished, earliest on top.
        std::priority_queue<int64_t, std::vector<int64_t>, std::greater<>> failures;
    };

    // A shop's identity as its 128 bits: one lookup of the map reads no text.
    struct ShopKey {
        uint64_t high = 0, low = 0;
        bool operator==(const ShopKey&) const = default;
    };
    struct ShopKeyHash {
        size_t operator()(const ShopKey& key) const {
            return static_cast<size_t>(key.high ^ (key.low * 0x9e3779b97f4a7c15ULL));
        }
    };

    Name intern(const std::string& text);
    ShopLine lineOf(const ShopKey& key, const Shop& shop) const;

    std::unordered_map<ShopKey, Shop, ShopKeyHash> shops_;
    struct TargetRollout {
        int64_t time = INT64_MIN;
        int percent = 0;
    };
    std::unordered_map<Name, TargetRollout> rollouts_;  // by target
    LogTimeCache timeCache_;
    std::unordered_map<std::string, Name> names_;
    std::vector<std::string> texts_{std::string()};
    ReadCounts read_;
    int64_t newest_ = INT64_MIN;
};

}  // namespace zul
