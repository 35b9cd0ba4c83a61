/*
 * Reads the headers of an answer and judges it: which statuses and connection failures are worth a
 * retry, whether the body is encoded, and whether a range answer belongs to another file than the
 * one being downloaded. AnswerHeaders gathers header values line by line and starts over on each
 * status line, so only the final answer's headers count; answerMismatch compares them with the
 * length and validators the download recorded.
 */
#include "server_answer.h"

#include <cctype>
#include <chrono>

#include "code_page.h"
#include "http_headers.h"
#include "retry_pause.h"
#include "shown_text.h"

namespace zul {
namespace {

int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void AnswerHeaders::take(std::string_view line) {
    // A status line begins a new answer, after a redirection for instance: the previous answer's
    // headers are dropped.
    if (line.rfind("HTTP/", 0) == 0) {
        *this = {};
        return;
    }
    std::string value;
    if (headerValue(line, "etag", value)) etag = value;
    if (headerValue(line, "last-modified", value)) lastModified = value;
    if (headerValue(line, "retry-after", value)) retryAfter = value;
    if (headerValue(line, "content-encoding", value)) contentEncoding = value;
    if (headerValue(line, "location", value)) location = value;
}

int64_t AnswerHeaders::retryAfterPause(long status) const {
    // Retry-After counts only for 503 and 429; -1 means the server set no pause.
    return status == 503 || status == 429 ? retryAfterMs(retryAfter, nowSeconds()) : -1;
}

bool transientStatus(long status) {
    switch (status) {
        case 408:
        case 429:
        case 500:
        case 502:
        case 503:
        case 504:
            return true;
        default:
            return false;
    }
}

bool transientConnectionFailure(CURLcode result, bool resolvedBefore) {
    switch (result) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            return true;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            // A name that failed to resolve is worth a retry only when it resolved before.
            return resolvedBefore;
        default:
            return false;
    }
}

bool encodedAnswer(const AnswerHeaders& headers) {
    std::string coding = headers.contentEncoding;
    for (char& c : coding) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Compared in lower case, so "GZIP" and "gzip" both count as encoded; no header, or identity,
    // is plain.
    return !coding.empty() && coding != "identity";
}

std::u16string encodedAnswerReason(const AnswerHeaders& headers) {
    return u"Server encodes the file (Content-Encoding: " +
           utf8ToUtf16(shownText(headers.contentEncoding)) + u") although identity was asked for";
}

bool strongEtag(const std::string& etag) {
    return !etag.empty() && etag.rfind("W/", 0) != 0;
}

std::u16string decimalText(int64_t value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

std::u16string answerMismatch(const RangeAnswer& answer, const ServerFile& file) {
    const AnswerHeaders& headers = answer.headers;
    // A 200 for an If-Range request is the whole file: the same file only when its ETag, or
    // without one its Last-Modified, equals the recorded one.
    if (answer.status == 200 && answer.ifRange) {
        // The same validators on the whole file: the server ignores ranges, the file is the same.
        const bool sameFile = !headers.etag.empty() ? headers.etag == file.etag
                                                    : (!headers.lastModified.empty() &&
                                                       headers.lastModified == file.lastModified);
        if (!sameFile) return u"the whole file was sent for If-Range";
    }
    // The asked start lies past the server's file; a total of -1, when no length came, is shown as
    // "shorter".
    if (answer.status == 416) {
        return u"range not satisfiable: the file is now " +
               (answer.total >= 0 ? decimalText(answer.total) : std::u16string(u"shorter")) +
               u" bytes, not " + decimalText(file.length);
    }
    // Other statuses are judged by their callers, not as a mismatch.
    if (answer.status != 206) return {};
    if (answer.total >= 0 && answer.total != file.length) {
        return u"Content-Range names " + decimalText(answer.total) + u" bytes, not " +
               decimalText(file.length);
    }
    // Each validator is compared only when both sides have one, so a server that stops sending
    // ETag is no mismatch.
    if (!file.etag.empty() && !headers.etag.empty() && headers.etag != file.etag) {
        return u"ETag " + utf8ToUtf16(shownText(headers.etag)) + u" instead of " +
               utf8ToUtf16(shownText(file.etag));
    }
    if (!file.lastModified.empty() && !headers.lastModified.empty() &&
        headers.lastModified != file.lastModified) {
        return u"Last-Modified " + utf8ToUtf16(shownText(headers.lastModified)) + u" instead of " +
               utf8ToUtf16(shownText(file.lastModified));
    }
    return {};
}

}  // namespace zul
