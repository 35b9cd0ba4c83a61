#pragma once
// HttpGetText: one plain, blocking GET of a small text (the server's updater version).
// The URL is split by splitUrl; user name and password in it are never sent. HTTPS goes
// through libcurl with the system's certificate store and the system's proxy settings (the
// proxy environment variables). The HTTP status is not examined: the body of an error page is
// returned like any other body. The body is decoded from UTF-8.
//
// When no answer can be had, `log` receives "PostData发生错误码:" + a WinInet error number
// (12007 name not resolved, 12029 cannot connect, 12002 timed out; see network_errors.h) and
// the text is empty.
//
// A busy server (503, 429) and a refused or reset connection are asked again after a pause (the
// server's Retry-After, else a growing pause with jitter), until `patience` has passed since the
// first attempt; the first such failure is logged once. Each attempt is limited to
// `totalSeconds`, and a body larger than `maxBodyBytes` is refused; both are logged with their
// reason and give an empty text. Redirections go at most 5 times to http or https, never from
// https to http.
#include <chrono>
#include <functional>
#include <string>

#include "retry_pause.h"

namespace zul {

// Time-outs of the request (the connection, and a stall without any byte received), and the
// certificates trusted for HTTPS: a PEM bundle, or empty for the system's store.
struct HttpTextOptions {
    long connectSeconds = 60;
    long stallSeconds = 30;
    long totalSeconds = 30;
    size_t maxBodyBytes = 1 << 20;
    RetryPolicy retry;
    std::chrono::milliseconds patience{std::chrono::minutes(10)};
    std::string caFile;
    // What the request is called in its log lines ("版本请求" is the version text).
    std::u16string requestName = u"版本请求";
};

// Returns true when an answer was received (whatever its status); `text` is its body.
bool HttpGetText(const std::u16string& url, std::u16string& text,
                 const std::function<void(const std::u16string&)>& log,
                 const HttpTextOptions& options = {});

// The same request for a small file taken byte for byte (a detached signature): true only for an
// answer with status 200. `status` is the answer's status, 0 when none arrived.
bool HttpGetFile(const std::u16string& url, std::string& bytes, long& status,
                 const std::function<void(const std::u16string&)>& log,
                 const HttpTextOptions& options = {});

}  // namespace zul
