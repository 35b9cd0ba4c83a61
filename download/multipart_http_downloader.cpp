#include "multipart_http_downloader.h"

#include <cstdio>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "download_state_file.h"
#include "http_headers.h"
#include "network_errors.h"
#include "retry_pause.h"
#include "url_parts.h"

namespace zul {

namespace {

const std::u16string kDownloadFailed = u"Download failed";
constexpr int kStoppedFirstRequest = 3;

std::u16string decimal(int64_t value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

bool strongEtag(const std::string& etag) {
    return !etag.empty() && etag.rfind("W/", 0) != 0;
}

// A connection that was refused or reset is worth another try, like a busy server; a name that
// does not resolve or a protocol error is not.
bool connectionRefusedOrReset(CURLcode result) {
    return result == CURLE_COULDNT_CONNECT || result == CURLE_RECV_ERROR ||
           result == CURLE_SEND_ERROR || result == CURLE_GOT_NOTHING ||
           result == CURLE_PARTIAL_FILE;
}

bool busyStatus(long status) {
    return status == 503 || status == 429;
}

int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Headers of an answer that the downloader judges; cleared by every new status line (a
// redirection brings a new answer).
struct TMultipartHttpDownloader::AnswerHeaders {
    std::string etag;
    std::string lastModified;
    std::string retryAfter;

    void take(std::string_view line) {
        if (line.rfind("HTTP/", 0) == 0) {
            *this = {};
            return;
        }
        std::string value;
        if (headerValue(line, "etag", value)) etag = value;
        if (headerValue(line, "last-modified", value)) lastModified = value;
        if (headerValue(line, "retry-after", value)) retryAfter = value;
    }
    int64_t retryAfterPause(long status) const {
        return busyStatus(status) ? retryAfterMs(retryAfter, nowSeconds()) : -1;
    }
};

// The whole-file request of Start.
struct TMultipartHttpDownloader::FirstRun {
    CurlEasy easy;
    long status = 0;
    int64_t length = -1;
    std::string reason;  // the last status line
    AnswerHeaders headers;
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
    CurlHeaderList requestHeaders;  // If-Range
    bool ended = false;
    bool stopping = false;
    int failures = 0;
    int64_t reported = -1;
    std::exception_ptr error;
};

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
    checkpointFailureNoted_ = false;
    busyNoted_ = false;
    resumed_ = false;
    verdict_ = false;
    lastProgressMs_ = 0;
    firstFailures_ = 0;
    lastFailureCode_ = 0;
    lastFailureReason_.clear();
    etag_.clear();
    lastModified_.clear();
    clock_.start();
}

// Forgets the transfers of an earlier download (a new Start, or destruction).
void TMultipartHttpDownloader::dropTransfers() {
    statsTimer_.stop();
    if (first_ && first_->easy) driver_.remove(first_->easy.get());
    first_.reset();
    for (auto& run : runs_) detach(*run);
    runs_.clear();
    parts_.clear();
    phase_ = Phase::Idle;
}

CurlEasy TMultipartHttpDownloader::makeEasy(const std::u16string& url) const {
    CurlEasy handle(curl_easy_init());
    if (!handle) throw std::runtime_error("curl_easy_init failed");
    CURL* easy = handle.get();
    curl_easy_setopt(easy, CURLOPT_URL, utf16ToUtf8(url).c_str());
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    // Redirections stay on http and https, and a secure download stays secure.
    const bool secure = url.size() >= 6 && (url[4] == u's' || url[4] == u'S') && url[5] == u':';
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, tuning_.connectTimeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, tuning_.stallSeconds);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "ZulUpdate");
    if (!tuning_.caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, tuning_.caFile.c_str());
    return handle;
}

// ---------------------------------------------------------------- first request

void TMultipartHttpDownloader::startFirstRequest() {
    first_ = std::make_unique<FirstRun>();
    first_->easy = makeEasy(URL);
    CURL* easy = first_->easy.get();
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onFirstHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, first_.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onFirstData);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, first_.get());
    driver_.add(easy);
}

