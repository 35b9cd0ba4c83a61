#include "http_headers.h"

#include <cctype>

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
    const size_t code = line.find(' ');
    if (code == std::string_view::npos) return {};
    const size_t reason = line.find(' ', code + 1);
    return reason == std::string_view::npos ? std::string() : std::string(line.substr(reason + 1));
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
    while (at < headerLine.size() && isDigit(headerLine[at]) && first < (INT64_MAX - 9) / 10) {
        first = first * 10 + (headerLine[at++] - '0');
    }
    return true;
}

}  // namespace zul
