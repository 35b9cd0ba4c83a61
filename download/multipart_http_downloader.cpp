#include "multipart_http_downloader.h"

#include <cstdio>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "download_state_file.h"
#include "http_headers.h"
#include "network_errors.h"

namespace zul {

// The whole-file request of Start.
struct TMultipartHttpDownloader::FirstRun {
    CURL* easy = nullptr;
    long status = 0;
    int64_t length = -1;
    std::string reason;  // reason phrase of the last status line
};

// One part's transfer; indexes match parts_.
struct TMultipartHttpDownloader::PartRun {
    TMultipartHttpDownloader* owner = nullptr;
    size_t index = 0;
    CURL* easy = nullptr;
    std::vector<char> buffer;
    long status = 0;  // status of the running request, read with its first body bytes
    int64_t requestedStart = 0;
    bool wrongRange = false;  // the answer names another first byte than the one asked for
    bool ended = false;
    bool stopping = false;
    int failures = 0;
    int64_t reported = -1;
    std::exception_ptr error;
};

namespace {

const std::u16string kDownloadFailed = u"Download failed";
constexpr int kStoppedFirstRequest = 3;

}  // namespace

TMultipartHttpDownloader::TMultipartHttpDownloader(CodePage codePage, DownloaderTuning tuning,
                                                   QObject* parent)
    : QObject(parent), codePage_(std::move(codePage)), tuning_(tuning) {
    driver_.onDone = [this](CURL* easy, CURLcode result) { transferDone(easy, result); };
    driver_.afterWork = [this] { reportPositions(); };
    statsTimer_.setInterval(tuning_.statsInterval);
    connect(&statsTimer_, &QTimer::timeout, this, [this] { statsTick(); });
}

TMultipartHttpDownloader::~TMultipartHttpDownloader() {
    dropTransfers();
}

void TMultipartHttpDownloader::SetStateFileName(const std::string& name) {
    stateFileName_ = name.find('/') == std::string::npos ? "./" + name : name;
}

double TMultipartHttpDownloader::PercentDone() const {
    return contentLength_ > 0 ? static_cast<double>(totalCount_) * 100.0 / contentLength_ : 0.0;
}

std::chrono::milliseconds TMultipartHttpDownloader::ElapsedTime() const {
    if (elapsedAtEnd_ >= 0) return std::chrono::milliseconds(elapsedAtEnd_);
    return std::chrono::milliseconds(clock_.isValid() ? clock_.elapsed() : 0);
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
    DownloadState state = DownloadStateFile(stateFileName_, codePage_).read();
    URL = state.Url;
    PartCount = state.PartCount;
    beginDownload();
    contentLength_ = state.ContentLength;
    parts_ = std::move(state.Parts);
    for (const DownloadPart& part : parts_) totalCount_ += part.DataCount;
    lastTickCount_ = totalCount_;
    startParts(contentLength_);
}

void TMultipartHttpDownloader::beginDownload() {
    dropTransfers();
    ++generation_;
    stopMode_ = StopMode::None;
    firstStopQueued_ = false;
    failCode_ = 0;
    failReason_.clear();
    contentLength_ = totalCount_ = lastTickCount_ = lastTickMs_ = 0;
    curSpeed_ = 0;
    elapsedAtEnd_ = -1;
    lastCheckpointMs_ = 0;
    checkpointWritten_ = false;
    clock_.start();
}

// Forgets the transfers of an earlier download (a new Start, or destruction).
void TMultipartHttpDownloader::dropTransfers() {
    statsTimer_.stop();
    if (first_ && first_->easy) {
        driver_.remove(first_->easy);
        curl_easy_cleanup(first_->easy);
    }
    first_.reset();
    for (auto& run : runs_) detach(*run);
    runs_.clear();
    parts_.clear();
    phase_ = Phase::Idle;
}

CURL* TMultipartHttpDownloader::makeEasy(const std::u16string& url) const {
    CURL* easy = curl_easy_init();
    if (!easy) throw std::runtime_error("curl_easy_init failed");
    curl_easy_setopt(easy, CURLOPT_URL, utf16ToUtf8(url).c_str());
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, tuning_.connectTimeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, tuning_.stallSeconds);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "ZulUpdate");
    return easy;
}

// ---------------------------------------------------------------- first request

void TMultipartHttpDownloader::startFirstRequest() {
    first_ = std::make_unique<FirstRun>();
    first_->easy = makeEasy(URL);
    curl_easy_setopt(first_->easy, CURLOPT_HEADERFUNCTION, &onFirstHeader);
    curl_easy_setopt(first_->easy, CURLOPT_HEADERDATA, first_.get());
    curl_easy_setopt(first_->easy, CURLOPT_WRITEFUNCTION, &onFirstData);
    curl_easy_setopt(first_->easy, CURLOPT_WRITEDATA, first_.get());
    driver_.add(first_->easy);
}

size_t TMultipartHttpDownloader::onFirstHeader(char* data, size_t size, size_t count, void* run) {
    auto* first = static_cast<FirstRun*>(run);
    const std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) first->reason = line;
    return size * count;
}

