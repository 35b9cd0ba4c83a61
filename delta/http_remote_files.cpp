#include "http_remote_files.h"

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <deque>
#include <exception>

#include "code_page.h"
#include "curl_handles.h"
#include "curl_multi_driver.h"
#include "curl_request_bounds.h"
#include "file_transfer_handle.h"
#include "http_headers.h"
#include "retry_pause.h"
#include "server_answer.h"

namespace zul {
namespace {

// Bytes a URL path may carry as they are; everything else is percent-encoded.
bool plainUrlByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

std::string percentEncoded(const std::string& path) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (plainUrlByte(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

}  // namespace

struct HttpRemoteFiles::Fetch {
    // One request on its way: how much of it has arrived, and how its current attempt goes.
    struct Transfer {
        size_t index = 0;
        uint64_t received = 0;
        int failures = 0;
        CurlEasy easy;
        long status = 0;
        bool judged = false;
        bool wrongStart = false;
        AnswerHeaders headers;
        TransferWatch watch;
        std::string dropReason;  // the attempt broke a bound of the connection
        Fetch* fetch = nullptr;
    };

    HttpRemoteFiles& owner;
    const std::vector<RemoteRequest>& requests;
    const Sink& sink;
    CurlMultiDriver driver;
    QEventLoop loop;
    QObject timers;
    QTimer watchTimer;  // the bounds of the running requests
    const std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
    std::vector<Transfer> transfers;
    std::deque<size_t> waiting;
    size_t running = 0;
    size_t finished = 0;
    bool retryNoted = false;
    std::string failure;
    std::string lastFailure;  // the reason of the last failed attempt
    std::exception_ptr error;
    // The body bytes of all requests together: the fetch's progress, judged as a download's.
    TransferWatch progress;
    int64_t lastProgressMs = 0;

    Fetch(HttpRemoteFiles& o, const std::vector<RemoteRequest>& r, const Sink& s)
        : owner(o), requests(r), sink(s), transfers(r.size()), progress(o.options_.tuning.bounds) {
        progress.headersComplete(0);
        for (size_t i = 0; i < r.size(); ++i) {
            transfers[i].index = i;
            transfers[i].fetch = this;
            waiting.push_back(i);
        }
        driver.onDone = [this](CURL* easy, CURLcode result) { done(easy, result); };
        watchTimer.setInterval(watchInterval(o.options_.tuning.bounds));
        QObject::connect(&watchTimer, &QTimer::timeout, &timers, [this] { watchRequests(); });
    }

    ~Fetch() {
        for (Transfer& transfer : transfers)
            if (transfer.easy) driver.remove(transfer.easy.get());
    }

    bool ended() const { return !failure.empty() || error; }

    int64_t nowMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - began)
            .count();
    }

    std::string dropReason(TransferWatch::Verdict verdict) const {
        return utf16ToUtf8(dropReasonOf(owner.options_.tuning.bounds, verdict));
    }

    void launchWaiting() {
        while (!ended() && running < static_cast<size_t>(owner.options_.connections) &&
               !waiting.empty()) {
            launch(transfers[waiting.front()]);
            waiting.pop_front();
        }
        if (ended() || finished == transfers.size()) loop.quit();
    }

    void launch(Transfer& transfer) {
        const RemoteRequest& request = requests[transfer.index];
        transfer.status = 0;
        transfer.judged = transfer.wrongStart = false;
        transfer.headers = {};
        transfer.watch = TransferWatch(owner.options_.tuning.bounds);
        transfer.dropReason.clear();
        transfer.easy = makeEasy(owner.urlOf(request));
        CURL* easy = transfer.easy.get();
        const uint64_t first = request.offset + transfer.received;
        const std::string range =
            std::to_string(first) + "-" + std::to_string(request.offset + request.size - 1);
        curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onData);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
        ++running;
        driver.add(easy);
    }

