/*
 * Turns TransferBounds into a polling period, a start time for the header clock, a test for the
 * end of the answer's final headers, and the text shown when a bound is broken.
 */
#include "curl_request_bounds.h"

#include <algorithm>

#include "server_answer.h"

namespace zul {

std::chrono::milliseconds watchInterval(const TransferBounds& bounds) {
    const auto shortest = std::min(bounds.headerTimeout, bounds.floorWindow);
    // Example: a 2000 ms header timeout and a 30000 ms window give 500 ms. Bounds under 40 ms
    // still look every 10 ms, and long ones look at most once a second.
    return std::clamp(shortest / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
}

void noteSent(CURL* easy, TransferWatch& watch, int64_t nowMs) {
    if (watch.wasSent()) return;
    curl_off_t pretransferUs = 0;
    curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransferUs);
    // A zero pre-transfer time means libcurl has not reached the transfer yet; the clock starts at
    // the first look after it has.
    if (pretransferUs > 0) watch.sent(nowMs);
}

bool finalHeaderLine(CURL* easy, std::string_view line, const AnswerHeaders& headers) {
    if (line != "\r\n" && line != "\n") return false;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return false;
    // A 3xx without a Location is not followed, so its headers are the final ones.
    return status >= 400 || status < 300 || headers.location.empty();
}

std::u16string dropReasonOf(const TransferBounds& bounds, TransferWatch::Verdict verdict) {
    switch (verdict) {
        case TransferWatch::Verdict::HeadersTooSlow:
            return u"Answer headers not complete within " +
                   decimalText(bounds.headerTimeout.count()) + u" ms";
        case TransferWatch::Verdict::HeadersTooLarge:
            return u"Answer headers larger than " +
                   decimalText(static_cast<int64_t>(bounds.maxHeaderBytes)) + u" bytes";
        case TransferWatch::Verdict::BelowFloor:
            return u"Connection below " + decimalText(bounds.floorBytesPerSecond) +
                   u" bytes/s for " + decimalText(bounds.floorWindow.count()) + u" ms";
        case TransferWatch::Verdict::Fine:
            break;
    }
    return {};
}

}  // namespace zul
