#include "curl_multi_driver.h"

#include <QSocketNotifier>
#include <stdexcept>

namespace zul {
namespace {

// A notifier may be the sender of the signal being handled: it is switched off at once and
// deleted by the event loop later.
void retire(QSocketNotifier*& notifier) {
    if (!notifier) return;
    notifier->setEnabled(false);
    notifier->deleteLater();
    notifier = nullptr;
}

}  // namespace

CurlMultiDriver::CurlMultiDriver(QObject* parent) : QObject(parent) {
    ensureCurlReady();
    multi_.reset(curl_multi_init());
    if (!multi_) throw std::runtime_error("curl_multi_init failed");
    CURLM* multi = multi_.get();
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &CurlMultiDriver::socketCallback);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &CurlMultiDriver::timerCallback);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    // Parallel transfers are meant to run on connections of their own (a server limits the
    // rate per connection), never multiplexed over one HTTP/2 connection.
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_NOTHING));
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
}

CurlMultiDriver::~CurlMultiDriver() {
    for (auto& [fd, watch] : watches_) {
        delete watch.read;
        delete watch.write;
    }
    multi_.reset();  // before the members its callbacks use go
}

void CurlMultiDriver::add(CURL* easy) {
    curl_multi_add_handle(multi_.get(), easy);
}

void CurlMultiDriver::remove(CURL* easy) {
    curl_multi_remove_handle(multi_.get(), easy);
}

int CurlMultiDriver::socketCallback(CURL*, curl_socket_t fd, int what, void* self, void*) {
    static_cast<CurlMultiDriver*>(self)->watch(fd, what);
    return 0;
}

int CurlMultiDriver::timerCallback(CURLM*, long timeoutMs, void* self) {
    auto* driver = static_cast<CurlMultiDriver*>(self);
    if (timeoutMs < 0) {
        driver->timer_.stop();
    } else {
        driver->timer_.start(static_cast<int>(timeoutMs));
    }
    return 0;
}

void CurlMultiDriver::watch(curl_socket_t fd, int what) {
    if (what == CURL_POLL_REMOVE) {
        auto found = watches_.find(fd);
        if (found == watches_.end()) return;
        retire(found->second.read);
        retire(found->second.write);
        watches_.erase(found);
        return;
    }
    Watch& entry = watches_[fd];
    const bool wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    if (wantRead && !entry.read) entry.read = notifier(fd, false);
    if (wantWrite && !entry.write) entry.write = notifier(fd, true);
    if (!wantRead) retire(entry.read);
    if (!wantWrite) retire(entry.write);
}

QSocketNotifier* CurlMultiDriver::notifier(curl_socket_t fd, bool forWrite) {
    auto* result =
        new QSocketNotifier(fd, forWrite ? QSocketNotifier::Write : QSocketNotifier::Read);
    const int events = forWrite ? CURL_CSELECT_OUT : CURL_CSELECT_IN;
    connect(result, &QSocketNotifier::activated, this, [this, fd, events] { act(fd, events); });
    return result;
}

void CurlMultiDriver::act(curl_socket_t fd, int events) {
    int running = 0;
    ++working_;
    curl_multi_socket_action(multi_.get(), fd, events, &running);
    --working_;
    drainMessages();
    if (afterWork) afterWork();
}

void CurlMultiDriver::drainMessages() {
    // One message at a time: a receiver may remove other handles, and libcurl then drops their
    // queued messages, so no finished handle is handed out after its removal.
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        const CURLcode result = message->data.result;
        if (onDone) onDone(easy, result);
    }
}

}  // namespace zul
