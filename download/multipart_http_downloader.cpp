#include "multipart_http_downloader.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "curl_request_bounds.h"
#include "download_state_file.h"
#include "file_transfer_handle.h"
#include "http_headers.h"
#include "multipart_transfers.h"
#include "network_errors.h"
#include "retry_pause.h"
#include "url_parts.h"

namespace zul {
namespace {

constexpr int kStoppedFirstRequest = 3;

}  // namespace

TMultipartHttpDownloader::TMultipartHttpDownloader(CodePage codePage, DownloaderTuning tuning,
                                                   QObject* parent)
    : QObject(parent),
      codePage_(std::move(codePage)),
      tuning_(tuning),
      checkpoints_(codePage_, tuning_.checkpointInterval) {
    checkpoints_.onFailure = [this](const std::u16string& what) {
        notice(DownloadNotice::CheckpointFailed, what);
    };
    driver_.onDone = [this](CURL* easy, CURLcode result) { transferDone(easy, result); };
    driver_.afterWork = [this] { reportPositions(); };
    statsTimer_.setInterval(tuning_.statsInterval);
    connect(&statsTimer_, &QTimer::timeout, this, [this] { statsTick(); });
    watchTimer_.setInterval(watchInterval(tuning_.bounds));
    connect(&watchTimer_, &QTimer::timeout, this, [this] { watchTransfers(); });
}

TMultipartHttpDownloader::~TMultipartHttpDownloader() {
    dropTransfers();
}

// ---------------------------------------------------------------- starting

void TMultipartHttpDownloader::Start() {
    if (PartCount < 2) throw std::out_of_range("PartCount must be positive");
    if (!FileStream) throw std::logic_error("TMultipartHttpDownloader.Start: no FileStream");
    beginDownload();
    phase_ = Phase::FirstRequest;
    const uint64_t generation = generation_;
    report(OnShowStats);
    // A handler that stopped the download meanwhile has queued the stop that reports.
    if (generation == generation_ && phase_ == Phase::FirstRequest && stopMode_ == StopMode::None) {
        startFirstRequest();
    }
}

void TMultipartHttpDownloader::Resume() {
    if (!FileStream) throw std::logic_error("TMultipartHttpDownloader.Resume: no FileStream");
    DownloadState state = DownloadStateFile(checkpoints_.path(), codePage_).read();
    // The state file holds no user name or password: a URL that differs from the task's only
    // by them is the task's URL.
    const std::u16string address = withoutCredentials(URL) == state.Url ? URL : state.Url;
    URL = address;
    PartCount = state.PartCount;
    beginDownload();
    resumed_ = true;
    contentLength_ = state.ContentLength;
    etag_ = state.ETag;
    lastModified_ = state.LastModified;
    parts_ = std::move(state.Parts);
    for (DownloadPart& part : parts_) {
        if (part.URL == state.Url) part.URL = address;
        totalCount_ += part.DataCount;
    }
    statistics_.countFrom(totalCount_);
    startParts(contentLength_);
}

void TMultipartHttpDownloader::beginDownload() {
    dropTransfers();
    ++generation_;
    stopMode_ = StopMode::None;
    firstStopQueued_ = false;
    failCode_ = 0;
    failReason_.clear();
    contentLength_ = totalCount_ = 0;
    checkpoints_.restart();
    busyNoted_ = false;
    resumed_ = false;
    verdict_ = false;
    lastProgressMs_ = 0;
    firstFailures_ = 0;
    lastFailureCode_ = 0;
    lastFailureReason_.clear();
    etag_.clear();
    lastModified_.clear();
    statistics_.restart();
}

// Forgets the transfers of an earlier download (a new Start, or destruction).
void TMultipartHttpDownloader::dropTransfers() {
    statsTimer_.stop();
    watchTimer_.stop();
    if (first_ && first_->easy) driver_.remove(first_->easy.get());
    first_.reset();
    for (auto& run : runs_) detach(*run);
    runs_.clear();
    parts_.clear();
    phase_ = Phase::Idle;
}

CurlEasy TMultipartHttpDownloader::makeEasy(const std::u16string& url) const {
    return makeFileTransfer(utf16ToUtf8(url), tuning_);
}

// The file's bytes as they are, never an encoding of them; a range only of the file the
// validator names.
CurlHeaderList TMultipartHttpDownloader::requestHeaders(const std::string& ifRangeValidator) {
    curl_slist* list = curl_slist_append(nullptr, "Accept-Encoding: identity");
    if (!ifRangeValidator.empty()) {
        list = curl_slist_append(list, ("If-Range: " + ifRangeValidator).c_str());
    }
    return CurlHeaderList(list);
}

// ---------------------------------------------------------------- first request

void TMultipartHttpDownloader::startFirstRequest() {
    first_ = std::make_unique<FirstRun>();
    first_->owner = this;
    first_->watch = TransferWatch(tuning_.bounds);
    first_->easy = makeEasy(URL);
    first_->requestHeaders = requestHeaders({});
    CURL* easy = first_->easy.get();
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, first_->requestHeaders.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onFirstHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, first_.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onFirstData);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, first_.get());
    driver_.add(easy);
    watchTimer_.start();
}