    CurlEasy makeEasy(const std::string& url) const {
        return makeFileTransfer(url, owner.options_.tuning);
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        const std::string_view line(data, size * count);
        const int64_t now = transfer->fetch->nowMs();
        transfer->watch.sent(now);
        if (!transfer->watch.addHeaderBytes(line.size())) {
            transfer->dropReason =
                transfer->fetch->dropReason(TransferWatch::Verdict::HeadersTooLarge);
            return 0;
        }
        if (line.rfind("HTTP/", 0) == 0) transfer->wrongStart = false;  // a new answer
        transfer->headers.take(line);
        int64_t first = -1;
        if (contentRangeStart(line, first)) {
            const RemoteRequest& request = transfer->fetch->requests[transfer->index];
            transfer->wrongStart =
                static_cast<uint64_t>(first) != request.offset + transfer->received;
        }
        if (finalHeaderLine(transfer->easy.get(), line, transfer->headers)) {
            transfer->watch.headersComplete(now);
        }
        return size * count;
    }

    // Only the bytes of a 206 answer from the byte asked for are taken; anything else ends the
    // attempt at its first byte.
    static size_t onData(char* data, size_t size, size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        Fetch& fetch = *transfer->fetch;
        if (!transfer->judged) {
            curl_easy_getinfo(transfer->easy.get(), CURLINFO_RESPONSE_CODE, &transfer->status);
            transfer->judged = true;
        }
        if (transfer->status != 206 || transfer->wrongStart) return 0;
        const RemoteRequest& request = fetch.requests[transfer->index];
        const size_t bytes = size * count;
        if (bytes > request.size - transfer->received) return 0;
        try {
            fetch.sink(transfer->index, transfer->received, data, bytes);
        } catch (...) {
            fetch.error = std::current_exception();
            return 0;
        }
        transfer->received += bytes;
        transfer->watch.addBody(bytes);
        fetch.progress.addBody(bytes);
        if (fetch.owner.onProgress) fetch.owner.onProgress(transfer->index, transfer->received);
        return bytes;
    }

    void done(CURL* easy, CURLcode result) {
        for (Transfer& transfer : transfers) {
            if (transfer.easy.get() == easy) {
                finish(transfer, result);
                return;
            }
        }
    }

    void finish(Transfer& transfer, CURLcode result) {
        CURL* easy = transfer.easy.get();
        long status = transfer.status;
        if (!status) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        driver.remove(easy);
        transfer.easy.reset();
        --running;
        // A connection that kept the floor: the request's next failure starts from the
        // shortest pause again.
        if (transfer.watch.keepsFloor(nowMs())) transfer.failures = 0;
        judge(transfer, result, status);
        launchWaiting();
    }

    // At every tick: a request whose headers do not come in time or size, or whose body drips
    // below the floor, is dropped and fails like a connection that timed out.
    void watchRequests() {
        const int64_t now = nowMs();
        progress.check(now);  // takes its sample; the fetch as a whole is never dropped
        if (progress.keepsFloor(now)) lastProgressMs = now;
        if (outOfPatience()) {
            giveUp();
            return;
        }
        for (Transfer& transfer : transfers) {
            if (ended()) return;
            if (!transfer.easy) continue;
            noteSent(transfer.easy.get(), transfer.watch, now);
            const TransferWatch::Verdict verdict = transfer.watch.check(now);
            if (verdict == TransferWatch::Verdict::Fine) {
                if (transfer.watch.keepsFloor(now)) transfer.failures = 0;
                continue;
            }
            transfer.dropReason = dropReason(verdict);
            finish(transfer, CURLE_OPERATION_TIMEDOUT);
        }
    }

    // A fetch is patient as a download is: whatever fails, it goes on while all its requests
    // together bring at least the floor speed (or one of them completes), and ends after the
    // download's no-progress limit without that. A server that answers every request with a few
    // bytes and closes keeps each connection above the floor, never the fetch.
    bool outOfPatience() const {
        return nowMs() - lastProgressMs >= owner.options_.tuning.noProgressLimit.count();
    }

