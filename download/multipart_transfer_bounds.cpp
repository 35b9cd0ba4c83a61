// The bounds every request of TMultipartHttpDownloader must keep (transfer_watch.h), looked at
// by the watch timer while requests run: a request whose headers do not come, or whose
// connection drips below the floor, is dropped and fails like a connection that timed out. The
// parts together receiving at least the floor speed are the download's progress: a link that
// is slow for each of many parts still makes progress, a server that drips everywhere does not.
#include "curl_request_bounds.h"
#include "multipart_http_downloader.h"
#include "multipart_transfers.h"

namespace zul {

void TMultipartHttpDownloader::watchTransfers() {
    if (phase_ != Phase::FirstRequest && phase_ != Phase::Parts) {
        watchTimer_.stop();
        return;
    }
    if (stopMode_ != StopMode::None) return;  // the queued stop ends the requests
    const int64_t now = statistics_.nowMs();
    if (phase_ == Phase::FirstRequest) {
        if (!first_ || !first_->easy) return;
        noteSent(first_->easy.get(), first_->watch, now);
        const TransferWatch::Verdict verdict = first_->watch.check(now);
        if (verdict == TransferWatch::Verdict::Fine) return;
        first_->dropReason = dropReasonOf(tuning_.bounds, verdict);
        firstRequestDone(CURLE_OPERATION_TIMEDOUT);
        return;
    }
    // A dropped part may end or restart the download: the rest waits for the next look then.
    const uint64_t generation = generation_;
    for (size_t i = 0; i < runs_.size(); ++i) {
        watchPart(i, now);
        if (generation != generation_ || phase_ != Phase::Parts) return;
    }
    received_.check(now);  // takes its sample; the download as a whole is never dropped
    if (received_.keepsFloor(now)) lastProgressMs_ = now;
}

void TMultipartHttpDownloader::watchPart(size_t index, int64_t nowMs) {
    PartRun& run = *runs_[index];
    if (!run.easy || run.stopping || run.ended) return;
    noteSent(run.easy.get(), run.watch, nowMs);
    const TransferWatch::Verdict verdict = run.watch.check(nowMs);
    if (verdict == TransferWatch::Verdict::Fine) {
        // A connection that keeps the floor: the part's next failure starts its pauses from
        // the shortest again.
        if (run.watch.keepsFloor(nowMs)) run.failures = 0;
        return;
    }
    run.dropReason = dropReasonOf(tuning_.bounds, verdict);
    partDone(index, CURLE_OPERATION_TIMEDOUT);
}

}  // namespace zul
