#pragma once
// libcurl's multi interface driven by the Qt event loop of the thread that owns the driver:
// one QSocketNotifier per socket and direction libcurl asks for (CURLMOPT_SOCKETFUNCTION) and
// one single-shot QTimer for libcurl's time-outs (CURLMOPT_TIMERFUNCTION). All transfers and
// all notifications therefore run on that thread; no other thread is involved.
//
// Finished transfers are handed out only after libcurl has returned from its work, so the
// receiver may remove handles, add new ones, or run a nested event loop.
#include <curl/curl.h>

#include <QObject>
#include <QTimer>
#include <functional>
#include <map>

#include "curl_handles.h"

class QSocketNotifier;

namespace zul {

class CurlMultiDriver : public QObject {
public:
    explicit CurlMultiDriver(QObject* parent = nullptr);
    ~CurlMultiDriver() override;
    CurlMultiDriver(const CurlMultiDriver&) = delete;
    CurlMultiDriver& operator=(const CurlMultiDriver&) = delete;

    void add(CURL* easy);
    // Stops and detaches a transfer; never call it from inside a libcurl callback.
    void remove(CURL* easy);
    // True while libcurl is working (its callbacks may run); handles must not be removed then.
    bool working() const { return working_ > 0; }

    // One call per finished transfer with its result.
    std::function<void(CURL*, CURLcode)> onDone;
    // Called after every round of libcurl work (a socket event or a time-out).
    std::function<void()> afterWork;

private:
    struct Watch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };
    static int socketCallback(CURL* easy, curl_socket_t fd, int what, void* self, void*);
    static int timerCallback(CURLM*, long timeoutMs, void* self);
    void watch(curl_socket_t fd, int what);
    QSocketNotifier* notifier(curl_socket_t fd, bool forWrite);
    void act(curl_socket_t fd, int events);
    void drainMessages();

    CurlMulti multi_;
    QTimer timer_;
    std::map<curl_socket_t, Watch> watches_;
    int working_ = 0;
};

}  // namespace zul