// The body is not wanted: its first bytes tell that the header is complete, and the transfer
// is dropped there.
size_t TMultipartHttpDownloader::onFirstData(char*, size_t, size_t, void* run) {
    auto* first = static_cast<FirstRun*>(run);
    curl_easy_getinfo(first->easy, CURLINFO_RESPONSE_CODE, &first->status);
    curl_off_t length = -1;
    curl_easy_getinfo(first->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    first->length = length;
    return 0;
}

void TMultipartHttpDownloader::firstRequestDone(CURLcode result) {
    FirstRun& first = *first_;
    long osErrno = 0;
    curl_easy_getinfo(first.easy, CURLINFO_OS_ERRNO, &osErrno);
    if (first.status == 0) {
        curl_easy_getinfo(first.easy, CURLINFO_RESPONSE_CODE, &first.status);
        curl_off_t length = -1;
        curl_easy_getinfo(first.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        first.length = length;
    }
    driver_.remove(first.easy);
    curl_easy_cleanup(first.easy);
    first.easy = nullptr;
    if (stopMode_ != StopMode::None) return;  // the queued stop reports
    if (first.status == 200 && first.length >= 0) {
        const int64_t length = first.length;
        first_.reset();
        contentLength_ = length;
        const uint64_t generation = generation_;
        report(OnShowStats);
        if (generation != generation_ || phase_ != Phase::FirstRequest) return;
        if (stopMode_ != StopMode::None) {  // stopped from inside that report
            endWithoutParts(kStoppedFirstRequest, kDownloadFailed);
            return;
        }
        parts_ = planParts(length, PartCount, URL);
        startParts(length);
    } else if (first.status == 200) {
        endWithoutParts(kStoppedFirstRequest, kDownloadFailed);
    } else if (first.status != 0) {
        endWithoutParts(static_cast<int>(first.status), utf8ToUtf16(reasonPhrase(first.reason)));
    } else {
        endWithoutParts(socketErrorNumber(result, osErrno), kDownloadFailed);
    }
}

void TMultipartHttpDownloader::endWithoutParts(int code, const std::u16string& reason) {
    first_.reset();
    phase_ = Phase::Ended;
    elapsedAtEnd_ = clock_.elapsed();
    releaseFile();
    report(OnRequestDone, code, reason);
}

// ---------------------------------------------------------------- parts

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
    run.requestedStart = parts_[index].nextOffset();
    run.buffer.clear();
    run.buffer.reserve(tuning_.writeBlockBytes);
    run.easy = makeEasy(parts_[index].URL);
    const std::string range = parts_[index].rangeValue().substr(6);  // without "bytes="
    curl_easy_setopt(run.easy, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(run.easy, CURLOPT_HEADERFUNCTION, &onPartHeader);
    curl_easy_setopt(run.easy, CURLOPT_HEADERDATA, &run);
    curl_easy_setopt(run.easy, CURLOPT_WRITEFUNCTION, &onPartData);
    curl_easy_setopt(run.easy, CURLOPT_WRITEDATA, &run);
    driver_.add(run.easy);
}

size_t TMultipartHttpDownloader::onPartData(char* data, size_t size, size_t count, void* run) {
    auto* part = static_cast<PartRun*>(run);
    return part->owner->receive(*part, data, size * count);
}

// A 206 answer whose Content-Range starts elsewhere than asked would put its bytes at the
// wrong offset: such an answer is refused like a failed request.
size_t TMultipartHttpDownloader::onPartHeader(char* data, size_t size, size_t count, void* run) {
    auto* part = static_cast<PartRun*>(run);
    const std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) part->wrongRange = false;  // a new answer (redirection)
    int64_t first = -1;
    if (contentRangeStart(line, first) && first != part->requestedStart) {
        part->wrongRange = true;
    }
    return size * count;
}

// Inside libcurl: only buffers and writes, never reports.
size_t TMultipartHttpDownloader::receive(PartRun& run, const char* data, size_t size) {
    if (run.status == 0) curl_easy_getinfo(run.easy, CURLINFO_RESPONSE_CODE, &run.status);
    if (run.status != 206 || run.wrongRange || run.stopping) return 0;  // ends the transfer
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
    driver_.remove(run.easy);
    curl_easy_cleanup(run.easy);
    run.easy = nullptr;
}

void TMultipartHttpDownloader::transferDone(CURL* easy, CURLcode result) {
    if (first_ && first_->easy == easy) {
        firstRequestDone(result);
        return;
    }
    for (size_t i = 0; i < runs_.size(); ++i) {
        if (runs_[i]->easy == easy) {
            partDone(i, result);
            return;
        }
    }
}

void TMultipartHttpDownloader::partDone(size_t index, CURLcode result) {
    PartRun& run = *runs_[index];
    if (run.status == 0) curl_easy_getinfo(run.easy, CURLINFO_RESPONSE_CODE, &run.status);
    detach(run);
    if (!run.error) {
        try {
            flush(run);  // what arrived in range is good even when the transfer failed later
        } catch (...) {
            run.error = std::current_exception();
        }
    }
    if (run.stopping) return;  // the queued stop ends the part
    if (run.error) {
        backgroundException(std::exchange(run.error, nullptr));
        if (!run.stopping && phase_ == Phase::Parts) retryPart(index);
    } else if (result == CURLE_OK && run.status == 206 && !run.wrongRange &&
               parts_[index].complete()) {
        run.ended = true;
        finishIfAllEnded();
    } else if (run.status == 200) {
        failCode_ = kRangeIgnoredCode;
        failReason_ = kRangeIgnoredReason;
        stopWhileRunning(StopMode::Fail);
    } else {
        retryPart(index);
    }
}

// Fetches the part again from its start, after a pause that doubles with every failure.
void TMultipartHttpDownloader::retryPart(size_t index) {
    PartRun& run = *runs_[index];
    parts_[index].DataCount = 0;
    run.buffer.clear();
    run.failures = std::min(run.failures + 1, 16);
    const auto delay =
        std::min(tuning_.firstRetryDelay * (1 << (run.failures - 1)),
                 std::chrono::duration_cast<std::chrono::milliseconds>(tuning_.maxRetryDelay));
    const uint64_t generation = generation_;
    QTimer::singleShot(delay, this, [this, generation, index] {
        if (generation == generation_ && phase_ == Phase::Parts) launchPart(index);
    });
    reportPositions();
}

// ---------------------------------------------------------------- stopping

void TMultipartHttpDownloader::Pause() {
    if (phase_ == Phase::Ended) {
        stopEndedParts(StopMode::Pause);
    } else {
        stopWhileRunning(StopMode::Pause);
    }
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
            try {
                writeState();
            } catch (...) {
                backgroundException(std::current_exception());
            }
            report(OnRequestDone, 204, std::u16string(u"Transfert paused"));
        } else {
            report(OnRequestDone, 503, std::u16string(u"Transfert aborted"));
        }
    }
}

