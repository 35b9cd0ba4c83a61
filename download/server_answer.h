#pragma once
// What the downloader reads from a server's answers: the headers it judges, which failures are
// worth another try, and whether an answer to a range request belongs to the file being
// downloaded.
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

    void take(std::string_view line);
    // The pause the server asks for before a retry in ms, -1 when it asks for none.
    int64_t retryAfterPause(long status) const;
};

// A busy server: worth another try after a pause.
bool busyStatus(long status);
// A connection that was refused or reset is worth another try, like a busy server; a name that
// does not resolve or a protocol error is not.
bool connectionRefusedOrReset(CURLcode result);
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
