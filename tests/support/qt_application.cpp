/*
 * Creates one QApplication on first use and keeps it for the whole test program.
 */
#include "qt_application.h"

namespace zul::test {

QApplication& ensureQtApplication() {
    static QApplication* application = [] {
        // Static, because QApplication keeps using argc and argv after it is constructed.
        static int argc = 1;
        static char name[] = "zul-tests";
        static char* argv[] = {name, nullptr};
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *application;
}

}  // namespace zul::test
