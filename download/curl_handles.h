#pragma once
// Owners of libcurl's handles, and libcurl's process-wide set-up, shared by the multi-part
// downloader and the text request.
#include <curl/curl.h>

#include <memory>

namespace zul {

// Sets libcurl up for the process the first time it is called; later calls return at once.
// Call it before the first handle is made. The set-up lasts until the process ends. A set-up
// that fails shows as a handle that cannot be made.
void ensureCurlReady();

struct CurlEasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlMultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct CurlListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiCleanup>;
using CurlHeaderList = std::unique_ptr<curl_slist, CurlListFree>;

}  // namespace zul
