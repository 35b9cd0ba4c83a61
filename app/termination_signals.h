#pragma once
// SIGTERM (a shutdown, a service manager) and SIGINT (Ctrl+C) reach the updater as an event of its
// loop instead of killing it where it stands: the signal handler only writes the signal's number
// into a pipe, and a socket notifier on the pipe's other end calls `onSignal` on the thread that
// made the watcher. While the thread does not return to its loop (an unpacking), the signal
// waits, so what the thread was doing is finished first.
#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace zul {

class TerminationSignals : public QObject {
public:
    // Installs the handlers for SIGTERM and SIGINT; one watcher per process.
    explicit TerminationSignals(std::function<void(int signal)> onSignal,
                                QObject* parent = nullptr);
    // Puts the default actions back.
    ~TerminationSignals() override;

    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    void readSignals();

    std::function<void(int)> onSignal_;
    int pipe_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
};

// The signal's name as a log line shows it ("SIGTERM", "SIGINT").
const char* signalName(int signal);

}  // namespace zul
