/*
 * Performs a small blocking GET or HEAD on libcurl's multi interface, inside a nested Qt event
 * loop. fetch builds a TextFetch, and its run starts the first attempt and then waits. Each
 * attempt makes a fresh easy handle that writes into answer_. The driver's onDone calls
 * attemptDone, which either quits the loop or arms the single-shot pause_ timer; when that timer
 * fires, the next attempt starts. The public functions differ only in how they read the result:
 * text decoded from UTF-8, raw bytes accepted only with status 200, or the Content-Length of a
 * HEAD answer.
 */
#include "http_text_request.h"

#include <curl/curl.h>

#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <memory>

#include "code_page.h"
#include "curl_handles.h"
#include "curl_multi_driver.h"
#include "http_headers.h"
#include "network_errors.h"
#include "server_answer.h"
#include "shown_text.h"
#include "url_parts.h"

namespace zul {
namespace {

constexpr size_t kReceiveBlock = 65536;

// The result of one attempt, filled by the libcurl callbacks; attempt resets it, so nothing from a
// failed try reaches the next.
struct Answer {
    bool head = false;  // a HEAD request: no body comes
    // Stays -1 until attemptDone reads the size libcurl learned, and stays -1 when the answer
    // named none.
    curl_off_t contentLength = -1;
    std::string body;
    size_t maxBytes = 0;
    bool tooLarge = false;
    std::string retryAfter;
    std::string contentEncoding;
};

size_t appendBody(char* data, size_t size, size_t count, void* store) {
    auto* answer = static_cast<Answer*>(store);
    // Refusing the whole chunk makes libcurl abort with a write error, and tooLarge lets
    // attemptDone tell this apart from a network failure. With a 1048576-byte limit and 1048000
    // bytes held, a chunk of 1000 bytes is refused.
    if (answer->body.size() + size * count > answer->maxBytes) {
        answer->tooLarge = true;
        return 0;  // ends the transfer
    }
    answer->body.append(data, size * count);
    return size * count;
}

size_t takeHeader(char* data, size_t size, size_t count, void* store) {
    const std::string_view line(data, size * count);
    auto* answer = static_cast<Answer*>(store);
    // Each answer, each redirection's included, starts with a status line, so values from an
    // earlier answer are dropped and only the final answer's remain.
    if (line.rfind("HTTP/", 0) == 0) {
        answer->retryAfter.clear();
        answer->contentEncoding.clear();
    }
    // headerValue leaves the string untouched for any other header, so both calls run safely on
    // every line.
    headerValue(line, "retry-after", answer->retryAfter);
    headerValue(line, "content-encoding", answer->contentEncoding);
    return size * count;
}

// The text's bytes as they are; a plain HTTP answer must come from the server, never from a
// cache on the way (the secure request carries no such headers).
CurlHeaderList requestHeaders(bool secure) {
    curl_slist* list = curl_slist_append(nullptr, "Accept-Encoding: identity");
    if (!secure) {
        list = curl_slist_append(list, "Cache-Control: no-cache");
        list = curl_slist_append(list, "Pragma: no-cache");
    }
    return CurlHeaderList(list);
}

CurlEasy makeRequest(const HttpTarget& target, const HttpTextOptions& options,
                     const CurlHeaderList& headers, Answer& store) {
    CurlEasy easy(curl_easy_init());
    if (!easy) return easy;
    CURL* handle = easy.get();
    if (store.head) curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(handle, CURLOPT_URL, requestAddress(target).c_str());
    curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);  // as the Windows client library does
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, target.secure ? "https" : "http,https");
    // totalSeconds bounds each attempt; attempt may replace it with a shorter limit in
    // milliseconds when the overall limit leaves less time.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, options.totalSeconds);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "ZulUpdate");
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, static_cast<long>(kReceiveBlock));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, options.connectSeconds);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, options.stallSeconds);
    // The header list must outlive the handle: headers_ is declared before easy_, so it is
    // destroyed after it.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    if (!options.caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, options.caFile.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &appendBody);
    // Both callbacks write through a pointer to answer_. attempt resets answer_ by assigning to it
    // in place, so the pointer stays valid.
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &store);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &takeHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &store);
    return easy;
}

