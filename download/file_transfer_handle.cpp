/*
 * Builds one libcurl easy handle with the options every file request shares; it sets no range and
 * no callbacks of its own.
 */
#include "file_transfer_handle.h"

#include <strings.h>

#include <stdexcept>

namespace zul {
namespace {

bool isSecureUrl(const std::string& url) {
    return ::strncasecmp(url.c_str(), "https:", 6) == 0;
}

}  // namespace

CurlEasy makeFileTransfer(const std::string& url, const DownloaderTuning& tuning) {
    CurlEasy handle(curl_easy_init());
    if (!handle) throw std::runtime_error("curl_easy_init failed");
    CURL* easy = handle.get();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // An https start may be redirected only to https, so a redirection can never move it down to
    // plain http.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, isSecureUrl(url) ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, tuning.connectTimeoutSeconds);
    // A limit of 1 byte per second over stallSeconds fails a connection that receives nothing for
    // that long.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, tuning.stallSeconds);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "ZulUpdate");
    if (!tuning.caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, tuning.caFile.c_str());
    return handle;
}

}  // namespace zul