void TMultipartHttpDownloader::stopFirstRequest(uint64_t generation) {
    if (generation != generation_ || phase_ != Phase::FirstRequest) return;
    if (first_ && first_->easy) {
        driver_.remove(first_->easy);
        curl_easy_cleanup(first_->easy);
        first_->easy = nullptr;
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
    run.buffer.clear();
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
    elapsedAtEnd_ = clock_.elapsed();
    curSpeed_ = elapsedAtEnd_ > 0 ? 8.0 * static_cast<double>(totalCount_) / elapsedAtEnd_ : 0.0;
    const uint64_t generation = generation_;
    report(OnShowStats);
    if (generation != generation_) return;
    releaseFile();
    switch (stopMode_) {
        case StopMode::None:
            report(OnRequestDone, 200, std::u16string(u"OK"));
            break;
        case StopMode::Pause:
            try {
                writeState();
            } catch (...) {
                backgroundException(std::current_exception());
            }
            report(OnRequestDone, 204, std::u16string(u"Transfert paused"));
            break;
        case StopMode::Abort:
            dropCheckpoint();
            report(OnRequestDone, 503, std::u16string(u"Transfert aborted"));
            break;
        case StopMode::Fail:
            dropCheckpoint();
            report(OnRequestDone, failCode_, failReason_);
            break;
    }
}

// The received bytes go to the disk before a report calls the file whole (200) or a state file
// counts them (204): after a power loss no file may be taken for more than it holds. Data that
// cannot be secured ends the download as aborted.
void TMultipartHttpDownloader::secureData() {
    if (!FileStream || (stopMode_ != StopMode::None && stopMode_ != StopMode::Pause)) return;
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
    const int64_t now = clock_.elapsed();
    if (now - lastCheckpointMs_ < tuning_.checkpointInterval.count()) return;
    lastCheckpointMs_ = now;
    try {
        FileStream->sync();
        writeState();
        checkpointWritten_ = true;
    } catch (...) {
        backgroundException(std::current_exception());
    }
}

// An aborted or failed download leaves no state file of its own: a later resume must not trust it.
void TMultipartHttpDownloader::dropCheckpoint() {
    if (!checkpointWritten_) return;
    checkpointWritten_ = false;
    std::remove(stateFileName_.c_str());
}

void TMultipartHttpDownloader::writeState() {
    DownloadState state;
    state.Url = URL;
    state.ContentLength = contentLength_;
    state.PartCount = static_cast<int>(parts_.size());
    state.Parts = parts_;
    DownloadStateFile(stateFileName_, codePage_).write(state);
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
    const int64_t now = clock_.elapsed();
    const int64_t ms = now - lastTickMs_;
    curSpeed_ = ms > 0 ? 8.0 * static_cast<double>(totalCount_ - lastTickCount_) / ms : 0.0;
    lastTickMs_ = now;
    lastTickCount_ = totalCount_;
    report(OnShowStats);
}

void TMultipartHttpDownloader::releaseFile() {
    FileStream.reset();
}

template <typename Handler, typename... Args>
void TMultipartHttpDownloader::report(const Handler& handler, Args&&... args) {
    if (!handler) return;
    try {
        handler(std::forward<Args>(args)...);
    } catch (...) {
        backgroundException(std::current_exception());
    }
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
