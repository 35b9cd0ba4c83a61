// The part transfers of TMultipartHttpDownloader: launching each part's range request, taking
// in and writing what it receives, judging its answer, and what follows when a part ends (done,
// retried, or the server's file found replaced).
#include <algorithm>
#include <stdexcept>
#include <utility>

#include "curl_request_bounds.h"
#include "http_headers.h"
#include "multipart_http_downloader.h"
#include "multipart_transfers.h"
#include "network_errors.h"

namespace zul {

// parts_ holds the plan (Start) or the state file's parts (Resume).
void TMultipartHttpDownloader::startParts(int64_t contentLength) {
    contentLength_ = contentLength;
    phase_ = Phase::Parts;
    const uint64_t generation = generation_;
    for (size_t i = 0; i < parts_.size(); ++i) {
        auto run = std::make_unique<PartRun>();
        run->owner = this;
        run->index = i;
        runs_.push_back(std::move(run));
    }
    for (size_t i = 0; i < parts_.size() && generation == generation_; ++i) {
        report(OnProgressAddSegment, parts_[i].StartOffset, parts_[i].span(),
               parts_[i].nextOffset());
    }
    if (generation != generation_ || phase_ != Phase::Parts) return;
    received_ = TransferWatch(tuning_.bounds);
    received_.headersComplete(statistics_.nowMs());
    for (size_t i = 0; i < parts_.size(); ++i) {
        runs_[i]->reported = parts_[i].nextOffset();
        if (parts_[i].complete()) {
            runs_[i]->ended = true;  // nothing left to fetch
        } else {
            launchPart(i);
        }
    }
    statsTimer_.start();
    // A download with nothing left to fetch still reports later, never inside Start or Resume.
    QTimer::singleShot(0, this, [this, generation] {
        if (generation == generation_) finishIfAllEnded();
    });
}

void TMultipartHttpDownloader::launchPart(size_t index) {
    PartRun& run = *runs_[index];
    if (run.stopping || run.ended || run.easy) return;
    run.status = 0;
    run.error = nullptr;
    run.wrongRange = false;
    run.judged = run.accepted = false;
    run.total = -1;
    run.statusLine.clear();
    run.headers = {};
    run.requestedStart = parts_[index].nextOffset();
    run.watch = TransferWatch(tuning_.bounds);
    run.dropReason.clear();
    run.buffer.clear();
    run.buffer.reserve(tuning_.writeBlockBytes);
    run.easy = makeEasy(parts_[index].URL);
    CURL* easy = run.easy.get();
    const std::string range = parts_[index].rangeValue().substr(6);  // without "bytes="
    curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
    // The range only of the file whose length and validators the download knows: a server with
    // another file answers 200 with the whole of it instead.
    const std::string validator = strongEtag(etag_) ? etag_ : lastModified_;
    run.ifRange = !validator.empty();
    run.requestHeaders = requestHeaders(validator);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, run.requestHeaders.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onPartHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &run);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onPartData);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &run);
    driver_.add(easy);
    watchTimer_.start();
}

size_t TMultipartHttpDownloader::onPartData(char* data, size_t size, size_t count, void* run) {
    auto* part = static_cast<PartRun*>(run);
    return part->owner->receive(*part, data, size * count);
}

// A 206 answer whose Content-Range starts elsewhere than asked would put its bytes at the
// wrong offset: such an answer is refused like a failed request.
size_t TMultipartHttpDownloader::onPartHeader(char* data, size_t size, size_t count, void* run) {
    auto* part = static_cast<PartRun*>(run);
    TMultipartHttpDownloader& owner = *part->owner;
    const std::string_view line(data, size * count);
    part->watch.sent(owner.statistics_.nowMs());
    if (!part->watch.addHeaderBytes(line.size())) {
        part->dropReason =
            dropReasonOf(owner.tuning_.bounds, TransferWatch::Verdict::HeadersTooLarge);
        return 0;
    }
    if (line.rfind("HTTP/", 0) == 0) {  // a new answer (redirection)
        part->wrongRange = false;
        part->total = -1;
        part->statusLine = line;
    }
    part->headers.take(line);
    int64_t first = -1;
    if (contentRangeStart(line, first) && first != part->requestedStart) {
        part->wrongRange = true;
    }
    contentRangeTotal(line, part->total);
    if (finalHeaderLine(part->easy.get(), line, part->headers)) {
        part->watch.headersComplete(owner.statistics_.nowMs());
    }
    return size * count;
}

