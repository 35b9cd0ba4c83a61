#pragma once
// The rebuild's ranges fetched from the update server over HTTP, on the download layer's pieces:
// libcurl's multi interface on the Qt event loop of the calling thread, several connections at
// once, each request a "Range: bytes=" request that must be answered 206 from the byte asked
// for. A request that fails on a busy server (503, 429) or a broken connection is made again
// from the bytes it already has, after the server's Retry-After or the downloader's growing
// pause. Every request keeps the downloader's bounds (transfer_watch.h): headers complete in
// time and size, then the body at least the floor speed; a request that breaks one is dropped
// and made again like one whose connection timed out. A server that answers a range with 200
// ignores ranges: the fetch ends at once.
//
// fetch() runs a nested event loop until every request is done or one has failed for good, so
// the window keeps painting meanwhile. Like a download, a fetch goes on through failures while
// its requests together make progress (the floor speed over all of them, or a request
// completed) and ends after the download's no-progress limit without it. stop(), called from an
// event handled during the wait (the stop button), ends the requests and the fetch at once.
#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "downloader_tuning.h"
#include "remote_files.h"

namespace zul {

struct HttpRemoteOptions {
    int connections = 5;
    int maxFailures = 8;  // failed attempts of one request before the fetch gives up
    DownloaderTuning tuning;
};

class HttpRemoteFiles : public RemoteFiles {
public:
    // `packageUrl`: the package's address; other files' paths are relative to its folder.
    HttpRemoteFiles(std::u16string packageUrl, HttpRemoteOptions options);
    ~HttpRemoteFiles() override;

    bool fetch(const std::vector<RemoteRequest>& requests, const Sink& sink,
               std::string& failure) override;
    bool failedForNow() const override { return failedForNow_; }

    // The requests of a fetch, before the first is made.
    std::function<void(const std::vector<RemoteRequest>& requests)> onPlanned;
    // Bytes of request `index` received so far.
    std::function<void(size_t index, uint64_t received)> onProgress;
    // The first request that failed and will be made again, with the reason.
    std::function<void(const std::string& reason)> onRetry;

    // The address of a request: the package, or a file beside it.
    std::string urlOf(const RemoteRequest& request) const;

    // Ends the running fetch (false, failure kStoppedFailure) and every later one.
    void stop();
    bool stopped() const override { return stopped_; }
    static constexpr char kStoppedFailure[] = "stopped";

private:
    struct Fetch;
    std::string packageUrl_;
    HttpRemoteOptions options_;
    bool failedForNow_ = false;
    Fetch* running_ = nullptr;
    bool stopped_ = false;
};

}  // namespace zul
