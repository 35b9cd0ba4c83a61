#pragma once
// The transfers of TMultipartHttpDownloader: the whole-file request of Start and the range
// request of each part, and the delivery of reports. Shared by the downloader's source files only.
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "curl_handles.h"
#include "multipart_http_downloader.h"
#include "network_errors.h"
#include "server_answer.h"

namespace zul {

// The reason of a request that failed without an answer.
inline const std::u16string kDownloadFailed = u"Download failed";

// Why a request was dropped by the downloader's own bounds (headers too slow or too large, a
// connection below the floor); such a request failed like a connection that timed out.
inline int droppedRequestCode() {
    return socketErrorNumber(CURLE_OPERATION_TIMEDOUT, 0);
}

// The whole-file request of Start. Only its headers are wanted: it ends when they are complete.
struct TMultipartHttpDownloader::FirstRun {
    TMultipartHttpDownloader* owner = nullptr;
    CurlEasy easy;
    CurlHeaderList requestHeaders;
    long status = 0;
    int64_t length = -1;
    std::string reason;  // the last status line
    AnswerHeaders headers;
    TransferWatch watch;
    bool answered = false;      // the headers of the final answer are complete
    std::u16string dropReason;  // dropped by the bounds
};

// One part's transfer; indexes match parts_.
struct TMultipartHttpDownloader::PartRun {
    TMultipartHttpDownloader* owner = nullptr;
    size_t index = 0;
    CurlEasy easy;
    std::vector<char> buffer;
    long status = 0;  // status of the running request, read with its first body bytes
    int64_t requestedStart = 0;
    bool wrongRange = false;  // the answer names another first byte than the one asked for
    bool ifRange = false;     // the request carried If-Range
    bool judged = false;      // the answer was checked with its first body bytes
    bool accepted = false;    // and found to be the asked range of the same file
    std::string statusLine;
    int64_t total = -1;  // the length named by Content-Range
    AnswerHeaders headers;
    CurlHeaderList requestHeaders;  // Accept-Encoding, If-Range
    TransferWatch watch;
    std::u16string dropReason;  // dropped by the bounds
    bool ended = false;
    bool stopping = false;
    int failures = 0;
    int64_t reported = -1;
    std::exception_ptr error;

    // A part that has ended gives its block buffer back at once: the memory of parts that
    // finish early returns while the others still run, and little is left to free at the end.
    void releaseBuffer() { std::vector<char>().swap(buffer); }
};

// A report to the owner. An exception of the handler is a background exception.
template <typename Handler, typename... Args>
void TMultipartHttpDownloader::report(const Handler& handler, Args&&... args) {
    if (!handler) return;
    try {
        handler(std::forward<Args>(args)...);
    } catch (...) {
        backgroundException(std::current_exception());
    }
}

}  // namespace zul
