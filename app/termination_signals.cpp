/*
 * Turns SIGTERM and SIGINT into calls on the Qt thread through a self-pipe. The handler writes one
 * byte per signal, and the notifier on the read end drains the pipe. signalPipe is the single
 * file-scope copy of the write end that the handler can reach.
 */
#include "termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <string>

namespace zul {
namespace {

int signalPipe = -1;  // the write end, for the handler

extern "C" void writeSignalNumber(int signal) {
    // errno is restored so that the code the signal interrupted sees its own value.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    if (signalPipe >= 0) {
        // The pipe is non-blocking, so a full pipe drops the byte rather than blocking inside the
        // handler.
        ssize_t ignored = ::write(signalPipe, &number, 1);
        (void)ignored;
    }
    errno = saved;
}

void setAction(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;  // the default actions stay
    signalPipe = pipe_[1];
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readSignals(); });
    setAction(SIGTERM, &writeSignalNumber);
    setAction(SIGINT, &writeSignalNumber);
}

TerminationSignals::~TerminationSignals() {
    if (pipe_[0] < 0) return;
    // The default actions are restored before the pipe is closed, so no handler writes to a closed
    // descriptor.
    setAction(SIGTERM, SIG_DFL);
    setAction(SIGINT, SIG_DFL);
    signalPipe = -1;
    notifier_.reset();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void TerminationSignals::readSignals() {
    unsigned char numbers[16];
    ssize_t got;
    // Reads until the non-blocking pipe is empty, 16 bytes at a time; each byte is one signal.
    while ((got = ::read(pipe_[0], numbers, sizeof numbers)) > 0)
        for (ssize_t i = 0; i < got; ++i)
            if (onSignal_) onSignal_(numbers[i]);
}

const char* signalName(int signal) {
    switch (signal) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        default:
            return "signal";
    }
}

}  // namespace zul
