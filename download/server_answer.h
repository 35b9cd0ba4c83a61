#pragma once
// What the downloader reads from a server's answers: the headers it judges, which failures are
// worth another try, and whether an answer to a range request belongs to the file being
// downloaded.
//
// Worth another try (after a pause) are the answers of a server that is busy or whose gateway
// failed for now, 408, 429, 500, 502, 503 and 504 (the statuses curl's own --retry takes for
// transient), and connections that were refused, reset, cut off or timed out. Every other
// status will be the same next time (a 404 or 410: the file was taken down; a 403: no access)
// and ends the download at once.
#include <curl/curl.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zul {

// Headers of an answer; cleared by every new status line (a redirection brings a new answer).
struct AnswerHeaders {
    std::string etag;
    std::string lastModified;
    std::string retryAfter;
    std::string contentEncoding;
    std::string location;

    void take(std::string_view line);
    // The pause the server asks for before a retry in ms, -1 when it asks for none.
    int64_t retryAfterPause(long status) const;
};

// A status worth another try: 408, 429, 500, 502, 503, 504.
bool transientStatus(long status);
// A failure without an answer that is worth another try: a connection refused, reset, cut off
// or timed out. A name that does not resolve is worth it only when it resolved before (a
// network that went away, not a wrong address); a refused redirection, a certificate or a
// protocol error is not.
bool transientConnectionFailure(CURLcode result, bool resolvedBefore);
// The answer is encoded (Content-Encoding other than identity): its bytes are not the file's.
bool encodedAnswer(const AnswerHeaders& headers);
// The reason a download ends with on an encoded answer.
std::u16string encodedAnswerReason(const AnswerHeaders& headers);
// A weak ETag ("W/...") cannot make a range request conditional.
bool strongEtag(const std::string& etag);

// The server's file as the download knows it from the first answer or the state file.
struct ServerFile {
    int64_t length = 0;
    std::string etag;  // empty when the server gave none
    std::string lastModified;
};

// An answer to a range request, as far as its headers go.
struct RangeAnswer {
    long status = 0;
    bool ifRange = false;  // the request carried If-Range
    int64_t total = -1;    // the length named by Content-Range
    const AnswerHeaders& headers;
};

// What makes the answer belong to another file than `file`; empty when nothing does.
std::u16string answerMismatch(const RangeAnswer& answer, const ServerFile& file);

std::u16string decimalText(int64_t value);

}  // namespace zul
