#pragma once
// HttpGetText: one plain GET of a small text (the server's updater version), blocking for its
// caller. The URL is split by splitUrl; user name and password in it are never sent. HTTPS goes
// through libcurl with the system's certificate store and the system's proxy settings (the
// proxy environment variables). The HTTP status is not examined: the body of an error page is
// returned like any other body. The body is decoded from UTF-8.
//
// The caller's thread waits in a nested event loop, with the request on libcurl's multi
// interface driven by that loop: a window stays painted and its buttons work meanwhile, and a
// TextRequestStop ends the wait at once. This needs the process's Qt application.
//
// When no answer can be had, `log` receives "PostData发生错误码:" + a WinInet error number
// (12007 name not resolved, 12029 cannot connect, 12002 timed out; see network_errors.h) and
// the text is empty.
//
// A failure worth another try (408, 429, 500, 502, 503, 504, a refused, reset or cut off
// connection; see server_answer.h) is asked again after a pause (the server's Retry-After, else
// a growing pause with jitter), until `patience` has passed since the first attempt; the first
// such failure is logged once. Each attempt is limited to `totalSeconds`, the connection
// included, and the whole request to `overallLimit` when one is set; a body larger than
// `maxBodyBytes` is refused; each is logged with its reason and gives an empty text. Redirections
// go at most 5 times to http or https, never from https to http. The request says "Accept-Encoding:
// identity".
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "retry_pause.h"

namespace zul {

// Ends a waiting text request from an event handled during the wait (a button, the window
// closing): the request returns at once, without a text, after the log line
// "[信息]" + request name + "已停止". A stop before the request began ends it before it asks.
class TextRequestStop {
public:
    void stop() {
        stopped_ = true;
        if (wake_) wake_();
    }
    bool stopped() const { return stopped_; }
    // Set by the request while it waits: how to end the wait.
    void setWake(std::function<void()> wake) { wake_ = std::move(wake); }

private:
    bool stopped_ = false;
    std::function<void()> wake_;
};

// Time-outs of the request (the connection, and a stall without any byte received), and the
// certificates trusted for HTTPS: a PEM bundle, or empty for the system's store.
struct HttpTextOptions {
    long connectSeconds = 30;
    long stallSeconds = 30;
    long totalSeconds = 30;
    size_t maxBodyBytes = 1 << 20;
    RetryPolicy retry;
    std::chrono::milliseconds patience{std::chrono::minutes(10)};
    // When set, the whole request ends within this from its start, every attempt, pause and
    // Retry-After included: an attempt gets only the time left, no retry is made that could not
    // start in time, and a Retry-After beyond it ends the request at once.
    std::optional<std::chrono::milliseconds> overallLimit;
    std::string caFile;
    // What the request is called in its log lines ("版本请求" is the version text).
    std::u16string requestName = u"版本请求";
    TextRequestStop* stop = nullptr;  // the caller's way to end the wait, if any
};

// Returns true when an answer was received (whatever its status); `text` is its body.
bool HttpGetText(const std::u16string& url, std::u16string& text,
                 const std::function<void(const std::u16string&)>& log,
                 const HttpTextOptions& options = {});

// The same request for a small file taken byte for byte (a detached signature): true only for an
// answer with status 200. `status` is the answer's status, 0 when none arrived;
// `contentEncoding`, when given, the answer's Content-Encoding ("" for none; fit to be shown).
bool HttpGetFile(const std::u16string& url, std::string& bytes, long& status,
                 const std::function<void(const std::u16string&)>& log,
                 const HttpTextOptions& options = {}, std::string* contentEncoding = nullptr);

// The same request as HEAD: the file's headers, never its body. True only for status 200;
// `contentLength` is the size the answer names, nothing when it names none.
bool HttpHeadFile(const std::u16string& url, long& status, std::optional<uint64_t>& contentLength,
                  const std::function<void(const std::u16string&)>& log,
                  const HttpTextOptions& options = {});

}  // namespace zul
