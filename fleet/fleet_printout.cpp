/*
 * Renders a FleetSummary in two forms: fleetText as aligned plain-text tables and shop lists,
 * fleetJson as one JSON object on a single line. Both read the same summary fields. The text stops
 * after its counts line when no shop was seen, while the JSON always carries every field. Empty
 * names show as '(unknown)' in text and as "" in JSON. Times are seconds since 1970, shown in UTC
 * through utcTimeText.
 */
#include "fleet_printout.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace zul {
namespace {

std::string shown(const std::string& text) {
    return text.empty() ? "(unknown)" : text;
}

// A text at or beyond the width still gets one space: padded("abc", 5) is "abc  " and
// padded("abcdef", 5) is "abcdef ".
std::string padded(const std::string& text, size_t width) {
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

std::string number(size_t value) {
    return std::to_string(value);
}

// The singular form is used only for exactly 1, so 0 gives "0 shops".
std::string plural(size_t count, const char* one, const char* many) {
    return number(count) + " " + (count == 1 ? one : many);
}

void countTable(std::string& out, const char* heading, const std::vector<ShopCount>& rows) {
    // The name column is as wide as the heading or the widest shown name, plus two spaces.
    size_t width = std::string_view(heading).size();
    for (const ShopCount& row : rows) width = std::max(width, shown(row.name).size());
    out += "\n" + padded(heading, width + 2) + "shops\n";
    for (const ShopCount& row : rows)
        out += padded(shown(row.name), width + 2) + number(row.shops) + "\n";
}

void targetTable(std::string& out, const std::vector<TargetProgress>& targets) {
    // Rollout columns appear only when some target has a percentage. The failing count is then
    // padded to the 17 characters of "last run failed" and its gap, and a target without a
    // percentage shows "-".
    const bool rollout = std::any_of(targets.begin(), targets.end(),
                                     [](const TargetProgress& t) { return t.rolloutPercent; });
    // Six is the length of the "target" heading.
    size_t width = 6;
    for (const TargetProgress& t : targets) width = std::max(width, shown(t.target).size());
    out += "\n" + padded("target", width + 2) + "asking  installed  last run failed" +
           (rollout ? "  not yet  rollout" : "") + "\n";
    for (const TargetProgress& t : targets) {
        // Without rollout the failing count ends the line unpadded.
        out += padded(shown(t.target), width + 2) + padded(number(t.asking), 8) +
               padded(number(t.installed), 11) +
               (rollout ? padded(number(t.failing), 17) + padded(number(t.notYet), 9)
                        : number(t.failing));
        if (rollout) out += t.rolloutPercent ? std::to_string(*t.rolloutPercent) + " %" : "-";
        out += "\n";
    }
}

void shopList(std::string& out, const std::vector<ShopLine>& shops, int64_t now, bool days) {
    for (const ShopLine& shop : shops) {
        out += "  " + shop.id + "  ";
        if (days)
            out += "last seen " + utcTimeText(shop.lastSeen) + " (" +
                   std::to_string((now - shop.lastSeen) / 86400) + " days), installed " +
                   shown(shop.installed) + "\n";
        else
            out += std::to_string(shop.failuresInRow) + " in a row, last: " + shop.result +
                   " (exit " + std::to_string(shop.exitCode) + "), target " + shown(shop.target) +
                   ", " + utcTimeText(shop.lastSeen) + "\n";
    }
}

std::string jsonText(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte > 0x7e) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// `key` names the field that holds each row's name, such as "version" or "result".
std::string jsonCounts(const std::vector<ShopCount>& rows, const char* key) {
    std::string out = "[";
    for (size_t i = 0; i < rows.size(); ++i)
        out += std::string(i ? "," : "") + "{\"" + key + "\":" + jsonText(rows[i].name) +
               ",\"shops\":" + number(rows[i].shops) + "}";
    return out + "]";
}

std::string jsonShops(const std::vector<ShopLine>& shops) {
    std::string out = "[";
    for (size_t i = 0; i < shops.size(); ++i) {
        const ShopLine& s = shops[i];
        out += std::string(i ? "," : "") + "{\"id\":" + jsonText(s.id) +
               ",\"last_seen\":" + std::to_string(s.lastSeen) +
               ",\"installed\":" + jsonText(s.installed) + ",\"target\":" + jsonText(s.target) +
               ",\"result\":" + jsonText(s.result) +
               ",\"exit_code\":" + std::to_string(s.exitCode) +
               ",\"failures_in_row\":" + std::to_string(s.failuresInRow) + "}";
    }
    return out + "]";
}

std::string jsonTargets(const std::vector<TargetProgress>& targets) {
    std::string out = "[";
    for (size_t i = 0; i < targets.size(); ++i) {
        const TargetProgress& t = targets[i];
        out += std::string(i ? "," : "") + "{\"target\":" + jsonText(t.target) +
               ",\"asking\":" + number(t.asking) + ",\"installed\":" + number(t.installed) +
               ",\"failing\":" + number(t.failing) + ",\"not_yet\":" + number(t.notYet) +
               ",\"rollout_percent\":" +
               (t.rolloutPercent ? std::to_string(*t.rolloutPercent) : "null") + "}";
    }
    return out + "]";
}

}  // namespace

std::string utcTimeText(int64_t seconds) {
    const auto time = static_cast<time_t>(seconds);
    std::tm parts{};
    // gmtime_r is the POSIX form that fills the caller's struct; the 40-byte buffer holds the 23
    // characters of "1970-01-01 00:00:00 UTC".
    gmtime_r(&time, &parts);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

std::string fleetText(const FleetSummary& summary) {
    const ReadCounts& read = summary.read;
    std::string out = plural(summary.shops, "shop", "shops") + " in " +
                      plural(read.reports, "report", "reports") + " (" +
                      plural(read.lines, "line", "lines") + " read: " + number(read.otherRequests) +
                      " other requests, " + number(read.malformedLines) + " malformed lines, " +
                      number(read.refusedReports) + " refused reports)\n";
    // Without shops the tables and lists would be empty, so only the counts line is printed.
    if (summary.shops == 0) return out;
    out += "as of " + utcTimeText(summary.now) + "\n";
    countTable(out, "installed version", summary.byInstalledVersion);
    countTable(out, "result of the last run", summary.byLastResult);
    targetTable(out, summary.targets);
    // The option values label the lists: failuresInRow 3 gives "failing 3 times or more in a row".
    const auto failures = static_cast<size_t>(summary.options.failuresInRow);
    const auto days = static_cast<size_t>(summary.options.daysUnseen);
    out += "\nfailing " + plural(failures, "time", "times") +
           " or more in a row: " + plural(summary.failing.size(), "shop", "shops") + "\n";
    shopList(out, summary.failing, summary.now, false);
    out += "\nnot seen for " + plural(days, "day", "days") +
           " or more: " + plural(summary.unseen.size(), "shop", "shops") + "\n";
    shopList(out, summary.unseen, summary.now, true);
    return out;
}

std::string fleetJson(const FleetSummary& summary) {
    const ReadCounts& read = summary.read;
    // Keys are fixed snake_case names, and the object ends with a newline, so each call writes one
    // JSON line.
    return "{\"read\":{\"lines\":" + number(read.lines) +
           ",\"other_requests\":" + number(read.otherRequests) +
           ",\"malformed_lines\":" + number(read.malformedLines) +
           ",\"refused_reports\":" + number(read.refusedReports) +
           ",\"reports\":" + number(read.reports) + "},\"shops\":" + number(summary.shops) +
           ",\"now\":" + std::to_string(summary.now) +
           ",\"failures_in_row\":" + std::to_string(summary.options.failuresInRow) +
           ",\"days_unseen\":" + std::to_string(summary.options.daysUnseen) +
           ",\"installed_versions\":" + jsonCounts(summary.byInstalledVersion, "version") +
           ",\"last_results\":" + jsonCounts(summary.byLastResult, "result") +
           ",\"targets\":" + jsonTargets(summary.targets) +
           ",\"failing\":" + jsonShops(summary.failing) +
           ",\"unseen\":" + jsonShops(summary.unseen) + "}\n";
}

}  // namespace zul
