#pragma once
// The one Qt application of a test program, for the tests of widgets, of the window and of
// anything that runs an event loop.
#include <QApplication>

namespace zul::test {

// Made at the first call and never destroyed: it must outlive every widget a test leaves to
// static destruction. Without a platform named in QT_QPA_PLATFORM it uses the offscreen one, so
// a test program run by hand needs no display.
QApplication& ensureQtApplication();

}  // namespace zul::test
