#include "http_text_request.h"

#include <curl/curl.h>

#include <memory>

#include "code_page.h"
#include "network_errors.h"
#include "url_parts.h"

namespace zul {
namespace {

constexpr size_t kReceiveBlock = 65536;

size_t appendBody(char* data, size_t size, size_t count, void* store) {
    static_cast<std::string*>(store)->append(data, size * count);
    return size * count;
}

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// A plain HTTP answer must come from the server, never from a cache on the way; the secure
// request carries no such headers.
HeaderList reloadHeaders(bool secure) {
    curl_slist* list = nullptr;
    if (!secure) {
        list = curl_slist_append(list, "Cache-Control: no-cache");
        list = curl_slist_append(list, "Pragma: no-cache");
    }
    return HeaderList(list, &curl_slist_free_all);
}

EasyHandle makeRequest(const HttpTarget& target, const HttpTextOptions& options,
                       const HeaderList& headers, std::string& store) {
    EasyHandle easy(curl_easy_init(), &curl_easy_cleanup);
    if (!easy) return easy;
    CURL* handle = easy.get();
    curl_easy_setopt(handle, CURLOPT_URL, requestAddress(target).c_str());
    curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);  // as the Windows client library does
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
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
    return easy;
}

void logFailure(const std::function<void(const std::u16string&)>& log, int number) {
    const std::string digits = std::to_string(number);
    if (log) log(u"PostData发生错误码:" + std::u16string(digits.begin(), digits.end()));
}

}  // namespace

bool HttpGetText(const std::u16string& url, std::u16string& text,
                 const std::function<void(const std::u16string&)>& log,
                 const HttpTextOptions& options) {
    text.clear();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const HttpTarget target = httpTargetOf(splitUrl(url));
    std::string store;
    const HeaderList headers = reloadHeaders(target.secure);
    EasyHandle easy = makeRequest(target, options, headers, store);
    if (!easy) {
        logFailure(log, winInetErrorNumber(CURLE_OUT_OF_MEMORY, 0));
        return false;
    }
    const CURLcode result = curl_easy_perform(easy.get());
    long status = 0;
    long osErrno = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(easy.get(), CURLINFO_OS_ERRNO, &osErrno);
    // An answer arrived: what was read is the text, even when reading broke off later.
    if (status == 0) {
        if (result != CURLE_OK) logFailure(log, winInetErrorNumber(result, osErrno));
        return false;
    }
    text = utf8ToUtf16(store);
    return true;
}

}  // namespace zul
