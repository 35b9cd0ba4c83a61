#pragma once
// The QCoreApplication that Execute2's nested event loop needs, made once per test program.
#include <QCoreApplication>

namespace zul::test {

inline void ensureCoreApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "console_tests";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);  // lives until the test program ends
}

}  // namespace zul::test
