#pragma once
// A libcurl handle for one request of a file's bytes, set up alike for the downloader's parts and
// the rebuild's ranges: redirections only to http or https (a secure address stays secure), the
// tuning's connection and stall limits and CA file, large receive buffers.
#include <string>

#include "curl_handles.h"
#include "downloader_tuning.h"

namespace zul {

// Throws std::runtime_error when libcurl cannot make a handle.
CurlEasy makeFileTransfer(const std::string& url, const DownloaderTuning& tuning);

}  // namespace zul
