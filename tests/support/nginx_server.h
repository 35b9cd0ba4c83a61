#pragma once
// A private nginx for tests: serves a folder on 127.0.0.1 at a free port, from a configuration
// in a temporary folder, in one foreground process that the test owns and stops by its pid.
// Optionally a second location serves the same folder with a per-connection rate limit.
#include <sys/types.h>
#include <string>

#include "temp_dir.h"

namespace zul::test {

class NginxServer {
public:
    // `root`: the folder served at "/".
    explicit NginxServer(std::string root);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // Serves the root also under `prefix` (e.g. "/slow/") at `rate` bytes per second per
    // connection (nginx syntax, e.g. "512k"). Call before start().
    void addRateLimitedLocation(std::string prefix, std::string rate);
    // Serves HTTPS with this certificate and key (PEM files) instead of HTTP. Call before start().
    void enableTls(std::string certificate, std::string key);
    // Sends no ETag (only Last-Modified). Call before start().
    void disableEtag() { etag_ = false; }
    // At most `perAddress` connections at once from one client address (limit_conn); the others
    // are answered 503. Call before start().
    void limitConnections(int perAddress) { connectionLimit_ = perAddress; }
    // Answers requests below `prefix` with a 302 to `target` + the rest of the path. Call before
    // start().
    void addRedirect(std::string prefix, std::string target) {
        redirectPrefix_ = std::move(prefix);
        redirectTarget_ = std::move(target);
    }
    // Answers range requests that carry no If-Range with the whole file (200), as a server that
    // ignores ranges does; those with If-Range (the downloader's parts) get their range. Call
    // before start().
    void ignoreRangesWithoutIfRange() { rangesNeedIfRange_ = true; }
    // Answers files whose names end in `suffix` with "Content-Encoding: gzip" (their bytes
    // unchanged), as a server that encodes whatever it is asked for. Call before start().
    void encodeFilesEndingIn(std::string suffix) { encodedSuffix_ = std::move(suffix); }
    // Answers requests for names ending in `suffix` with 503 while the file `flag` exists (a
    // busy server that the test switches on and off). Call before start().
    void answerBusyWhileFileExists(std::string suffix, std::string flag) {
        busySuffix_ = std::move(suffix);
        busyFlag_ = std::move(flag);
    }
    // Access log lines "<request> <status> <body bytes> <Range header>". Call before start().
    void logRangeHeaders() { logRanges_ = true; }
    // A fixed port instead of a free one picked at start(). Call before start().
    void setPort(int port) { fixedPort_ = port; }
    // Picks a free port (unless one is fixed), starts nginx and waits until it accepts connections.
    // Throws std::runtime_error with nginx's error log when it cannot start.
    void start();
    void stop();

    int port() const { return port_; }
    // "http://127.0.0.1:PORT/" (https with TLS)
    std::string baseUrl() const;
    std::string accessLog() const;

private:
    bool tryStart(std::string& failure);
    void writeConfiguration() const;

    std::string root_;
    std::string limitedPrefix_;
    std::string limitedRate_;
    TempDir dir_;
    std::string certificate_;
    std::string key_;
    int fixedPort_ = 0;
    bool etag_ = true;
    int connectionLimit_ = 0;
    bool rangesNeedIfRange_ = false;
    bool logRanges_ = false;
    std::string encodedSuffix_;
    std::string busySuffix_;
    std::string busyFlag_;
    std::string redirectPrefix_;
    std::string redirectTarget_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// Writes a self-signed certificate for 127.0.0.1 and its key into `folder` (with the openssl
// command); returns false when that fails.
bool makeSelfSignedCertificate(const std::string& folder, std::string& certificate,
                               std::string& key);

// A port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();

}  // namespace zul::test