// Inside libcurl: only buffers and writes, never reports.
size_t TMultipartHttpDownloader::receive(PartRun& run, const char* data, size_t size) {
    if (run.status == 0) curl_easy_getinfo(run.easy.get(), CURLINFO_RESPONSE_CODE, &run.status);
    if (!run.judged) {
        run.judged = true;
        run.accepted = run.status == 206 && !run.wrongRange && !encodedAnswer(run.headers) &&
                       mismatchOf(run).empty();
    }
    if (!run.accepted || run.stopping) return 0;  // ends the transfer
    run.watch.addBody(size);
    received_.addBody(size);
    bytesReceived_ += static_cast<int64_t>(size);
    const DownloadPart& part = parts_[run.index];
    const auto take = static_cast<size_t>(
        acceptableBytes(part, static_cast<int64_t>(run.buffer.size()), static_cast<int64_t>(size)));
    try {
        if (run.buffer.size() + take > tuning_.writeBlockBytes) flush(run);
        run.buffer.insert(run.buffer.end(), data, data + take);
        if (run.buffer.size() >= tuning_.writeBlockBytes) flush(run);
    } catch (...) {
        run.error = std::current_exception();
        return 0;
    }
    return size;  // bytes beyond the part's span are dropped
}

void TMultipartHttpDownloader::flush(PartRun& run) {
    if (run.buffer.empty()) return;
    if (!FileStream) throw std::runtime_error("the local file of the download was released");
    DownloadPart& part = parts_[run.index];
    FileStream->writeAt(part.nextOffset(), run.buffer.data(), run.buffer.size());
    part.DataCount += static_cast<int64_t>(run.buffer.size());
    totalCount_ += static_cast<int64_t>(run.buffer.size());
    run.buffer.clear();
}

void TMultipartHttpDownloader::detach(PartRun& run) {
    if (!run.easy) return;
    driver_.remove(run.easy.get());
    run.easy.reset();
    run.requestHeaders.reset();
}

void TMultipartHttpDownloader::transferDone(CURL* easy, CURLcode result) {
    if (first_ && first_->easy.get() == easy) {
        firstRequestDone(result);
        return;
    }
    for (size_t i = 0; i < runs_.size(); ++i) {
        if (runs_[i]->easy.get() == easy) {
            partDone(i, result);
            return;
        }
    }
}

void TMultipartHttpDownloader::partDone(size_t index, CURLcode result) {
    PartRun& run = *runs_[index];
    // Without the whole headers there is no answer to judge: the connection failed.
    if (run.status == 0 && run.watch.headersDone()) {
        curl_easy_getinfo(run.easy.get(), CURLINFO_RESPONSE_CODE, &run.status);
    }
    long osErrno = 0;
    curl_easy_getinfo(run.easy.get(), CURLINFO_OS_ERRNO, &osErrno);
    detach(run);
    if (!run.error) {
        try {
            flush(run);  // what arrived in range is good even when the transfer failed later
        } catch (...) {
            run.error = std::current_exception();
        }
    }
    if (run.stopping) return;  // the queued stop ends the part
    if (run.watch.keepsFloor(statistics_.nowMs())) run.failures = 0;
    const std::u16string mismatch = run.error ? std::u16string() : mismatchOf(run);
    const bool otherStatus = run.status != 0 && run.status != 206;
    if (run.error) {
        backgroundException(std::exchange(run.error, nullptr));
        if (!run.stopping && phase_ == Phase::Parts) retryPart(index);
    } else if (!run.dropReason.empty()) {
        failPart(index, droppedRequestCode(), run.dropReason, true, -1);
    } else if (run.status == 206 && encodedAnswer(run.headers)) {
        endDownload(kEncodedAnswerCode, encodedAnswerReason(run.headers), true);
    } else if (!mismatch.empty()) {
        fileMismatch(mismatch);
    } else if (result == CURLE_OK && run.status == 206 && !run.wrongRange &&
               parts_[index].complete()) {
        run.ended = true;
        run.releaseBuffer();
        lastProgressMs_ = statistics_.nowMs();
        finishIfAllEnded();
    } else if (run.status == 200) {
        endDownload(kRangeIgnoredCode, kRangeIgnoredReason, true);
    } else if (otherStatus) {
        failPart(index, static_cast<int>(run.status), utf8ToUtf16(reasonPhrase(run.statusLine)),
                 transientStatus(run.status), run.headers.retryAfterPause(run.status));
    } else {
        // A 206 that broke off, came short or named another range, or no answer at all.
        const bool transient = run.status == 206 || transientConnectionFailure(result, true);
        failPart(index, socketErrorNumber(result, osErrno), kDownloadFailed, transient, -1);
    }
}

