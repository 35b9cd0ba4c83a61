#include "http_text_request.h"

#include <curl/curl.h>

#include <memory>
#include <thread>

#include "code_page.h"
#include "curl_handles.h"
#include "http_headers.h"
#include "network_errors.h"
#include "url_parts.h"

namespace zul {
namespace {

constexpr size_t kReceiveBlock = 65536;

struct Answer {
    std::string body;
    size_t maxBytes = 0;
    bool tooLarge = false;
    std::string retryAfter;
};

size_t appendBody(char* data, size_t size, size_t count, void* store) {
    auto* answer = static_cast<Answer*>(store);
    if (answer->body.size() + size * count > answer->maxBytes) {
        answer->tooLarge = true;
        return 0;  // ends the transfer
    }
    answer->body.append(data, size * count);
    return size * count;
}

size_t takeHeader(char* data, size_t size, size_t count, void* store) {
    const std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) static_cast<Answer*>(store)->retryAfter.clear();
    headerValue(line, "retry-after", static_cast<Answer*>(store)->retryAfter);
    return size * count;
}

// A plain HTTP answer must come from the server, never from a cache on the way; the secure
// request carries no such headers.
CurlHeaderList reloadHeaders(bool secure) {
    curl_slist* list = nullptr;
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
    curl_easy_setopt(handle, CURLOPT_URL, requestAddress(target).c_str());
    curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);  // as the Windows client library does
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, target.secure ? "https" : "http,https");
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, options.totalSeconds);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "ZulUpdate");
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, static_cast<long>(kReceiveBlock));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, options.connectSeconds);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, options.stallSeconds);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    if (!options.caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, options.caFile.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &appendBody);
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

bool retryableConnectionFailure(CURLcode result) {
    return result == CURLE_COULDNT_CONNECT || result == CURLE_RECV_ERROR ||
           result == CURLE_SEND_ERROR || result == CURLE_GOT_NOTHING;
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

}  // namespace

namespace {

// The request with its retries; true when an answer arrived, `body` and `status` are its own.
bool fetch(const std::u16string& url, std::string& body, long& answerStatus,
           const std::function<void(const std::u16string&)>& log, const HttpTextOptions& options) {
    body.clear();
    answerStatus = 0;
    ensureCurlReady();
    const HttpTarget target = httpTargetOf(splitUrl(url));
    const CurlHeaderList headers = reloadHeaders(target.secure);
    const auto started = std::chrono::steady_clock::now();
    bool busyLogged = false;
    for (int failures = 1;; ++failures) {
        Answer answer;
        answer.maxBytes = options.maxBodyBytes;
        CurlEasy easy = makeRequest(target, options, headers, answer);
        if (!easy) {
            logFailure(log, winInetErrorNumber(CURLE_OUT_OF_MEMORY, 0));
            return false;
        }
        const CURLcode result = curl_easy_perform(easy.get());
        long status = 0;
        long osErrno = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(easy.get(), CURLINFO_OS_ERRNO, &osErrno);
        if (answer.tooLarge) {
            logLine(log, u"[错误]" + options.requestName + u"的答复超过" +
                             decimal(options.maxBodyBytes / 1024) + u" KB, 已放弃");
            return false;
        }
        if (result == CURLE_OPERATION_TIMEDOUT && status != 0) {
            logLine(log, u"[错误]" + options.requestName + u"超过" + decimal(options.totalSeconds) +
                             u"秒未完成");
            return false;
        }
        const bool busy = status == 503 || status == 429;
        const bool refused = status == 0 && retryableConnectionFailure(result);
        const auto waited = std::chrono::steady_clock::now() - started;
        if ((busy || refused) && waited < options.patience) {
            if (!busyLogged) {
                busyLogged = true;
                const std::u16string what =
                    busy ? decimal(status)
                         : u"错误码:" + decimal(winInetErrorNumber(result, osErrno));
                logLine(log, u"[信息]更新服务器忙或无法连接(" + what + u"), 稍后自动重试...");
            }
            const int64_t retryAfter = busy ? retryAfterMs(answer.retryAfter, nowSeconds()) : -1;
            auto pause = retryPause(options.retry, failures, retryAfter);
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(options.patience - waited);
            std::this_thread::sleep_for(std::min(pause, left));
            continue;
        }
        // A redirection that was refused leaves only the redirecting answer: no text.
        if (result == CURLE_UNSUPPORTED_PROTOCOL || result == CURLE_TOO_MANY_REDIRECTS) {
            logFailure(log, winInetErrorNumber(result, osErrno));
            return false;
        }
        // An answer arrived: what was read is the text, even when reading broke off later.
        if (status == 0) {
            if (result == CURLE_OPERATION_TIMEDOUT) {
                logLine(log, u"[错误]" + options.requestName + u"超过" +
                                 decimal(options.totalSeconds) + u"秒未完成");
            }
            if (result != CURLE_OK) logFailure(log, winInetErrorNumber(result, osErrno));
            return false;
        }
        body = std::move(answer.body);
        answerStatus = status;
        return true;
    }
}

}  // namespace

bool HttpGetText(const std::u16string& url, std::u16string& text,
                 const std::function<void(const std::u16string&)>& log,
                 const HttpTextOptions& options) {
    std::string body;
    long status = 0;
    const bool received = fetch(url, body, status, log, options);
    text = utf8ToUtf16(body);
    return received;
}

bool HttpGetFile(const std::u16string& url, std::string& bytes, long& status,
                 const std::function<void(const std::u16string&)>& log,
                 const HttpTextOptions& options) {
    return fetch(url, bytes, status, log, options) && status == 200;
}

}  // namespace zul
