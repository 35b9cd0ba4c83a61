/*
 * Drives the Qt event loop for tests: a condition is polled between batches of events until it
 * holds or time runs out.
 */
#include "event_loop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

namespace zul::test {

bool runEventsUntil(const std::function<bool()>& done, int timeoutMs) {
    ensureQtApplication();
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs) {
        // Waits at most 20 ms per batch, so the condition is checked again at least that often.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return done();
}

void runEventsFor(int ms) {
    runEventsUntil([] { return false; }, ms);
}

}  // namespace zul::test