std::u16string decimal(int64_t value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

void logLine(const std::function<void(const std::u16string&)>& log, const std::u16string& line) {
    if (log) log(line);
}

int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void logFailure(const std::function<void(const std::u16string&)>& log, int number) {
    const std::string digits = std::to_string(number);
    if (log) log(u"PostData发生错误码:" + std::u16string(digits.begin(), digits.end()));
}

using Log = std::function<void(const std::u16string&)>;

// One text request with its retries, on libcurl's multi interface driven by a nested event
// loop of the caller's thread.
class TextFetch : public QObject {
public:
    TextFetch(const std::u16string& url, const Log& log, const HttpTextOptions& options, bool head)
        : head_(head),
          log_(log),
          options_(options),
          target_(httpTargetOf(splitUrl(url))),
          headers_(requestHeaders(target_.secure)) {
        // Every attempt's end reaches attemptDone through this callback.
        driver_.onDone = [this](CURL*, CURLcode result) { attemptDone(result); };
        pause_.setSingleShot(true);
        connect(&pause_, &QTimer::timeout, this, [this] { attempt(); });
    }

    // True when an answer arrived; `body`, `status` and `encoding` are its own.
    bool run(std::string& body, long& status, std::string& encoding, int64_t& contentLength) {
        started_ = std::chrono::steady_clock::now();
        TextRequestStop* stop = options_.stop;
        // The wake quits the nested loop. Unwake clears it on every way out of run, so a later
        // stop() cannot reach this object.
        if (stop) stop->setWake([this] { loop_.quit(); });
        struct Unwake {
            TextRequestStop* stop;
            ~Unwake() {
                if (stop) stop->setWake({});
            }
        } unwake{stop};
        // A stop that comes first skips both the attempt and the loop; finished_ then stays false,
        // and the stop branch below runs.
        if (!stop || !stop->stopped()) attempt();
        // The loop also ends when the application quits: the request is then abandoned.
        if (!finished_ && (!stop || !stop->stopped())) loop_.exec();
        // Reached after a stop or when the loop quits for any other reason; a running handle and a
        // pending pause are both cancelled.
        if (!finished_) {
            abandon();
            logLine(log_, u"[信息]" + options_.requestName + u"已停止");
            return false;
        }
        // Body, encoding and length are handed over only for an answer; status_ stays 0 unless
        // attemptDone saw one.
        if (answered_) {
            body = std::move(answer_.body);
            encoding = std::move(answer_.contentEncoding);
            contentLength = answer_.contentLength;
        }
        status = status_;
        return answered_;
    }

private:
    void attempt() {
        answer_ = {};
        answer_.head = head_;
        answer_.maxBytes = options_.maxBodyBytes;
        // The overall limit is checked before each attempt, so a retry that starts too late ends
        // with the limit's log line.
        const std::chrono::milliseconds left = timeLeft();
        if (left.count() <= 0) {
            logOverallLimit();
            finish(false);
            return;
        }
        easy_ = makeRequest(target_, options_, headers_, answer_);
        if (!easy_) {
            // A failed curl_easy_init is reported as an out-of-memory error in the WinInet
            // numbering.
            logFailure(log_, winInetErrorNumber(CURLE_OUT_OF_MEMORY, 0));
            finish(false);
            return;
        }
        // An attempt gets no more than the time left of the whole request.
        cutByOverallLimit_ = left < std::chrono::seconds(options_.totalSeconds);
        // With totalSeconds 30 and 12000 ms left, the attempt gets a 12000 ms timeout, and the 30
        // s connect timeout is cut to 12000 ms too.
        if (cutByOverallLimit_) {
            curl_easy_setopt(easy_.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
            if (left < std::chrono::seconds(options_.connectSeconds))
                curl_easy_setopt(easy_.get(), CURLOPT_CONNECTTIMEOUT_MS,
                                 static_cast<long>(left.count()));
        }
        driver_.add(easy_.get());
    }

    // Time left of the overall limit; a day without one.
    std::chrono::milliseconds timeLeft() const {
        // A day stands for no limit, so cutByOverallLimit_ stays false for any totalSeconds up to
        // a day.
        if (!options_.overallLimit) return std::chrono::hours(24);
        // Goes negative once the limit has passed; attempt treats anything up to 0 as no time
        // left.
        return *options_.overallLimit - std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - started_);
    }

    void logOverallLimit() {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(*options_.overallLimit).count();
        logLine(log_, u"[错误]" + options_.requestName + u"超过" + decimal(seconds) +
                          u"秒未完成, 已放弃");
    }

    void attemptDone(CURLcode result) {
        long status = 0;
        long osErrno = 0;
        // Status, errno and length are read from the handle, so they must be taken before it is
        // removed and reset.
        curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(easy_.get(), CURLINFO_OS_ERRNO, &osErrno);
        curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &answer_.contentLength);
        driver_.remove(easy_.get());
        easy_.reset();
        // The order of the branches matters. An oversized body comes first, because libcurl
        // reports it as a write error. Time-outs come before the retry test, so a timed-out
        // attempt is never retried.
        if (answer_.tooLarge) {
            logLine(log_, u"[错误]" + options_.requestName + u"的答复超过" +
                              decimal(options_.maxBodyBytes / 1024) + u" KB, 已放弃");
            finish(false);
        } else if (result == CURLE_OPERATION_TIMEDOUT && cutByOverallLimit_) {
            logOverallLimit();
            // The error number is logged only when no status arrived; a time-out after a status
            // line logs only the limit line.
            if (status == 0) logFailure(log_, winInetErrorNumber(result, osErrno));
            finish(false);
        } else if (result == CURLE_OPERATION_TIMEDOUT) {
            logLine(log_, u"[错误]" + options_.requestName + u"超过" +
                              decimal(options_.totalSeconds) + u"秒未完成");
            if (status == 0) logFailure(log_, winInetErrorNumber(result, osErrno));
            finish(false);
        } else if (worthAnotherTry(status, result) && retryLater(status, result, osErrno)) {
            return;
        } else if (result == CURLE_UNSUPPORTED_PROTOCOL || result == CURLE_TOO_MANY_REDIRECTS) {
            // A redirection that was refused leaves only the redirecting answer: no text.
            logFailure(log_, winInetErrorNumber(result, osErrno));
            finish(false);
        } else if (status == 0) {
            if (result != CURLE_OK) logFailure(log_, winInetErrorNumber(result, osErrno));
            finish(false);
        } else {
            // An answer arrived: what was read is the text, even when reading broke off later.
            status_ = status;
            finish(true);
        }
    }

    // The request's own time limit ends it with its line; the rest as the downloader judges.
    static bool worthAnotherTry(long status, CURLcode result) {
        return status != 0 ? transientStatus(status) : transientConnectionFailure(result, false);
    }

    // Asks again after a pause while patience lasts; false when it has run out.
    bool retryLater(long status, CURLcode result, long osErrno) {
        const auto waited = std::chrono::steady_clock::now() - started_;
        // patience counts from the start of the first attempt, across every attempt and pause.
        if (waited >= options_.patience) return false;
        // busyLogged_ limits the busy line to the first retried failure of the whole request.
        if (!busyLogged_) {
            busyLogged_ = true;
            const std::u16string what =
                status != 0 ? decimal(status)
                            : u"错误码:" + decimal(winInetErrorNumber(result, osErrno));
            logLine(log_, u"[信息]更新服务器忙或无法连接(" + what + u"), 稍后自动重试...");
        }
        const int64_t retryAfter =
            status == 503 || status == 429 ? retryAfterMs(answer_.retryAfter, nowSeconds()) : -1;
        const auto pause = retryPause(options_.retry, ++failures_, retryAfter);
        // Within an overall limit, a pause (or a Retry-After) that leaves no time for another
        // attempt ends the request now instead of at the limit.
        if (options_.overallLimit && pause >= timeLeft()) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(options_.patience - waited);
        // The pause is cut to the patience left: a 15000 ms pause with 4000 ms left waits 4000 ms,
        // and a failure of the next attempt then ends the request, because retryLater returns
        // false.
        pause_.start(std::min(pause, left));
        return true;
    }

    void finish(bool answered) {
        // finished_ lets run skip exec when an attempt ends before the loop starts, for example
        // when the overall limit is already spent or no handle could be made.
        finished_ = true;
        answered_ = answered;
        loop_.quit();
    }

    void abandon() {
        pause_.stop();
        // The handle is removed from the driver before it is destroyed, so the multi interface
        // never holds a freed handle.
        if (easy_) driver_.remove(easy_.get());
        easy_.reset();
    }

    bool head_;
    Log log_;
    HttpTextOptions options_;
    HttpTarget target_;
    CurlHeaderList headers_;
    Answer answer_;
    CurlMultiDriver driver_;
    CurlEasy easy_;
    QEventLoop loop_;
    QTimer pause_;
    std::chrono::steady_clock::time_point started_;
    int failures_ = 0;
    bool busyLogged_ = false;
    bool cutByOverallLimit_ = false;  // the attempt running has the overall limit's time only
    bool finished_ = false;
    bool answered_ = false;
    long status_ = 0;
};