// A failure worth another try: the part goes on after a pause, while the download has patience
// left. Any other failure ends the download with it.
void TMultipartHttpDownloader::failPart(size_t index, int code, const std::u16string& reason,
                                        bool transient, int64_t retryAfter) {
    if (!transient) {
        endDownload(code, reason, false);
    } else if (noteFailure(code, reason, retryAfter)) {
        retryPart(index);
    } else {
        giveUp();
    }
}

// Ends a download whose parts run with `code` and `reason`; `verdict` when it is the
// downloader's own finding about the server rather than a server's status.
void TMultipartHttpDownloader::endDownload(int code, const std::u16string& reason, bool verdict) {
    if (stopMode_ != StopMode::None) return;
    failCode_ = code;
    failReason_ = reason;
    verdict_ = verdict;
    stopWhileRunning(StopMode::Fail);
}

// What makes an answer to a range request belong to another file than the one being
// downloaded; empty when nothing does.
std::u16string TMultipartHttpDownloader::mismatchOf(const PartRun& run) const {
    return answerMismatch({run.status, run.ifRange, run.total, run.headers},
                          {contentLength_, etag_, lastModified_});
}

// The server's file is not the one the parts belong to. A resumed download starts again from
// its first byte, once; a fresh one cannot tell which answers to trust and fails.
void TMultipartHttpDownloader::fileMismatch(const std::u16string& why) {
    if (stopMode_ != StopMode::None) return;
    if (resumed_) {
        restartFromZero(why);
        return;
    }
    endDownload(kFileMismatchCode, u"The server's answers disagree about the file: " + why, true);
}

// Drops every part and what they wrote, the state file that describes them included, and begins
// again with the whole-file request.
void TMultipartHttpDownloader::restartFromZero(const std::u16string& why) {
    statsTimer_.stop();
    for (auto& run : runs_) detach(*run);
    runs_.clear();
    parts_.clear();
    ++generation_;
    resumed_ = false;
    contentLength_ = totalCount_ = 0;
    statistics_.countFrom(0);
    etag_.clear();
    lastModified_.clear();
    firstFailures_ = 0;
    lastProgressMs_ = statistics_.nowMs();
    checkpoints_.remove();
    try {
        if (FileStream) FileStream->truncate();
    } catch (...) {
        // The old bytes would stay behind a shorter new file: the download cannot go on.
        phase_ = Phase::FirstRequest;
        backgroundException(std::current_exception());
        if (stopMode_ == StopMode::None) {
            verdict_ = true;
            endWithoutParts(kFileMismatchCode, u"The file could not be started again: " + why);
        }
        return;
    }
    // A stop from inside the reports below is queued for the first request and reports.
    phase_ = Phase::FirstRequest;
    const uint64_t generation = generation_;
    notice(DownloadNotice::FileReplaced, why);
    if (generation == generation_) report(OnProgressClear);
    if (generation == generation_ && stopMode_ == StopMode::None) startFirstRequest();
}

// Nothing has arrived for too long: the download ends with its last failure.
void TMultipartHttpDownloader::giveUp() {
    if (stopMode_ != StopMode::None) return;
    // Connections that stall without failing: a time-out.
    failCode_ = lastFailureCode_ != 0 ? lastFailureCode_ : droppedRequestCode();
    failReason_ = lastFailureCode_ != 0 ? lastFailureReason_ : kDownloadFailed;
    stopWhileRunning(StopMode::Fail);  // the parts stop from the event loop, after the notice
    notice(DownloadNotice::NoProgress, decimalText(failCode_) + u" " + failReason_);
}

// Fetches the rest of the part, from the bytes it already holds, after a pause.
void TMultipartHttpDownloader::retryPart(size_t index) {
    PartRun& run = *runs_[index];
    run.buffer.clear();
    const auto delay = retryPause(run.failures, pendingRetryAfter_);
    const uint64_t generation = generation_;
    QTimer::singleShot(delay, this, [this, generation, index] {
        if (generation != generation_ || phase_ != Phase::Parts) return;
        if (outOfPatience()) {
            giveUp();
            return;
        }
        launchPart(index);
    });
    reportPositions();
}

}  // namespace zul