size_t TMultipartHttpDownloader::onFirstHeader(char* data, size_t size, size_t count, void* run) {
    auto* first = static_cast<FirstRun*>(run);
    const std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) first->reason = line;
    first->headers.take(line);
    return size * count;
}

// The body is not wanted: its first bytes tell that the header is complete, and the transfer
// is dropped there.
size_t TMultipartHttpDownloader::onFirstData(char*, size_t, size_t, void* run) {
    auto* first = static_cast<FirstRun*>(run);
    curl_easy_getinfo(first->easy.get(), CURLINFO_RESPONSE_CODE, &first->status);
    curl_off_t length = -1;
    curl_easy_getinfo(first->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    first->length = length;
    return 0;
}

void TMultipartHttpDownloader::firstRequestDone(CURLcode result) {
    FirstRun& first = *first_;
    long osErrno = 0;
    curl_easy_getinfo(first.easy.get(), CURLINFO_OS_ERRNO, &osErrno);
    if (first.status == 0) {
        curl_easy_getinfo(first.easy.get(), CURLINFO_RESPONSE_CODE, &first.status);
        curl_off_t length = -1;
        curl_easy_getinfo(first.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        first.length = length;
    }
    driver_.remove(first.easy.get());
    first.easy.reset();
    if (stopMode_ != StopMode::None) return;  // the queued stop reports
    if (result == CURLE_UNSUPPORTED_PROTOCOL || result == CURLE_TOO_MANY_REDIRECTS) {
        verdict_ = true;
        endWithoutParts(socketErrorNumber(result, osErrno),
                        u"Redirection refused (only to http or https, never from https to "
                        u"http, at most 5)");
        return;
    }
    if (first.status == 200 && first.length >= 0) {
        const int64_t length = first.length;
        etag_ = first.headers.etag;
        lastModified_ = first.headers.lastModified;
        first_.reset();
        contentLength_ = length;
        lastProgressMs_ = clock_.elapsed();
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
        const int code = static_cast<int>(first.status);
        const std::u16string reason = utf8ToUtf16(reasonPhrase(first.reason));
        if (!busyStatus(first.status)) {
            endWithoutParts(code, reason);
        } else if (noteFailure(code, reason, first.headers.retryAfterPause(first.status))) {
            retryFirstRequest();
        } else {
            endFirstRequestWithoutProgress();
        }
    } else {
        const int code = socketErrorNumber(result, osErrno);
        if (!connectionRefusedOrReset(result)) {
            endWithoutParts(code, kDownloadFailed);
        } else if (noteFailure(code, kDownloadFailed, -1)) {
            retryFirstRequest();
        } else {
            endFirstRequestWithoutProgress();
        }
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
    notice(DownloadNotice::NoProgress, decimal(lastFailureCode_) + u" " + lastFailureReason_);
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
        notice(DownloadNotice::ServerBusy, decimal(code) + u" " + reason);
    }
    return !outOfPatience();
}

bool TMultipartHttpDownloader::outOfPatience() {
    return clock_.elapsed() - lastProgressMs_ >= tuning_.noProgressLimit.count();
}

// The server's Retry-After when it gave one (capped), otherwise a pause that doubles with every
// failure, drawn between half and all of it. Never longer than the patience left, so that a
// download without progress ends on time.
std::chrono::milliseconds TMultipartHttpDownloader::retryPause(int& failures, int64_t retryAfter) {
    failures = std::min(failures + 1, 16);
    const RetryPolicy policy{tuning_.firstRetryDelay, tuning_.maxRetryDelay, tuning_.retryAfterCap};
    const int64_t pause = zul::retryPause(policy, failures, retryAfter).count();
    const int64_t left = tuning_.noProgressLimit.count() - (clock_.elapsed() - lastProgressMs_);
    return std::chrono::milliseconds(std::clamp<int64_t>(left + 1, 0, pause));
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
    run.judged = run.accepted = false;
    run.total = -1;
    run.statusLine.clear();
    run.headers = {};
    run.requestedStart = parts_[index].nextOffset();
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
    if (run.ifRange) {
        run.requestHeaders.reset(curl_slist_append(nullptr, ("If-Range: " + validator).c_str()));
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, run.requestHeaders.get());
    }
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onPartHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &run);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onPartData);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &run);
    driver_.add(easy);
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
    return size * count;
}

