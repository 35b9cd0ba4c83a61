#include "app_context.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "app_paths.h"

namespace zul {

AppContext contextFromProcess(int argc, char** argv, MessageBoxes* boxes) {
    AppContext context;
    context.executablePath = executablePath();
    context.updaterDirectory = directoryOf(context.executablePath);
    // The tool folder lies at the root of the file system that holds the updater.
    context.codePage = CodePage::fromEnvironment();
    context.toolMountPoint = mountPointOf(context.executablePath);
    context.flywayPath = context.toolMountPoint + context.codePage.encode(u"/斐络更新/");
    for (int i = 0; i < argc; ++i) {
        context.commandLine.emplace_back(argv[i]);
        if (i > 0) context.arguments << QString::fromLocal8Bit(argv[i]);
    }
    context.regional = RegionalSettings::fromSystem();
    context.boxes = boxes;
    // Quitting is queued so that it also ends a loop that has not started yet.
    context.terminateApplication = [] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
    };
    return context;
}

}  // namespace zul
