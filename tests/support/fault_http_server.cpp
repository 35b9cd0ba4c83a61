/*
 * Runs a loopback HTTP/1.1 server that serves one body and injects the faults a FaultPlan asks
 * for. The constructor binds a kernel-chosen port and starts an accept thread, and each accepted
 * connection gets a worker thread that reads request heads one after another, records them under
 * the mutex, and then stays silent, answers 404, or calls reply(), which may hand off to the
 * unlengthed, endless-header or slow senders. The fault budgets in the plan are counted down by
 * take() under the same mutex, so all connections share them. pause() is the only wait, and the
 * destructor ends it through stopping_ and the condition variable before it shuts the sockets and
 * joins the threads.
 */
#include "fault_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace zul::test {
namespace {

// Loops because send may write only part of the buffer. MSG_NOSIGNAL turns a write to a closed
// peer into an error return instead of SIGPIPE, so a client that hangs up makes this return false
// rather than ending the test process.
bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// Reads one request head; false when the client closed.
bool readHead(int fd, std::string& head) {
    head.clear();
    char c = 0;
    // Reads one byte at a time so that no byte of a following pipelined request is consumed. A
    // head that reaches 64 KiB without the blank line is treated like a closed client.
    while (head.size() < 65536) {
        if (::recv(fd, &c, 1, 0) != 1) return false;
        head += c;
        if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) return true;
    }
    return false;
}

// The path of the request line "GET /path HTTP/1.1".
std::string pathOf(const std::string& head) {
    // For "GET /a?x=1 HTTP/1.1", start is 3 and end is 10, which gives "/a?x=1" with the query
    // still attached.
    const size_t start = head.find(' ');
    const size_t end = head.find(' ', start + 1);
    if (start == std::string::npos || end == std::string::npos) return {};
    return head.substr(start + 1, end - start - 1);
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string rangeOf(const std::string& head) {
    // The leading CRLF anchors the match to the start of a header line, so only this exact
    // capitalisation with one space is found. The result is the raw value, e.g. "bytes=100-199".
    const std::string key = "\r\nRange: ";
    const size_t at = head.find(key);
    if (at == std::string::npos) return {};
    const size_t end = head.find("\r\n", at + key.size());
    return head.substr(at + key.size(), end - at - key.size());
}

}  // namespace

FaultHttpServer::FaultHttpServer(std::string body, FaultPlan plan)
    : body_(std::move(body)), plan_(plan) {
    // Port 0 in the bind lets the kernel pick a free port, which getsockname reads back. The
    // acceptor thread starts last, once port_ is set.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0) {
        throw std::runtime_error("fault server: cannot listen on 127.0.0.1");
    }
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

// The order matters. Setting stopping_ and notifying wakes every pause(). Shutting the listener
// makes the blocked accept4 fail, so acceptLoop returns, and only after that join does workers_
// stop growing.
FaultHttpServer::~FaultHttpServer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Shutting each client socket makes a worker's blocked recv in readHead return, so the
        // joins below cannot hang on an idle keep-alive connection.
        for (int fd : clients_) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& worker : workers_) worker.join();
    ::close(listener_);
}

std::string FaultHttpServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/file.bin";
}

std::vector<std::string> FaultHttpServer::ranges() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ranges_;
}

std::vector<std::chrono::steady_clock::time_point> FaultHttpServer::arrivals() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_;
}

std::vector<std::string> FaultHttpServer::heads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heads_;
}

bool FaultHttpServer::pause(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait_for with a predicate returns true as soon as stopping_ is set. So pause gives false
    // on a stop and true after a full timeout.
    return !stopped_.wait_for(lock, std::chrono::milliseconds(ms),
                              [this] { return stopping_.load(); });
}