// Inside libcurl: only buffers and writes, never reports.
size_t TMultipartHttpDownloader::receive(PartRun& run, const char* data, size_t size) {
    if (run.status == 0) curl_easy_getinfo(run.easy.get(), CURLINFO_RESPONSE_CODE, &run.status);
    if (!run.judged) {
        run.judged = true;
        run.accepted = run.status == 206 && !run.wrongRange && mismatchOf(run).empty();
    }
    if (!run.accepted || run.stopping) return 0;  // ends the transfer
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
    lastProgressMs_ = clock_.elapsed();
    run.failures = 0;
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
    if (run.status == 0) curl_easy_getinfo(run.easy.get(), CURLINFO_RESPONSE_CODE, &run.status);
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
    const std::u16string mismatch = run.error ? std::u16string() : mismatchOf(run);
    if (run.error) {
        backgroundException(std::exchange(run.error, nullptr));
        if (!run.stopping && phase_ == Phase::Parts) retryPart(index);
    } else if (!mismatch.empty()) {
        fileMismatch(mismatch);
    } else if (result == CURLE_OK && run.status == 206 && !run.wrongRange &&
               parts_[index].complete()) {
        run.ended = true;
        finishIfAllEnded();
    } else if (run.status == 200) {
        failCode_ = kRangeIgnoredCode;
        failReason_ = kRangeIgnoredReason;
        verdict_ = true;
        stopWhileRunning(StopMode::Fail);
    } else {
        const bool answered = run.status != 0 && run.status != 206;
        const int code =
            answered ? static_cast<int>(run.status) : socketErrorNumber(result, osErrno);
        const std::u16string reason =
            answered ? utf8ToUtf16(reasonPhrase(run.statusLine)) : kDownloadFailed;
        if (noteFailure(code, reason, run.headers.retryAfterPause(run.status))) {
            retryPart(index);
        } else {
            giveUp();
        }
    }
}

// What makes an answer to a range request belong to another file than the one being
// downloaded; empty when nothing does.
std::u16string TMultipartHttpDownloader::mismatchOf(const PartRun& run) const {
    if (run.status == 200 && run.ifRange) {
        // The same validators on the whole file: the server ignores ranges, the file is the same.
        const bool sameFile =
            !run.headers.etag.empty()
                ? run.headers.etag == etag_
                : (!run.headers.lastModified.empty() && run.headers.lastModified == lastModified_);
        if (!sameFile) return u"the whole file was sent for If-Range";
    }
    if (run.status == 416) {
        return u"range not satisfiable: the file is now " +
               (run.total >= 0 ? decimal(run.total) : std::u16string(u"shorter")) +
               u" bytes, not " + decimal(contentLength_);
    }
    if (run.status != 206) return {};
    if (run.total >= 0 && run.total != contentLength_) {
        return u"Content-Range names " + decimal(run.total) + u" bytes, not " +
               decimal(contentLength_);
    }
    if (!etag_.empty() && !run.headers.etag.empty() && run.headers.etag != etag_) {
        return u"ETag " + utf8ToUtf16(run.headers.etag) + u" instead of " + utf8ToUtf16(etag_);
    }
    if (!lastModified_.empty() && !run.headers.lastModified.empty() &&
        run.headers.lastModified != lastModified_) {
        return u"Last-Modified " + utf8ToUtf16(run.headers.lastModified) + u" instead of " +
               utf8ToUtf16(lastModified_);
    }
    return {};
}

