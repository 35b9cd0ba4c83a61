#pragma once
// Runs the Qt event loop in tests: the test program's Qt application, and a wait for a condition
// with a bounded time.
#include <functional>

#include "qt_application.h"

namespace zul::test {

// Processes events until `done` is true or `timeoutMs` has passed; returns `done()`.
bool runEventsUntil(const std::function<bool()>& done, int timeoutMs);
// Processes events for `ms` milliseconds.
void runEventsFor(int ms);

}  // namespace zul::test
