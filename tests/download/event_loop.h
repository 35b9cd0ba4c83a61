#pragma once
// Runs the Qt event loop in tests: one QCoreApplication for the test program, and a wait for
// a condition with a bounded time.
#include <functional>

namespace zul::test {

void ensureQtApplication();
// Processes events until `done` is true or `timeoutMs` has passed; returns `done()`.
bool runEventsUntil(const std::function<bool()>& done, int timeoutMs);
// Processes events for `ms` milliseconds.
void runEventsFor(int ms);

}  // namespace zul::test