// The server's file is not the one the parts belong to. A resumed download starts again from
// its first byte, once; a fresh one cannot tell which answers to trust and fails.
void TMultipartHttpDownloader::fileMismatch(const std::u16string& why) {
    if (stopMode_ != StopMode::None) return;
    if (resumed_) {
        restartFromZero(why);
        return;
    }
    failCode_ = kFileMismatchCode;
    failReason_ = u"The server's answers disagree about the file: " + why;
    verdict_ = true;
    stopWhileRunning(StopMode::Fail);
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
    contentLength_ = totalCount_ = lastTickCount_ = 0;
    etag_.clear();
    lastModified_.clear();
    firstFailures_ = 0;
    lastProgressMs_ = clock_.elapsed();
    std::remove(stateFileName_.c_str());
    checkpointWritten_ = false;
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
    failCode_ =
        lastFailureCode_ != 0 ? lastFailureCode_ : socketErrorNumber(CURLE_OPERATION_TIMEDOUT, 0);
    failReason_ = lastFailureCode_ != 0 ? lastFailureReason_ : kDownloadFailed;
    stopWhileRunning(StopMode::Fail);  // the parts stop from the event loop, after the notice
    notice(DownloadNotice::NoProgress, decimal(failCode_) + u" " + failReason_);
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
            writeStateOrNote();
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
            writeStateOrNote();
            report(OnRequestDone, 204, std::u16string(u"Transfert paused"));
            break;
        case StopMode::Abort:
            dropCheckpoint();
            report(OnRequestDone, 503, std::u16string(u"Transfert aborted"));
            break;
        case StopMode::Fail:
            // What a download that gave up has received is good and stays resumable; after a
            // verdict about the server's file it is not to be trusted.
            if (verdict_) {
                dropCheckpoint();
            } else {
                writeStateOrNote();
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
    const int64_t now = clock_.elapsed();
    if (now - lastCheckpointMs_ < tuning_.checkpointInterval.count()) return;
    lastCheckpointMs_ = now;
    try {
        FileStream->sync();
    } catch (...) {
        backgroundException(std::current_exception());  // data may be lost: not a checkpoint
        return;
    }
    try {
        writeState();
        checkpointWritten_ = true;
    } catch (...) {
        noteCheckpointFailure(std::current_exception());
    }
}

// A state file that cannot be written costs only the chance to resume from it: said once, and
// the download goes on.
void TMultipartHttpDownloader::noteCheckpointFailure(const std::exception_ptr& error) {
    if (checkpointFailureNoted_) return;
    checkpointFailureNoted_ = true;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        notice(DownloadNotice::CheckpointFailed, utf8ToUtf16(e.what()));
    } catch (...) {
        notice(DownloadNotice::CheckpointFailed, u"unknown error");
    }
}

void TMultipartHttpDownloader::writeStateOrNote() {
    try {
        writeState();
    } catch (...) {
        noteCheckpointFailure(std::current_exception());
    }
}

void TMultipartHttpDownloader::notice(DownloadNotice kind, const std::u16string& detail) {
    report(OnNotice, kind, detail);
}

// An aborted or failed download leaves no state file of its own: a later resume must not trust it.
void TMultipartHttpDownloader::dropCheckpoint() {
    if (!checkpointWritten_) return;
    checkpointWritten_ = false;
    std::remove(stateFileName_.c_str());
}

void TMultipartHttpDownloader::writeState() {
    DownloadState state;
    state.Url = withoutCredentials(URL);
    state.ContentLength = contentLength_;
    state.ETag = etag_;
    state.LastModified = lastModified_;
    state.PartCount = static_cast<int>(parts_.size());
    state.Parts = parts_;
    for (DownloadPart& part : state.Parts) part.URL = withoutCredentials(part.URL);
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
    if (outOfPatience() && phase_ == Phase::Parts) giveUp();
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
