#pragma once
// The downloader's knobs, apart from the downloader so that its owners can carry them.
#include <chrono>
#include <cstddef>
#include <string>

#include "transfer_watch.h"

namespace zul {

// Knobs of the transfer; the defaults suit the update server.
struct DownloaderTuning {
    // A part's buffer before a pwrite: large blocks keep the write calls few; half a MiB leaves
    // little to write out when the parts end.
    size_t writeBlockBytes = 512 << 10;
    std::chrono::milliseconds statsInterval{1000};  // statistics timer
    // While parts run, the data is flushed to disk and the state file written this often, so a
    // download whose process is killed resumes from there instead of from the start.
    std::chrono::milliseconds checkpointInterval{2000};
    // Pause before a failed request is made again: doubles from the first to the max, and each
    // pause is drawn between half and all of it.
    std::chrono::milliseconds firstRetryDelay{500};
    std::chrono::milliseconds maxRetryDelay{15000};
    std::chrono::milliseconds retryAfterCap{60000};  // the longest Retry-After obeyed
    // A download without any byte received for this long ends as a failure.
    std::chrono::milliseconds noProgressLimit{std::chrono::minutes(10)};
    long connectTimeoutSeconds = 30;
    long stallSeconds = 60;  // a connection without any byte for this long fails
    // What every connection must keep: headers complete within 30 s and 64 KiB, then at least
    // 1 KiB/s over 60 s (see transfer_watch.h).
    TransferBounds bounds;
    std::string caFile;  // certificates trusted for HTTPS (PEM); empty: the system's store
};

}  // namespace zul
