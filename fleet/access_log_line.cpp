/*
 * Parses nginx combined log lines without copying: method and target are views into the line and
 * live only as long as its buffer. parseAccessLogLine finds the request by the first '"', checks
 * that the bracketed time sits right before it, reads the time through the optional cache, then
 * the status after the closing '"'. parseLogTime checks the fixed shape and converts it to UTC
 * seconds through daysFromCivil. reportRequestQuery picks report requests out of a parsed line.
 */
#include "access_log_line.h"

#include <cstring>

namespace zul {
namespace {

constexpr size_t kTimeSize = 26;  // "14/Dec/2026:03:37:39 +0000"

// The caller must make sure text holds at + count characters; every call follows a size check that
// does.
bool digits(std::string_view text, size_t at, size_t count, int& value) {
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// The match is exact and case-sensitive: "jan" gives 0, which the caller treats as failure.
int monthOf(std::string_view name) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i)
        if (name == kMonths[i]) return i + 1;
    return 0;
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t year, int month, int day) {
    // Counting years from March puts any leap day at the end of a year; 1970-01-01 gives year
    // 1969, era 4, dayOfEra 135080 and 0 at the end.
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

}  // namespace

bool parseLogTime(std::string_view text, int64_t& seconds) {
    if (text.size() != kTimeSize || text[2] != '/' || text[6] != '/' || text[11] != ':' ||
        text[14] != ':' || text[17] != ':' || text[20] != ' ' ||
        (text[21] != '+' && text[21] != '-'))
        return false;
    int day, year, hour, minute, second, zoneHours, zoneMinutes;
    const int month = monthOf(text.substr(3, 3));
    if (month == 0 || !digits(text, 0, 2, day) || !digits(text, 7, 4, year) ||
        !digits(text, 12, 2, hour) || !digits(text, 15, 2, minute) ||
        !digits(text, 18, 2, second) || !digits(text, 22, 2, zoneHours) ||
        !digits(text, 24, 2, zoneMinutes))
        return false;
    if (day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 || zoneHours > 23 ||
        zoneMinutes > 59)
        return false;
    // '+0100' makes zone 3600, subtracted so that 03:37:39 +0100 becomes 02:37:39 UTC.
    const int64_t zone = (zoneHours * 60 + zoneMinutes) * 60 * (text[21] == '-' ? -1 : 1);
    seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - zone;
    return true;
}

bool parseAccessLogLine(std::string_view line, AccessLogLine& parsed, LogTimeCache* cache) {
    const size_t open = line.find('"');
    // Before the '"' there must be '[', the 26 time characters, ']' and a space, so open is at
    // least 29.
    if (open == std::string_view::npos || open < kTimeSize + 3) return false;
    if (line[open - 1] != ' ' || line[open - 2] != ']' || line[open - kTimeSize - 3] != '[')
        return false;
    const std::string_view time = line.substr(open - kTimeSize - 2, kTimeSize);
    // Lines of one second reuse the cached value; a failed parse leaves the cache as it was.
    if (cache && cache->valid && std::memcmp(cache->text, time.data(), kTimeSize) == 0) {
        parsed.time = cache->seconds;
    } else {
        if (!parseLogTime(time, parsed.time)) return false;
        if (cache) {
            std::memcpy(cache->text, time.data(), kTimeSize);
            cache->seconds = parsed.time;
            cache->valid = true;
        }
    }
    const size_t close = line.find('"', open + 1);
    if (close == std::string_view::npos) return false;
    const std::string_view request = line.substr(open + 1, close - open - 1);
    // " 200 " follows the request.
    if (close + 5 > line.size() || line[close + 1] != ' ') return false;
    int status = 0;
    if (!digits(line, close + 2, 3, status) || (close + 5 < line.size() && line[close + 5] != ' '))
        return false;
    parsed.status = status;
    const size_t methodEnd = request.find(' ');
    const size_t protocolStart = request.rfind(' ');
    // A request with fewer than two spaces, such as '-' or 'GET /x', still parses, with its status
    // and an empty method and target.
    if (methodEnd == std::string_view::npos || protocolStart == methodEnd) {
        parsed.method = {};  // "-" or a request line nginx could not read
        parsed.target = {};
        return true;
    }
    parsed.method = request.substr(0, methodEnd);
    // The target runs from the first to the last space, so spaces inside it stay part of the
    // target.
    parsed.target = request.substr(methodEnd + 1, protocolStart - methodEnd - 1);
    return true;
}

bool reportRequestQuery(const AccessLogLine& line, std::string_view& query) {
    static constexpr std::string_view kPath = "/zulupdate/report";
    if (line.method != "GET") return false;
    const size_t mark = line.target.find('?');
    if (mark == std::string_view::npos) return false;
    const std::string_view path = line.target.substr(0, mark);
    // Any prefix before the path is accepted, and the query may be empty.
    if (!path.ends_with(kPath)) return false;
    query = line.target.substr(mark + 1);
    return true;
}

}  // namespace zul