    void giveUp() {
        failure = "no progress for " +
                  std::to_string(owner.options_.tuning.noProgressLimit.count() / 1000) + " s" +
                  (lastFailure.empty() ? std::string() : ", last: " + lastFailure);
        loop.quit();
    }

    void judge(Transfer& transfer, CURLcode result, long status) {
        const RemoteRequest& request = requests[transfer.index];
        if (transfer.received == request.size && status == 206) {
            ++finished;
            lastProgressMs = nowMs();
            return;
        }
        if (ended()) return;
        const bool dropped = !transfer.dropReason.empty();
        if (status == 200 && !dropped) {
            failure = "the server ignores byte ranges (answered 200 to a range request)";
            return;
        }
        // The manifest came from this server, so its name resolved before.
        const bool worthAgain = dropped || transientStatus(status) || status == 206 ||
                                (status == 0 && transientConnectionFailure(result, true)) ||
                                result == CURLE_OPERATION_TIMEDOUT;
        const std::string reason = dropped  ? transfer.dropReason
                                   : status ? "HTTP " + std::to_string(status)
                                            : std::string(curl_easy_strerror(result));
        if (!worthAgain || ++transfer.failures > owner.options_.maxFailures) {
            failure = reason + ": " + owner.urlOf(request);
            owner.failedForNow_ = worthAgain;
            return;
        }
        lastFailure = reason;
        if (!retryNoted && owner.onRetry) owner.onRetry(reason);
        retryNoted = true;
        const DownloaderTuning& tuning = owner.options_.tuning;
        const RetryPolicy policy{tuning.firstRetryDelay, tuning.maxRetryDelay,
                                 tuning.retryAfterCap};
        // Never longer than the patience left, so that a fetch without progress ends on time.
        const int64_t left = tuning.noProgressLimit.count() - (nowMs() - lastProgressMs) + 1;
        const auto pause = std::min(
            retryPause(policy, transfer.failures, transfer.headers.retryAfterPause(status)),
            std::chrono::milliseconds(std::max<int64_t>(left, 0)));
        const size_t index = transfer.index;
        ++running;  // a request waiting for its pause still holds its connection's turn
        QTimer::singleShot(pause, &timers, [this, index] {
            --running;
            if (!ended() && outOfPatience()) giveUp();
            if (!ended())
                launch(transfers[index]);
            else
                launchWaiting();
        });
    }
};

HttpRemoteFiles::HttpRemoteFiles(std::u16string packageUrl, HttpRemoteOptions options)
    : packageUrl_(utf16ToUtf8(packageUrl)), options_(std::move(options)) {
    if (options_.connections < 1) options_.connections = 1;
}

HttpRemoteFiles::~HttpRemoteFiles() = default;

std::string HttpRemoteFiles::urlOf(const RemoteRequest& request) const {
    if (request.path.empty()) return packageUrl_;
    return packageUrl_.substr(0, packageUrl_.rfind('/') + 1) + percentEncoded(request.path);
}

void HttpRemoteFiles::stop() {
    stopped_ = true;
    if (running_ && !running_->ended()) {
        running_->failure = kStoppedFailure;
        running_->loop.quit();
    }
}

bool HttpRemoteFiles::fetch(const std::vector<RemoteRequest>& requests, const Sink& sink,
                            std::string& failure) {
    if (stopped_) {
        failure = kStoppedFailure;
        return false;
    }
    if (requests.empty()) return true;
    if (onPlanned) onPlanned(requests);
    failedForNow_ = false;
    Fetch run(*this, requests, sink);
    running_ = &run;
    struct Unregister {
        Fetch*& running;
        ~Unregister() { running = nullptr; }
    } unregister{running_};
    QTimer::singleShot(0, &run.timers, [&run] { run.launchWaiting(); });
    run.watchTimer.start();
    run.loop.exec();
    if (run.error) std::rethrow_exception(run.error);
    failure = run.failure;
    return failure.empty() && run.finished == requests.size();
}

}  // namespace zul
