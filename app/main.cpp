// ZulUpdate: one updater per machine; it is started by the application that wants to be updated.
#include <QApplication>
#include <cstdio>
#include <memory>

#include "app_context.h"
#include "instance_lock.h"
#include "main_window.h"
#include "qt_message_boxes.h"
#include "shell_open.h"

int main(int argc, char** argv) {
    // A second updater ends at once, silently, while the first one runs.
    std::unique_ptr<zul::InstanceLock> instance;
    try {
        instance = zul::InstanceLock::tryAcquire(zul::InstanceLock::kUpdaterLockName);
        if (!instance) return 0;
    } catch (const zul::InstanceLockError& error) {
        // Without a safe lock two updaters could replace the same files at once: none runs.
        std::fprintf(stderr, "ZulUpdate: no safe single-instance lock, not started: %s\n",
                     error.what());
        return 0;
    }

    QApplication application(argc, argv);
    application.setApplicationName(QStringLiteral("ZulUpdate"));
    zul::QtMessageBoxes boxes;
    zul::AppContext context = zul::contextFromProcess(argc, argv, &boxes);
    // A bare caller name is looked up in the updater's folder first, where the caller lives.
    context.openDetached = [folder = context.updaterDirectory](const std::string& program,
                                                               const std::string& argument) {
        zul::openDetached(program, argument, folder);
    };
    {
        zul::TfrmMain frmMain(context);
        if (!frmMain.terminated()) {
            frmMain.show();
            application.exec();
        }
    }
    return 0;  // the exit code is always 0
}
