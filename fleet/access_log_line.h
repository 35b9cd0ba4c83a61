#pragma once
// One line of an access log in nginx's "combined" format:
//
//   127.0.0.1 - user [14/Dec/2026:03:37:39 +0000] "GET /update/zulupdate/report?v=1&... HTTP/1.1"
//   200 0 "referer" "user agent"
//
// nginx writes '"', '\' and bytes outside printable ASCII inside the fields as "\xHH", so the
// first '"' of a line opens the request, whatever the user name holds, and the next one closes
// it. Fields after the status and the body size (referer, user agent, any a format adds) are not
// read.
#include <cstdint>
#include <string_view>

namespace zul {

struct AccessLogLine {
    int64_t time = 0;  // seconds since 1970-01-01 UTC
    std::string_view method;
    std::string_view target;  // the request's path and query, as logged
    int status = 0;
};

// The last time text read and its value: lines of one second share it, and reading it again is a
// good part of the work on a log of millions of lines.
struct LogTimeCache {
    char text[26] = {};
    int64_t seconds = 0;
    bool valid = false;
};

// False for a line that is not in that format (a broken time, no request, no status).
bool parseAccessLogLine(std::string_view line, AccessLogLine& parsed,
                        LogTimeCache* cache = nullptr);

// The time of "14/Dec/2026:03:37:39 +0000" (exactly that shape) in seconds since 1970 UTC;
// false for anything else.
bool parseLogTime(std::string_view text, int64_t& seconds);

// The query of a report request: a GET whose path ends in "/zulupdate/report"; false for any
// other request.
bool reportRequestQuery(const AccessLogLine& line, std::string_view& query);

}  // namespace zul
