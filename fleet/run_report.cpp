/*
 * Builds and reads the query string of a run report and classifies exit codes. reportQuery cleans
 * and percent-encodes each field in a fixed order. parseReportQuery bounds the query, splits it at
 * "&" and "=", decodes each value and hands it to take. take checks the value, stores it in the
 * RunReport and marks its key in a bit set, so a repeated key or a missing required key refuses
 * the whole query.
 */
#include "run_report.h"

#include <charconv>

#include "percent_encoding.h"

namespace zul {
namespace {

using namespace std::string_view_literals;

constexpr int kCodeLimit = 999;
constexpr size_t kQueryLimit = 4096;

void append(std::string& query, const char* key, std::string_view value) {
    if (!query.empty()) query += '&';
    query += key;
    query += '=';
    query += percentEncode(value);
}

template <typename Number>
bool parseNumber(std::string_view text, Number& value) {
    // Twenty characters hold the largest 64-bit number, and from_chars must use up the whole text,
    // so "12x" or " 12" fails.
    if (text.empty() || text.size() > 20) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// The fields of a report by their keys; which were seen, to refuse a key given twice.
struct Fields {
    RunReport report;
    unsigned seen = 0;
};

// One bit per key, so Fields::seen can record every key taken.
enum Key : unsigned {
    kId = 1,
    kFrom = 2,
    kTo = 4,
    kTarget = 8,
    kResult = 16,
    kCode = 32,
    kBytes = 64,
    kRoad = 128,
    kSecs = 256,
    kUpdater = 512,
    kVersion = 1024,
    kRollout = 2048,
};

// False when the value cannot be taken.
bool take(Fields& fields, std::string_view key, const std::string& value) {
    RunReport& report = fields.report;
    struct Text {
        std::string_view key;
        Key bit;
        std::string RunReport::*field;
    };
    static const Text kTexts[] = {
        {"from", kFrom, &RunReport::versionBefore},
        {"to", kTo, &RunReport::versionAfter},
        {"target", kTarget, &RunReport::target},
        {"result", kResult, &RunReport::result},
        {"road", kRoad, &RunReport::road},
        {"updater", kUpdater, &RunReport::updaterVersion},
    };
    unsigned bit = 0;
    bool ok = true;
    if (key == "id"sv) {
        bit = kId;
        // Exactly 32 lower-case hexadecimal digits, the form FleetTally turns into its 128-bit
        // key.
        ok = value.size() == 32 && value.find_first_not_of("0123456789abcdef") == std::string::npos;
        report.shopId = value;
    } else if (key == "code"sv) {
        bit = kCode;
        ok = parseNumber(value, report.exitCode) && report.exitCode >= -kCodeLimit &&
             report.exitCode <= kCodeLimit;
    } else if (key == "bytes"sv) {
        bit = kBytes;
        ok = parseNumber(value, report.bytesFetched);
    } else if (key == "secs"sv) {
        bit = kSecs;
        ok = parseNumber(value, report.seconds);
    } else if (key == "rollout"sv) {
        bit = kRollout;
        int percent = -1;
        ok = parseNumber(value, percent) && percent >= 0 && percent <= 100;
        // The percent is stored even when out of range, but then ok is false and the whole query
        // is refused.
        report.rolloutPercent = percent;
    } else if (key == "v"sv) {
        // "v" is only marked so that a second one refuses the query; its value is not read.
        bit = kVersion;
    } else {
        for (const Text& text : kTexts)
            if (key == text.key) {
                bit = text.bit;
                report.*text.field = reportText(value);
            }
        // An unknown key returns before the duplicate check, so it may repeat freely.
        if (bit == 0) return true;  // a key of a later version
    }
    // A key seen before refuses the query even when its value was valid.
    if ((fields.seen & bit) != 0) return false;
    fields.seen |= bit;
    return ok;
}

}  // namespace

std::string reportText(std::string_view text) {
    std::string cleaned(text.substr(0, kReportTextLimit));
    // Whether char is signed or not, a byte of 0x80 or more falls outside 0x20-0x7e and becomes
    // "?".
    for (char& c : cleaned)
        if (c < 0x20 || c > 0x7e) c = '?';
    return cleaned;
}

std::string reportQuery(const RunReport& report) {
    std::string query = "v=1";
    append(query, "id", report.shopId);
    append(query, "from", reportText(report.versionBefore));
    append(query, "to", reportText(report.versionAfter));
    append(query, "target", reportText(report.target));
    append(query, "result", reportText(report.result));
    append(query, "code", std::to_string(report.exitCode));
    append(query, "bytes", std::to_string(report.bytesFetched));
    append(query, "road", reportText(report.road));
    append(query, "secs", std::to_string(report.seconds));
    append(query, "updater", reportText(report.updaterVersion));
    if (report.rolloutPercent) append(query, "rollout", std::to_string(*report.rolloutPercent));
    return query;
}

std::optional<RunReport> parseReportQuery(std::string_view query) {
    // The length is bounded before any decoding.
    if (query.size() > kQueryLimit) return std::nullopt;
    Fields fields;
    std::string value;
    while (!query.empty()) {
        const size_t end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        const size_t equals = pair.find('=');
        // A pair without "=" is skipped, as is an empty one between two "&".
        if (equals == std::string_view::npos) continue;
        if (!percentDecode(pair.substr(equals + 1), value)) return std::nullopt;
        if (!take(fields, pair.substr(0, equals), value)) return std::nullopt;
    }
    // Only id, result and code must appear; the other fields keep their defaults.
    const unsigned required = kId | kResult | kCode;
    if ((fields.seen & required) != required) return std::nullopt;
    return std::move(fields.report);
}

bool failedRun(int exitCode) {
    return exitCode >= 4 && exitCode <= 7;
}

bool finishedRun(int exitCode) {
    return exitCode == 0 || exitCode == 10 || exitCode == 12;
}

}  // namespace zul
