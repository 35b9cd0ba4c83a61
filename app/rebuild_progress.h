#pragma once
// The figures of a rebuild that the status panels show, as they show a download's: the bytes
// the rebuild must fetch and those fetched (done is their ratio, not a share of the package),
// the speed since the last reading, the time since the rebuild began and the name of the entry
// whose bytes came last. Kept free of the window so that the figures can be checked alone.
#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "download_statistics.h"
#include "package_manifest.h"
#include "remote_files.h"

namespace zul {

class RebuildProgress {
public:
    explicit RebuildProgress(const PackageManifest& manifest);

    // The rebuild begins: the clock starts from 0.
    void start() { statistics_.restart(); }
    // A fetch of these requests begins; they add to the bytes to fetch.
    void planned(const std::vector<RemoteRequest>& requests);
    // Request `index` of the current fetch has brought `bytes` from its start.
    void received(size_t index, uint64_t bytes);
    // A reading of the statistics: the speed since the previous one.
    void tick() { statistics_.tick(static_cast<int64_t>(fetched_)); }
    // The rebuild has ended: the clock stops.
    void stop() { statistics_.stopClock(); }

    uint64_t toFetch() const { return toFetch_; }
    uint64_t fetched() const { return fetched_; }
    double percentDone() const;
    double speedKbits() const { return statistics_.speedKbits(); }
    std::chrono::milliseconds elapsed() const { return statistics_.elapsed(); }
    // The entry being fetched; empty before the first byte.
    const std::string& entry() const { return entry_; }

private:
    std::string entryOf(const RemoteRequest& request, uint64_t at) const;

    const PackageManifest& manifest_;
    std::unordered_map<std::string, const std::string*> patchEntries_;  // path -> entry
    DownloadStatistics statistics_;
    std::vector<RemoteRequest> requests_;
    std::vector<uint64_t> receivedNow_;  // per request of the current fetch
    uint64_t toFetch_ = 0;
    uint64_t fetched_ = 0;
    std::string entry_;
};

}  // namespace zul
