#pragma once
// The countdown to the end of an unattended run. It ticks once a second with the seconds left and
// expires once. Any key or mouse press in the application (the window or one of its boxes) stops
// it for good: somebody is there and decides.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

namespace zul {

class RunCountdown : public QObject {
public:
    explicit RunCountdown(QObject* parent = nullptr);
    ~RunCountdown() override;

    std::function<void(int secondsLeft)> onTick;
    std::function<void()> onExpired;
    std::function<void()> onStoppedByOperator;

    // Starts counting `grace` down; does nothing when it runs already, has expired, or the
    // operator has stopped it.
    void start(std::chrono::milliseconds grace);
    // Ends the count without a verdict (the run ended by itself meanwhile).
    void cancel();

    bool running() const { return timer_.isActive(); }
    bool expired() const { return expired_; }
    bool stoppedByOperator() const { return stoppedByOperator_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void tick();
    void watchInput(bool on);

    QTimer timer_;
    QElapsedTimer elapsed_;
    std::chrono::milliseconds grace_{0};
    int lastShown_ = -1;
    bool expired_ = false;
    bool stoppedByOperator_ = false;
    bool watching_ = false;
};

}  // namespace zul
