#pragma once
// What the main window takes from outside: paths, arguments, code page, regional settings, the
// message boxes, the process table and the ways to end the application and start the caller.
// main() fills it from the process; tests fill it with their own folders and answers. Paths are
// bytes as the file system has them, which are text in the ANSI code page (the locale's code set).
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "code_page.h"
#include "downloader_tuning.h"
#include "http_text_request.h"
#include "message_boxes.h"
#include "process_control.h"
#include "process_table.h"
#include "regional_settings.h"

namespace zul {

// A random number from 0 to 1.
double randomFraction();

struct AppContext {
    std::string executablePath;    // the updater's own executable
    std::string updaterDirectory;  // its folder, trailing "/"
    std::string flywayPath;        // the migration tool folder, trailing "/"
    std::string toolMountPoint;    // mount point of its file system ("" for "/"): the tool
                                   // folder's trust check walks up to it
    QStringList arguments;         // command-line arguments, without the program
    std::vector<std::string>
        commandLine;  // the program as called and every argument, for the re-run script
    std::string
        currentDirectory;  // where the re-run script is written, trailing "/" ("" = the process's)
    CodePage codePage = CodePage("UTF-8");
    RegionalSettings regional;
    MessageBoxes* boxes = nullptr;
    // The running processes: an update ends the programs that run a file it replaces.
    std::shared_ptr<ProcessTable> processes = std::make_shared<ProcProcessTable>();
    // How the window waits for ended programs to let go of their files.
    PauseFunction pause = &sleepFor;
    QString applicationTitle = QStringLiteral("斐络自动更新");
    std::function<void()> terminateApplication;
    std::function<QDateTime()> clock = &QDateTime::currentDateTime;
    // A number from 0 to 1 that spreads the back-off of failed runs over time.
    std::function<double()> jitter = &randomFraction;
    // Starts the calling program detached with the one argument; false with the reason in
    // `failure` when it could not be started.
    std::function<bool(const std::string& program, const std::string& argument,
                       std::string& failure)>
        openDetached;
    // The user's private folder, where the status record goes when the installation takes no
    // file (status_record_store.h); throws when there is no safe one.
    std::function<std::string()> privateFolder;
    // How the downloads and the version text request treat a busy or failing server.
    DownloaderTuning downloaderTuning;
    HttpTextOptions textRequest;
    // An automatic run's version text request ends within this in all, retries included, so a
    // shop whose server is down gets its program back soon.
    std::chrono::milliseconds unattendedTextLimit{std::chrono::seconds(60)};
};

// The context of the running process: /proc/self/exe, the mount point, argv, the locale.
// ZULUPDATE_NETWORK_PATIENCE_MS, when set, replaces the 10 minutes that a download or the
// version request waits for a busy or unreachable server.
AppContext contextFromProcess(int argc, char** argv, MessageBoxes* boxes);

}  // namespace zul
