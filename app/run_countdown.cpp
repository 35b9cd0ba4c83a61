/*
 * Counts a grace period down on a 100 ms timer, reporting each new whole second left through
 * onTick and the expiry once through onExpired. While it runs it filters every event of the
 * application, and a real key, mouse or touch press cancels it and sets stoppedByOperator. After
 * an expiry or an operator stop, both flags stay set and start does nothing.
 */
#include "run_countdown.h"

#include <QCoreApplication>
#include <QEvent>

namespace zul {

RunCountdown::RunCountdown(QObject* parent) : QObject(parent) {
    timer_.setInterval(100);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
}

RunCountdown::~RunCountdown() {
    watchInput(false);
}

void RunCountdown::start(std::chrono::milliseconds grace) {
    if (running() || expired_ || stoppedByOperator_) return;
    grace_ = grace;
    lastShown_ = -1;
    elapsed_.start();
    watchInput(true);
    timer_.start();
    tick();
}

void RunCountdown::cancel() {
    timer_.stop();
    watchInput(false);
}

void RunCountdown::tick() {
    const long long left = grace_.count() - elapsed_.elapsed();
    if (left <= 0) {
        cancel();
        expired_ = true;
        if (onExpired) onExpired();
        return;
    }
    // The seconds are rounded up: 2500 ms left shows 3 and 1 ms shows 1. A 0 is never shown,
    // because expiry comes first.
    const int seconds = static_cast<int>((left + 999) / 1000);
    if (seconds != lastShown_ && onTick) onTick(seconds);
    lastShown_ = seconds;
}

void RunCountdown::watchInput(bool on) {
    if (on == watching_ || !QCoreApplication::instance()) return;
    watching_ = on;
    if (on)
        QCoreApplication::instance()->installEventFilter(this);
    else
        QCoreApplication::instance()->removeEventFilter(this);
}

bool RunCountdown::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    const bool input =
        type == QEvent::MouseButtonPress || type == QEvent::KeyPress || type == QEvent::TouchBegin;
    // Only what a person did counts: events the program posts itself are not spontaneous.
    if (input && event->spontaneous() && running()) {
        cancel();
        stoppedByOperator_ = true;
        if (onStoppedByOperator) onStoppedByOperator();
    }
    // The event still goes on to its target, so the press does what it was meant to do.
    return QObject::eventFilter(watched, event);
}

}  // namespace zul
