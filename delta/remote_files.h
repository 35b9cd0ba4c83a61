#pragma once
// What the rebuild of a package asks of the update server: byte ranges of the package and of
// the small files beside it (patches). The window's implementation fetches them over HTTP in
// parallel (http_remote_files.h); the tests give a fake.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zul {

struct RemoteRequest {
    std::string path;  // relative to the package's folder; empty for the package itself
    uint64_t offset = 0;
    uint64_t size = 0;
};

class RemoteFiles {
public:
    // Receives the bytes of request `index` from `at` (counted within the request). A request
    // that is made again may deliver the same bytes again.
    using Sink = std::function<void(size_t index, uint64_t at, const char* data, size_t size)>;

    virtual ~RemoteFiles() = default;
    // Fetches every request whole; false with `failure` saying why when any of them cannot be
    // had (a server that ignores ranges, an error that outlasts the retries).
    virtual bool fetch(const std::vector<RemoteRequest>& requests, const Sink& sink,
                       std::string& failure) = 0;
    // After a fetch that failed: true when the server could not be reached or stayed busy past
    // the retries, so that the same requests may well be answered later; false when its answers
    // cannot serve them.
    virtual bool failedForNow() const { return false; }
    // True once the operator has stopped the fetches (a stopped fetch returns false).
    virtual bool stopped() const { return false; }
};

}  // namespace zul
