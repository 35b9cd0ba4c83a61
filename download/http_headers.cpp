/*
 * Reads single header lines as libcurl hands them out, with the line end still attached. The
 * header readers compare names without regard to case and return false for lines they do not
 * match. retryAfterMs turns a Retry-After value into a pause, measured from a now the caller
 * supplies.
 */
#include "http_headers.h"

#include <curl/curl.h>

#include <cctype>

#include "shown_text.h"

namespace zul {
namespace {

std::string_view withoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    return line;
}

bool isDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

std::string reasonPhrase(std::string_view statusLine) {
    const std::string_view line = withoutLineEnd(statusLine);
    // The first space ends the version and the second ends the code, so "HTTP/2 200" without a
    // phrase gives an empty string.
    const size_t code = line.find(' ');
    if (code == std::string_view::npos) return {};
    const size_t reason = line.find(' ', code + 1);
    // The phrase reaches the log: bounded and without control characters.
    return reason == std::string_view::npos ? std::string() : shownText(line.substr(reason + 1));
}

bool contentRangeStart(std::string_view headerLine, int64_t& first) {
    constexpr std::string_view kName = "content-range:";
    if (headerLine.size() < kName.size()) return false;
    for (size_t i = 0; i < kName.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(headerLine[i])) != kName[i]) return false;
    }
    const size_t unit = headerLine.find("bytes", kName.size());
    if (unit == std::string_view::npos) return false;
    size_t at = headerLine.find_first_not_of(' ', unit + 5);
    if (at == std::string_view::npos || !isDigit(headerLine[at])) return false;
    first = 0;
    // Digits stop at the first non-digit, so the '-' in "bytes 500-999/1000" leaves 500; the bound
    // keeps first*10+9 within int64.
    while (at < headerLine.size() && isDigit(headerLine[at]) && first < (INT64_MAX - 9) / 10) {
        first = first * 10 + (headerLine[at++] - '0');
    }
    return true;
}

bool contentRangeTotal(std::string_view headerLine, int64_t& total) {
    std::string value;
    if (!headerValue(headerLine, "content-range", value)) return false;
    const size_t slash = value.rfind('/');
    if (slash == std::string::npos || slash + 1 >= value.size()) return false;
    total = 0;
    for (size_t at = slash + 1; at < value.size(); ++at) {
        if (!isDigit(value[at]) || total > (INT64_MAX - 9) / 10) return false;
        total = total * 10 + (value[at] - '0');
    }
    return true;
}

bool headerValue(std::string_view headerLine, std::string_view name, std::string& value) {
    const std::string_view line = withoutLineEnd(headerLine);
    // The colon must come right after the name, so a status line or "Retry-After : 5" never
    // matches.
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) !=
            std::tolower(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    std::string_view rest = line.substr(name.size() + 1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
    value.assign(rest);
    return true;
}

int64_t retryAfterMs(const std::string& value, int64_t now) {
    if (value.empty()) return -1;
    bool digits = true;
    for (char c : value) digits = digits && isDigit(c);
    // Up to nine digits fit stoll and the multiplication by 1000 without overflow; longer values
    // give INT64_MAX/2.
    if (digits) return value.size() > 9 ? INT64_MAX / 2 : std::stoll(value) * 1000;
    const time_t when = curl_getdate(value.c_str(), nullptr);
    if (when < 0) return -1;
    // A date that curl_getdate parses becomes seconds ahead of now times 1000, so now+120 gives
    // 120000.
    return when > now ? (static_cast<int64_t>(when) - now) * 1000 : 0;
}

}  // namespace zul
