/*
 * Adapts the run's HTTP text requests to CheckServer. Each call copies the stored options, names
 * the request, and passes the request's UTF-16 log lines to the UTF-8 log callback.
 */
#include "http_check_server.h"

#include <utility>

#include "code_page.h"

namespace zul {

HttpCheckServer::HttpCheckServer(HttpTextOptions options,
                                 std::function<void(const std::string&)> log)
    : options_(std::move(options)), log_(std::move(log)) {}

ServerFile HttpCheckServer::get(const std::string& url, size_t maxBytes) {
    // Working on a copy keeps maxBodyBytes and requestName out of the stored options, so one
    // call's limit never carries into the next.
    HttpTextOptions options = options_;
    options.maxBodyBytes = maxBytes;
    options.requestName = u"检查请求";
    ServerFile file;
    file.fetched = HttpGetFile(
        utf8ToUtf16(url), file.bytes, file.status,
        [this](const std::u16string& line) { log_(utf16ToUtf8(line)); }, options,
        &file.contentEncoding);
    return file;
}

ServerFile HttpCheckServer::head(const std::string& url, std::optional<uint64_t>& size) {
    HttpTextOptions options = options_;
    options.requestName = u"检查请求";
    ServerFile file;
    // The header's length is written straight into the caller's `size`.
    file.fetched = HttpHeadFile(
        utf8ToUtf16(url), file.status, size,
        [this](const std::u16string& line) { log_(utf16ToUtf8(line)); }, options);
    return file;
}

}  // namespace zul