// The request with its retries; true when an answer arrived, `body` and `status` are its own.
bool fetch(const std::u16string& url, std::string& body, long& status, const Log& log,
           const HttpTextOptions& options, std::string& encoding, bool head = false,
           int64_t* contentLength = nullptr) {
    body.clear();
    status = 0;
    encoding.clear();
    ensureCurlReady();
    TextFetch request(url, log, options, head);
    int64_t length = -1;
    const bool answered = request.run(body, status, encoding, length);
    if (contentLength) *contentLength = length;
    return answered;
}

}  // namespace

bool HttpGetText(const std::u16string& url, std::u16string& text,
                 const std::function<void(const std::u16string&)>& log,
                 const HttpTextOptions& options) {
    std::string body;
    long status = 0;
    std::string encoding;
    const bool received = fetch(url, body, status, log, options, encoding);
    // fetch cleared the body, so text is replaced even when no answer arrived; it becomes empty.
    text = utf8ToUtf16(body);
    return received;
}

bool HttpGetFile(const std::u16string& url, std::string& bytes, long& status,
                 const std::function<void(const std::u16string&)>& log,
                 const HttpTextOptions& options, std::string* contentEncoding) {
    std::string encoding;
    const bool received = fetch(url, bytes, status, log, options, encoding);
    if (contentEncoding) *contentEncoding = shownText(encoding);
    // An answer with any other status still returns false, with status and bytes left for the
    // caller to read.
    return received && status == 200;
}

bool HttpHeadFile(const std::u16string& url, long& status, std::optional<uint64_t>& contentLength,
                  const std::function<void(const std::u16string&)>& log,
                  const HttpTextOptions& options) {
    std::string body;
    std::string encoding;
    int64_t length = -1;
    const bool received = fetch(url, body, status, log, options, encoding, true, &length);
    contentLength.reset();
    // A length of -1, libcurl's mark for an unknown size, leaves contentLength empty.
    if (received && status == 200 && length >= 0) contentLength = static_cast<uint64_t>(length);
    return received && status == 200;
}

}  // namespace zul
