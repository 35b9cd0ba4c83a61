#pragma once
// libcurl failures expressed in the Windows error numbers the updater reports:
// - the downloader's failed first request: Windows socket error numbers (10061 refused,
//   11001 host not found, 10060 timed out, ...);
// - the blocking text request: WinInet error numbers (12007 name not resolved, 12029 cannot
//   connect, 12002 timed out, ...).
// Each mapping is one table in network_errors.cpp; causes without an exact counterpart get the
// nearest number listed there.
#include <curl/curl.h>

namespace zul {

// `osErrno` is CURLINFO_OS_ERRNO of the failed transfer (0 when unknown); it tells a refused
// connection from an unreachable host or network.
int socketErrorNumber(CURLcode code, long osErrno);
int winInetErrorNumber(CURLcode code, long osErrno);

}  // namespace zul