// Only the headers are wanted: the transfer is dropped as soon as the final answer's headers
// are complete (or have grown beyond their bound).
size_t TMultipartHttpDownloader::onFirstHeader(char* data, size_t size, size_t count, void* run) {
    auto* first = static_cast<FirstRun*>(run);
    TMultipartHttpDownloader& owner = *first->owner;
    const std::string_view line(data, size * count);
    first->watch.sent(owner.statistics_.nowMs());
    if (!first->watch.addHeaderBytes(line.size())) {
        first->dropReason =
            dropReasonOf(owner.tuning_.bounds, TransferWatch::Verdict::HeadersTooLarge);
        return 0;
    }
    if (line.rfind("HTTP/", 0) == 0) first->reason = line;
    first->headers.take(line);
    if (!finalHeaderLine(first->easy.get(), line, first->headers)) return size * count;
    first->answered = true;
    curl_easy_getinfo(first->easy.get(), CURLINFO_RESPONSE_CODE, &first->status);
    curl_off_t length = -1;
    curl_easy_getinfo(first->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    first->length = length;
    return 0;
}

// Body bytes come only with an answer that libcurl reads on (a redirection): not wanted.
size_t TMultipartHttpDownloader::onFirstData(char*, size_t size, size_t count, void*) {
    return size * count;
}

void TMultipartHttpDownloader::firstRequestDone(CURLcode result) {
    FirstRun& first = *first_;
    long osErrno = 0;
    curl_easy_getinfo(first.easy.get(), CURLINFO_OS_ERRNO, &osErrno);
    driver_.remove(first.easy.get());
    first.easy.reset();
    if (stopMode_ != StopMode::None) return;  // the queued stop reports
    if (!first.dropReason.empty()) {
        failFirstRequest(droppedRequestCode(), first.dropReason, true, -1);
    } else if (result == CURLE_UNSUPPORTED_PROTOCOL || result == CURLE_TOO_MANY_REDIRECTS) {
        verdict_ = true;
        endWithoutParts(socketErrorNumber(result, osErrno),
                        u"Redirection refused (only to http or https, never from https to "
                        u"http, at most 5)");
    } else if (!first.answered) {
        failFirstRequest(socketErrorNumber(result, osErrno), kDownloadFailed,
                         transientConnectionFailure(result, false), -1);
    } else if (first.status == 200) {
        firstAnswerDone(first);
    } else {
        failFirstRequest(static_cast<int>(first.status), utf8ToUtf16(reasonPhrase(first.reason)),
                         transientStatus(first.status),
                         first.headers.retryAfterPause(first.status));
    }
}

// A 200 answer: with the file's length, unencoded, the parts begin.
void TMultipartHttpDownloader::firstAnswerDone(const FirstRun& first) {
    if (encodedAnswer(first.headers)) {
        verdict_ = true;
        endWithoutParts(kEncodedAnswerCode, encodedAnswerReason(first.headers));
        return;
    }
    if (first.length < 0) {
        verdict_ = true;
        endWithoutParts(kNoLengthCode, kNoLengthReason);
        return;
    }
    const int64_t length = first.length;
    etag_ = first.headers.etag;
    lastModified_ = first.headers.lastModified;
    first_.reset();
    contentLength_ = length;
    lastProgressMs_ = statistics_.nowMs();
    const uint64_t generation = generation_;
    report(OnShowStats);
    if (generation != generation_ || phase_ != Phase::FirstRequest) return;
    if (stopMode_ != StopMode::None) {  // stopped from inside that report
        endWithoutParts(kStoppedFirstRequest, kDownloadFailed);
        return;
    }
    parts_ = planParts(length, PartCount, URL);
    startParts(length);
}

// A failure worth another try is asked again after a pause, as long as the download has
// patience left; any other ends the download with it.
void TMultipartHttpDownloader::failFirstRequest(int code, const std::u16string& reason,
                                                bool transient, int64_t retryAfter) {
    if (!transient) {
        endWithoutParts(code, reason);
    } else if (noteFailure(code, reason, retryAfter)) {
        retryFirstRequest();
    } else {
        endFirstRequestWithoutProgress();
    }
}

// The first request failed on a busy or unreachable server: asked again after a pause, as long
// as the download has patience left.
void TMultipartHttpDownloader::retryFirstRequest() {
    first_.reset();
    const auto delay = retryPause(firstFailures_, pendingRetryAfter_);
    const uint64_t generation = generation_;
    QTimer::singleShot(delay, this, [this, generation] {
        if (generation != generation_ || phase_ != Phase::FirstRequest) return;
        if (stopMode_ != StopMode::None) return;  // the queued stop reports
        if (outOfPatience()) {
            endFirstRequestWithoutProgress();
            return;
        }
        startFirstRequest();
    });
}

void TMultipartHttpDownloader::endFirstRequestWithoutProgress() {
    notice(DownloadNotice::NoProgress, decimalText(lastFailureCode_) + u" " + lastFailureReason_);
    endWithoutParts(lastFailureCode_, lastFailureReason_);
}

// Records a failed request. False when the download has waited long enough for progress: the
// caller ends it instead of trying again.
bool TMultipartHttpDownloader::noteFailure(int code, const std::u16string& reason,
                                           int64_t retryAfter) {
    lastFailureCode_ = code;
    lastFailureReason_ = reason;
    pendingRetryAfter_ = retryAfter;
    if (!busyNoted_) {
        busyNoted_ = true;
        notice(DownloadNotice::ServerBusy, decimalText(code) + u" " + reason);
    }
    return !outOfPatience();
}

bool TMultipartHttpDownloader::outOfPatience() {
    return statistics_.nowMs() - lastProgressMs_ >= tuning_.noProgressLimit.count();
}

// The server's Retry-After when it gave one (capped), otherwise a pause that doubles with every
// failure, drawn between half and all of it. Never longer than the patience left, so that a
// download without progress ends on time.
std::chrono::milliseconds TMultipartHttpDownloader::retryPause(int& failures, int64_t retryAfter) {
    failures = std::min(failures + 1, 16);
    const RetryPolicy policy{tuning_.firstRetryDelay, tuning_.maxRetryDelay, tuning_.retryAfterCap};
    const int64_t pause = zul::retryPause(policy, failures, retryAfter).count();
    const int64_t left = tuning_.noProgressLimit.count() - (statistics_.nowMs() - lastProgressMs_);
    return std::chrono::milliseconds(std::clamp<int64_t>(left + 1, 0, pause));
}

void TMultipartHttpDownloader::endWithoutParts(int code, const std::u16string& reason) {
    first_.reset();
    phase_ = Phase::Ended;
    statistics_.stopClock();
    releaseFile();
    report(OnRequestDone, code, reason);
}

// ---------------------------------------------------------------- stopping

void TMultipartHttpDownloader::Pause() {
    if (phase_ == Phase::Ended) {
        stopEndedParts(StopMode::Pause);
    } else {
        stopWhileRunning(StopMode::Pause);
    }
}

void TMultipartHttpDownloader::MarkComplete() {
    if (phase_ != Phase::Ended || parts_.empty()) {
        throw std::logic_error("MarkComplete: no finished download");
    }
    checkpoints_.writeComplete(currentState());
}

void TMultipartHttpDownloader::Abort() {
    if (phase_ == Phase::Ended) {
        stopEndedParts(StopMode::Abort);
    } else {
        stopWhileRunning(StopMode::Abort);
    }
}

// Running parts stop later, from the event loop, so the final report never arrives inside
// the call that stopped them.
void TMultipartHttpDownloader::stopWhileRunning(StopMode mode) {
    if (phase_ == Phase::Idle) return;
    if (stopMode_ == StopMode::None || mode == StopMode::Abort) stopMode_ = mode;
    const uint64_t generation = generation_;
    if (phase_ == Phase::FirstRequest) {
        if (!firstStopQueued_) {
            firstStopQueued_ = true;
            QTimer::singleShot(0, this, [this, generation] { stopFirstRequest(generation); });
        }
        return;
    }
    for (size_t i = 0; i < runs_.size(); ++i) {
        PartRun& run = *runs_[i];
        if (run.ended || run.stopping) continue;
        run.stopping = true;
        QTimer::singleShot(0, this, [this, generation, i] { stopPart(generation, i); });
    }
}

// A download that has ended: every part stops at once and reports on its own.
void TMultipartHttpDownloader::stopEndedParts(StopMode mode) {
    const uint64_t generation = generation_;
    const size_t count = parts_.size();
    for (size_t i = 0; i < count && generation == generation_; ++i) {
        if (mode == StopMode::Pause) {
            checkpoints_.writeEndedOrNote(currentState());
            report(OnRequestDone, 204, std::u16string(u"Transfert paused"));
        } else {
            report(OnRequestDone, 503, std::u16string(u"Transfert aborted"));
        }
    }
}

void TMultipartHttpDownloader::stopFirstRequest(uint64_t generation) {
    if (generation != generation_ || phase_ != Phase::FirstRequest) return;
    if (first_ && first_->easy) {
        driver_.remove(first_->easy.get());
        first_->easy.reset();
    }
    endWithoutParts(kStoppedFirstRequest, kDownloadFailed);
}

void TMultipartHttpDownloader::stopPart(uint64_t generation, size_t index) {
    if (generation != generation_ || phase_ != Phase::Parts) return;
    PartRun& run = *runs_[index];
    if (run.ended) return;
    detach(run);
    std::exception_ptr error = run.error;
    if (!error) {
        try {
            flush(run);
        } catch (...) {
            error = std::current_exception();
        }
    }
    run.releaseBuffer();
    run.ended = true;
    reportPositions();
    if (error) backgroundException(error);
    if (generation == generation_) finishIfAllEnded();
}

void TMultipartHttpDownloader::finishIfAllEnded() {
    if (phase_ != Phase::Parts) return;
    for (const auto& run : runs_) {
        if (!run->ended) return;
    }
    finishDownload();
}

void TMultipartHttpDownloader::finishDownload() {
    secureData();
    phase_ = Phase::Ended;
    statsTimer_.stop();
    statistics_.finish(totalCount_);
    const uint64_t generation = generation_;
    report(OnShowStats);
    if (generation != generation_) return;
    releaseFile();
    switch (stopMode_) {
        case StopMode::None:
            report(OnRequestDone, 200, std::u16string(u"OK"));
            break;
        case StopMode::Pause:
            checkpoints_.writeEndedOrNote(currentState());
            report(OnRequestDone, 204, std::u16string(u"Transfert paused"));
            break;
        case StopMode::Abort:
            checkpoints_.dropOwn();
            report(OnRequestDone, 503, std::u16string(u"Transfert aborted"));
            break;
        case StopMode::Fail:
            // What a download that gave up has received is good and stays resumable; after a
            // verdict about the server's file it is not to be trusted.
            if (verdict_) {
                checkpoints_.dropOwn();
            } else {
                checkpoints_.writeEndedOrNote(currentState());
            }
            report(OnRequestDone, failCode_, failReason_);
            break;
    }
}

// The received bytes go to the disk before a report calls the file whole (200) or a state file
// counts them (204): after a power loss no file may be taken for more than it holds. Data that
// cannot be secured ends the download as aborted.
void TMultipartHttpDownloader::secureData() {
    const bool keeps = stopMode_ == StopMode::None || stopMode_ == StopMode::Pause ||
                       (stopMode_ == StopMode::Fail && !verdict_);
    if (!FileStream || !keeps) return;
    try {
        FileStream->sync();
    } catch (...) {
        backgroundException(std::current_exception());
        stopMode_ = StopMode::Abort;
    }
}

// Every few seconds while parts run: the data on disk first, then the state file that describes
// it, so the state file never claims bytes the disk does not hold.
void TMultipartHttpDownloader::checkpoint() {
    if (phase_ != Phase::Parts || stopMode_ != StopMode::None || !FileStream) return;
    if (!checkpoints_.due(statistics_.nowMs())) return;
    try {
        FileStream->sync();
    } catch (...) {
        backgroundException(std::current_exception());  // data may be lost: not a checkpoint
        return;
    }
    checkpoints_.checkpoint(currentState());
}

void TMultipartHttpDownloader::notice(DownloadNotice kind, const std::u16string& detail) {
    report(OnNotice, kind, detail);
}

// What the state file holds for the download as it stands; it never holds a user name or
// password.
DownloadState TMultipartHttpDownloader::currentState() const {
    DownloadState state;
    state.Url = withoutCredentials(URL);
    state.ContentLength = contentLength_;
    state.ETag = etag_;
    state.LastModified = lastModified_;
    state.PartCount = static_cast<int>(parts_.size());
    state.Parts = parts_;
    for (DownloadPart& part : state.Parts) part.URL = withoutCredentials(part.URL);
    return state;
}

// ---------------------------------------------------------------- reports

void TMultipartHttpDownloader::reportPositions() {
    const uint64_t generation = generation_;
    for (size_t i = 0; i < runs_.size() && generation == generation_; ++i) {
        const int64_t position = parts_[i].nextOffset();
        if (runs_[i]->reported == position) continue;
        runs_[i]->reported = position;
        report(OnProgressSetPosition, static_cast<int>(i), position);
    }
}

void TMultipartHttpDownloader::statsTick() {
    // Slow parts fill their buffers slowly: write what they hold once a second, so that the
    // counts, positions and a state file written by a pause keep up with what was received.
    for (const auto& run : runs_) {
        if (run->easy == nullptr || run->stopping || run->buffer.empty()) continue;
        try {
            flush(*run);
        } catch (...) {
            backgroundException(std::current_exception());
            return;
        }
    }
    reportPositions();
    checkpoint();
    if (outOfPatience() && phase_ == Phase::Parts) giveUp();
    statistics_.tick(totalCount_);
    report(OnShowStats);
}

void TMultipartHttpDownloader::releaseFile() {
    FileStream.reset();
}

// An exception of the downloader's own work or of a report handler. Unless the handler clears
// CanClose, a download that is still running is aborted.
void TMultipartHttpDownloader::backgroundException(std::exception_ptr error) {
    bool canClose = true;
    if (OnBgException) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            try {
                OnBgException(e, canClose);
            } catch (...) {
            }
        } catch (...) {
            try {
                OnBgException(std::runtime_error("unknown error"), canClose);
            } catch (...) {
            }
        }
    }
    const bool running = phase_ == Phase::FirstRequest || phase_ == Phase::Parts;
    if (canClose && running && stopMode_ != StopMode::Abort) Abort();
}

}  // namespace zul
