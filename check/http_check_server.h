#pragma once
// The check's questions to the update server over HTTP, with the run's text requests (retries,
// time limits, "Accept-Encoding: identity"). They wait in a nested Qt event loop: the process
// needs a QCoreApplication, no window.
#include <functional>
#include <string>

#include "check_server.h"
#include "http_text_request.h"

namespace zul {

class HttpCheckServer : public CheckServer {
public:
    // `log` receives the requests' own lines (a server that cannot be reached, retries).
    HttpCheckServer(HttpTextOptions options, std::function<void(const std::string&)> log);

    ServerFile get(const std::string& url, size_t maxBytes) override;
    ServerFile head(const std::string& url, std::optional<uint64_t>& size) override;

private:
    HttpTextOptions options_;
    std::function<void(const std::string&)> log_;
};

}  // namespace zul