void FaultHttpServer::acceptLoop() {
    while (!stopping_) {
        // Fails once the destructor shuts the listener down, which ends the loop.
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::lock_guard<std::mutex> lock(mutex_);
        clients_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void FaultHttpServer::serve(int fd) {
    std::string head;
    // Serves further requests on the same connection until the client closes, a reply asks to
    // close, or the server stops.
    while (!stopping_ && readHead(fd, head)) {
        const std::string range = rangeOf(head);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ranges_.push_back(range);
            heads_.push_back(head);
            arrivals_.push_back(std::chrono::steady_clock::now());
        }
        // The query is cut off before the suffix test, so "/file.bin?x=1" matches a suffix of
        // ".bin".
        const bool silent =
            !plan_.silentPathSuffix.empty() &&
            endsWith(pathOf(head).substr(0, pathOf(head).find('?')), plan_.silentPathSuffix);
        if (plan_.neverAnswer || silent) {
            // Holds the connection open without an answer, waking each second only to notice a
            // stop.
            while (pause(1000)) {
            }
            break;
        }
        if (!plan_.missingPathSuffix.empty() &&
            endsWith(pathOf(head).substr(0, pathOf(head).find('?')), plan_.missingPathSuffix)) {
            const std::string answer =
                "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
            if (!sendAll(fd, answer.data(), answer.size())) break;
            continue;
        }
        if (!reply(fd, range)) break;
    }
    ::shutdown(fd, SHUT_RDWR);
}

// Counts down a fault's budget; -1 never runs out.
bool FaultHttpServer::take(int& counter) {
    std::lock_guard<std::mutex> lock(mutex_);
    // 0 means the budget is spent and a positive count is decremented. A negative count, such as
    // the plan's -1, grants every request and never changes.
    if (counter == 0) return false;
    if (counter > 0) --counter;
    return true;
}

// False when the connection is to be closed.
bool FaultHttpServer::reply(int fd, const std::string& range) {
    const int64_t length = static_cast<int64_t>(body_.size());
    // The busy budget is charged first on every request, ranged or not. rangeStatus applies only
    // once that budget is spent.
    const int status = take(plan_.busyReplies)                      ? plan_.busyStatus
                       : (!range.empty() && plan_.rangeStatus != 0) ? plan_.rangeStatus
                                                                    : 0;
    if (status != 0) {
        const std::string page = "<html>" + std::to_string(status) + "</html>";
        std::string head = "HTTP/1.1 " + std::to_string(status) + " Fault\r\n";
        // The header goes on any answer whose status equals busyStatus, which includes a
        // rangeStatus set to the same value.
        if (!plan_.retryAfter.empty() && status == plan_.busyStatus) {
            head += "Retry-After: " + plan_.retryAfter + "\r\n";
        }
        head += "Content-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page;
        return sendAll(fd, head.data(), head.size());
    }
    int64_t first = 0;
    int64_t last = length - 1;
    const bool ranged = !range.empty() && !plan_.ignoreRange;
    // Only whole-file requests are delayed. A stop during the delay closes the connection.
    if (range.empty() && plan_.firstReplyDelayMs > 0 && !pause(plan_.firstReplyDelayMs)) {
        return false;
    }
    if (plan_.endlessHeader != FaultPlan::EndlessHeader::No &&
        plan_.endlessHeaderOnRanges == !range.empty() && take(plan_.endlessHeaderReplies)) {
        return sendEndlessHeader(
            fd, range.empty() ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 206 Partial Content\r\n");
    }
    if (range.empty() && plan_.firstReply != FaultPlan::Unlengthed::No) return replyUnlengthed(fd);
    // "bytes=100-" sets only first, so last stays at length-1. For a 1000-byte body,
    // "bytes=900-1999" gives first 900, last 999 and count 100. When parsing fails, the whole body
    // is sent with 206.
    if (ranged && std::sscanf(range.c_str(), "bytes=%ld-%ld", &first, &last) >= 1) {
        last = std::min(last, length - 1);
        // "bytes=100-199" becomes 99..199 with a count of 101, and Content-Range below reports
        // 99-199.
        if (first > 0 && take(plan_.earlyRangeReplies)) --first;
    }
    const int64_t count = last - first + 1;
    std::string head = ranged ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    // declaredLength only changes the header of 200 answers; the bytes sent are still count.
    const int64_t declared = !ranged && plan_.declaredLength >= 0 ? plan_.declaredLength : count;
    head += "Content-Length: " + std::to_string(declared) + "\r\n";
    if (!plan_.etag.empty()) head += "ETag: " + plan_.etag + "\r\n";
    const std::string& encoding = ranged ? plan_.contentEncoding : plan_.firstEncoding;
    if (!encoding.empty()) head += "Content-Encoding: " + encoding + "\r\n";
    if (ranged) {
        head += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                std::to_string(length) + "\r\n";
    }
    head += "\r\n";
    bool truncate = ranged && take(plan_.truncatedRangeReplies);
    // A truncated range reply declares count bytes but sends count/2 and then closes; 101 bytes
    // asked gives 50 sent. cutAfterBytes caps any reply in the same way and also marks it for
    // closing.
    int64_t sent = truncate ? count / 2 : count;
    if (plan_.cutAfterBytes > 0 && sent > plan_.cutAfterBytes) {
        sent = plan_.cutAfterBytes;
        truncate = true;
    }
    if (!sendAll(fd, head.data(), head.size())) return false;
    const bool slow = ranged && take(plan_.dripRangeReplies);
    // Returning false after a short body closes the connection, so the client sees the stream end
    // before the declared length.
    if (slow) return sendSlowly(fd, body_.data() + first, static_cast<size_t>(sent)) && !truncate;
    if (!sendAll(fd, body_.data() + first, static_cast<size_t>(sent))) return false;
    return !truncate;
}

// The whole body without a length, then (chunked) one empty chunk every second or (until
// close) nothing more: the answer never ends while the client stays.
bool FaultHttpServer::replyUnlengthed(int fd) {
    // Only the first 1024 bytes of the body form the piece, and the same piece is sent again every
    // 100 ms. Chunked mode frames it with its hexadecimal size, e.g. "400\r\n" for 1024 bytes. The
    // loop ends only on a send failure or a stop, and the false result closes the connection.
    const bool chunked = plan_.firstReply == FaultPlan::Unlengthed::Chunked;
    std::string head = "HTTP/1.1 200 OK\r\n";
    head += chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!sendAll(fd, head.data(), head.size())) return false;
    const std::string piece = body_.substr(0, 1024);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    const std::string chunk = chunked ? size + piece + "\r\n" : piece;
    while (sendAll(fd, chunk.data(), chunk.size()) && pause(100)) {
    }
    return false;
}

bool FaultHttpServer::sendEndlessHeader(int fd, const std::string& statusLine) {
    if (!sendAll(fd, statusLine.data(), statusLine.size())) return false;
    // Each padding line is 113 bytes. Flood sends them back to back, paced only by the socket
    // buffer, and Drip waits headerDripMs between lines. The blank line that would end the head is
    // never sent.
    const std::string line = "X-Padding: " + std::string(100, 'p') + "\r\n";
    const bool drip = plan_.endlessHeader == FaultPlan::EndlessHeader::Drip;
    while (sendAll(fd, line.data(), line.size()) && (!drip || pause(plan_.headerDripMs))) {
        if (stopping_) break;
    }
    return false;
}

bool FaultHttpServer::sendSlowly(int fd, const char* data, size_t size) {
    // At 1000 bytes per second the pieces are 100 bytes, one every 100 ms. Rates under 10 still
    // send one byte per piece.
    const size_t piece = static_cast<size_t>(std::max(plan_.dripBytesPerSecond / 10, 1));
    for (size_t at = 0; at < size; at += piece) {
        if (!sendAll(fd, data + at, std::min(piece, size - at)) || !pause(100)) return false;
    }
    return true;
}

}  // namespace zul::test
