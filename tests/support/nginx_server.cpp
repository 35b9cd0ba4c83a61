/*
 * Runs a private nginx as a child process for tests. The setters record options,
 * writeConfiguration turns them into nginx.conf in the temporary folder, and start calls tryStart,
 * which picks a port, spawns nginx and polls until it accepts connections or exits. The child's
 * pid is kept in pid_, which stop uses to end and reap the child, and the destructor calls stop.
 */
#include "nginx_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace zul::test {
namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A successful TCP connect means nginx is listening; tryStart uses it as the readiness probe.
bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Any failure to read gives empty text instead of an exception, so a log that nginx never wrote
// does not hide the real failure.
std::string readIfPresent(const std::string& path) {
    try {
        return readFile(path);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

// Binds port 0, reads back the kernel's choice and closes the socket. Another process may take the
// port before nginx binds it, and start then tries again with a new port.
int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

NginxServer::NginxServer(std::string root) : root_(std::move(root)) {
    // The root is appended to root and alias directives, so it gets a trailing slash here.
    if (!root_.empty() && root_.back() != '/') root_ += '/';
}

NginxServer::~NginxServer() {
    stop();
}

void NginxServer::addRateLimitedLocation(std::string prefix, std::string rate) {
    limitedPrefix_ = std::move(prefix);
    limitedRate_ = std::move(rate);
}

void NginxServer::enableTls(std::string certificate, std::string key) {
    certificate_ = std::move(certificate);
    key_ = std::move(key);
}

std::string NginxServer::baseUrl() const {
    const char* scheme = certificate_.empty() ? "http" : "https";
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + "/";
}

bool makeSelfSignedCertificate(const std::string& folder, std::string& certificate,
                               std::string& key) {
    certificate = folder + "/server.crt";
    key = folder + "/server.key";
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "
        "/CN=127.0.0.1 -keyout '" +
        key + "' -out '" + certificate + "' >/dev/null 2>&1";
    // std::system returns 0 only when the openssl command exits with 0; its output is discarded.
    return std::system(command.c_str()) == 0;
}

std::string NginxServer::accessLog() const {
    return readIfPresent(dir_.file("access.log"));
}

void NginxServer::writeConfiguration() const {
    const std::string d = dir_.dir();
    std::ofstream conf(d + "nginx.conf");
    // One foreground process without workers: the test owns its pid, and no user switch
    // keeps the temporary folders readable. Run by root, nginx would hand its temporary folders
    // to "nobody", who has no id as root of a user namespace: they stay root's.
    if (::geteuid() == 0) conf << "user root root;\n";
    // Every path nginx writes to (pid, logs, temporary folders) lies inside the test's temporary
    // folder.
    conf << "daemon off;\nmaster_process off;\npid " << d << "nginx.pid;\n"
         << "error_log " << d << "error.log warn;\nevents { worker_connections 256; }\n"
         << "http {\n"
         << (logRanges_
                 ? "  log_format ranges '$request $status $body_bytes_sent \"$http_range\"';\n"
                 : "")
         << "  access_log " << d << "access.log" << (logRanges_ ? " ranges" : "") << ";\n"
         << "  client_body_temp_path " << d << "body; proxy_temp_path " << d << "proxy;\n"
         << "  fastcgi_temp_path " << d << "fcgi; uwsgi_temp_path " << d << "uwsgi;\n"
         << "  scgi_temp_path " << d << "scgi;\n  default_type application/octet-stream;\n"
         << (etag_ ? "" : "  etag off;\n")
         << (connectionLimit_ > 0 ? "  limit_conn_zone $binary_remote_addr zone=perip:1m;\n" : "")
         << "  server {\n    listen 127.0.0.1:" << port_ << (certificate_.empty() ? "" : " ssl")
         << ";\n";
    if (!certificate_.empty()) {
        conf << "    ssl_certificate " << certificate_ << ";\n    ssl_certificate_key " << key_
             << ";\n";
    }
    if (connectionLimit_ > 0) conf << "    limit_conn perip " << connectionLimit_ << ";\n";
    // Requests without If-Range are rewritten into an internal location with max_ranges 0, where
    // nginx ignores Range and sends the whole file. Requests with If-Range stay in / and get their
    // range.
    if (rangesNeedIfRange_) {
        conf << "    location / { root " << root_ << "; if ($http_if_range = \"\") { rewrite "
             << "^(.*)$ /zul-no-ranges$1 last; } }\n"
             << "    location /zul-no-ranges/ { internal; alias " << root_
             << "/; max_ranges 0; }\n";
    } else {
        conf << "    location / { root " << root_ << "; }\n";
    }
    if (!encodedSuffix_.empty()) {
        // One backslash escapes the suffix's first character in the regex, so ".gz" becomes \.gz$.
        conf << "    location ~ \\" << encodedSuffix_ << "$ { root " << root_
             << "; add_header Content-Encoding gzip; }\n";
    }
    if (!busySuffix_.empty()) {
        // The -f test runs on every request, so creating or removing the flag file switches the
        // 503 on and off without a reload.
        conf << "    location ~ \\" << busySuffix_ << "$ { root " << root_ << "; if (-f " << busyFlag_
             << ") { return 503; } }\n";
    }
    if (!redirectPrefix_.empty()) {
        // The part of the path after the prefix, captured as $1, is appended to the target.
        conf << "    location ~ ^" << redirectPrefix_ << "(.*)$ { return 302 " << redirectTarget_
             << "$1; }\n";
    }
    if (!limitedPrefix_.empty()) {
        // Smaller sendfile pieces let limit_rate pace the transfer instead of one large send.
        conf << "    location " << limitedPrefix_ << " { alias " << root_ << "; limit_rate "
             << limitedRate_ << "; sendfile_max_chunk 64k; }\n";
    }
    conf << "  }\n}\n";
}

bool NginxServer::tryStart(std::string& failure) {
    // Each attempt gets a new free port unless a fixed one is set.
    port_ = fixedPort_ != 0 ? fixedPort_ : freeLoopbackPort();
    writeConfiguration();
    const std::string prefix = dir_.dir();
    const std::string conf = prefix + "nginx.conf";
    const std::string errors = prefix + "error.log";
    std::vector<std::string> args = {"nginx", "-p", prefix, "-c", conf, "-e", errors};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // posix_spawnp searches PATH. A spawn failure throws at once instead of counting as a failed
    // attempt.
    if (posix_spawnp(&pid_, "nginx", nullptr, nullptr, argv.data(), environ) != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start nginx (is it installed?)");
    }
    // Polls up to 100 times, 50 ms apart, for about 5 s in all.
    for (int i = 0; i < 100; ++i) {
        if (accepts(port_)) return true;
        int status = 0;
        // nginx exited before accepting, e.g. because the port was taken, so its error log becomes
        // the failure text for start.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            failure = readIfPresent(errors);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Kills the unresponsive nginx before the next attempt, so it cannot hold the port.
    stop();
    failure = "nginx did not accept connections in time\n" + readIfPresent(errors);
    return false;
}

void NginxServer::start() {
    std::string failure;
    const int attempts = fixedPort_ != 0 ? 1 : 5;  // a fixed port that is taken stays taken
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (tryStart(failure)) return;
    }
    throw std::runtime_error("nginx failed to start: " + failure);
}

void NginxServer::stop() {
    // Asks with SIGTERM first and waits up to 5 s. After that, SIGKILL and a blocking waitpid make
    // sure the child is reaped.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

}  // namespace zul::test
