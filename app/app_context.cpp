#include "app_context.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <cstdlib>
#include <random>

#include "app_paths.h"
#include "instance_lock.h"

namespace zul {

double randomFraction() {
    static std::mt19937 generator{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

AppContext contextFromProcess(int argc, char** argv, MessageBoxes* boxes) {
    AppContext context;
    context.executablePath = executablePath();
    context.updaterDirectory = directoryOf(context.executablePath);
    // The tool folder lies at the root of the file system that holds the updater.
    context.codePage = CodePage::fromEnvironment();
    context.toolMountPoint = mountPointOf(context.executablePath);
    context.flywayPath = context.toolMountPoint + context.codePage.encode(u"/斐络更新/");
    // Arguments are text in the ANSI code page, like every other text the updater reads.
    for (int i = 0; i < argc; ++i) {
        context.commandLine.emplace_back(argv[i]);
        if (i > 0) context.arguments << QString::fromStdU16String(context.codePage.decode(argv[i]));
    }
    // Only a positive number of milliseconds counts; anything else keeps the 10 minutes.
    const char* patience = std::getenv("ZULUPDATE_NETWORK_PATIENCE_MS");
    if (const long milliseconds = patience ? std::atol(patience) : 0; milliseconds > 0) {
        context.downloaderTuning.noProgressLimit = std::chrono::milliseconds(milliseconds);
        context.textRequest.patience = std::chrono::milliseconds(milliseconds);
    }
    context.privateFolder = &privateUserFolder;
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
