#include "curl_handles.h"

namespace zul {

void ensureCurlReady() {
    // curl_global_init is not thread-safe and counts its calls; a function-local static runs
    // it exactly once, whichever thread gets here first.
    [[maybe_unused]] static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
}

}  // namespace zul
