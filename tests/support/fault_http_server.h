#pragma once
// A small HTTP server for tests that misbehaves on purpose. It serves one body on
// 127.0.0.1 at a free port, on a thread of its own (one more thread per connection):
// a request without a Range header gets 200 with the whole body, a "Range: bytes=a-b" request
// 206 with bytes a..b (b clipped to the end). The faults below change that.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zul::test {

struct FaultPlan {
    bool ignoreRange = false;       // answer range requests with 200 and the whole body
    int truncatedRangeReplies = 0;  // this many range replies send half their body and close
                                    // (-1: every one)
    int firstReplyDelayMs = 0;      // the reply to a request without Range waits this long
    int earlyRangeReplies = 0;      // this many range replies (not from byte 0) start one byte
                                    // before the asked start, and their Content-Range says so
    int64_t declaredLength = -1;    // Content-Length of a 200 answer, when not the body's
    int64_t cutAfterBytes = 0;      // every reply sends at most this many body bytes and closes
    int busyReplies = 0;            // this many requests are answered with busyStatus
    int busyStatus = 503;
    std::string retryAfter;  // Retry-After header of a busy answer ("" for none)
    int rangeStatus = 0;     // when set, every range request is answered with this status
    std::string etag;        // ETag header of every 200 and 206 answer ("" for none)

    // The whole-file answer (to a request without Range) without Content-Length: chunked, or
    // the body until the connection closes. Neither ends before the client goes.
    enum class Unlengthed { No, Chunked, UntilClose };
    Unlengthed firstReply = Unlengthed::No;
    // Headers that never end, on the whole-file answer or on range answers: one more header
    // line every headerDripMs, or header lines as fast as the client takes them.
    enum class EndlessHeader { No, Drip, Flood };
    EndlessHeader endlessHeader = EndlessHeader::No;
    bool endlessHeaderOnRanges = false;  // false: the whole-file answer
    int endlessHeaderReplies = -1;       // this many answers (-1: every one)
    int headerDripMs = 200;
    std::string contentEncoding;    // Content-Encoding of range answers ("" for none)
    std::string firstEncoding;      // Content-Encoding of the whole-file answer
    int dripRangeReplies = 0;       // this many range answers send their body slowly (-1: all)
    int dripBytesPerSecond = 1000;  // in pieces of a tenth of it
    bool neverAnswer = false;       // every request is read and never answered
    std::string silentPathSuffix;   // requests for a path (the query left out) that ends so
                                    // are never answered
    std::string missingPathSuffix;  // requests for a path (the query left out) that ends so
                                    // are answered 404
};

class FaultHttpServer {
public:
    FaultHttpServer(std::string body, FaultPlan plan);
    ~FaultHttpServer();
    FaultHttpServer(const FaultHttpServer&) = delete;
    FaultHttpServer& operator=(const FaultHttpServer&) = delete;

    // "http://127.0.0.1:PORT/file.bin"
    std::string url() const;
    // The Range header values received so far ("" for a request without one).
    std::vector<std::string> ranges() const;
    // When each request arrived, in the order of ranges().
    std::vector<std::chrono::steady_clock::time_point> arrivals() const;
    // The request heads received so far, in the same order.
    std::vector<std::string> heads() const;

private:
    void acceptLoop();
    void serve(int fd);
    bool reply(int fd, const std::string& range);
    bool replyUnlengthed(int fd);
    bool sendEndlessHeader(int fd, const std::string& statusLine);
    bool sendSlowly(int fd, const char* data, size_t size);
    bool take(int& counter);
    // Waits up to `ms`; false when the server is being stopped meanwhile.
    bool pause(int ms);

    std::string body_;
    FaultPlan plan_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    std::vector<std::string> ranges_;
    std::vector<std::string> heads_;
    std::vector<std::chrono::steady_clock::time_point> arrivals_;
    std::vector<int> clients_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace zul::test
