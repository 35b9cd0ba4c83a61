// ZulUpdate: one updater per installation; it is started by the application that wants to be
// updated.
// The exit code tells how the run ended (run_outcome.h).
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app_context.h"
#include "app_paths.h"
#include "check_command.h"
#include "file_version.h"
#include "instance_lock.h"
#include "main_window.h"
#include "program_running.h"
#include "qt_message_boxes.h"
#include "run_outcome.h"
#include "run_report_request.h"
#include "second_instance.h"
#include "shell_open.h"
#include "termination_signals.h"

namespace {

constexpr char kHelp[] =
    "usage: ZulUpdate VERSION CALLER [SMALL_VERSION [TYPE]]\n"
    "       ZulUpdate --rollback [CALLER]\n"
    "       ZulUpdate --check VERSION [SMALL_VERSION]\n"
    "\n"
    "Brings the installation beside this program to VERSION (four numbers, e.g. 1.2.3.4) from\n"
    "the update server named in ZulUpdate.Ini, then starts CALLER again with this program's\n"
    "folder as its argument. SMALL_VERSION selects a small version on top of VERSION; TYPE 1\n"
    "(whole-store) or 2 (branch-store) runs it automatically and records it in Version.ini.\n"
    "\n"
    "Exit codes: 0 updated or nothing to do, 2 bad command line, 3 another updater running,\n"
    "4 network or server, 5 signature or damaged package, 6 local files, 7 migration,\n"
    "8 deferred after recent failures, 9 interrupted (window closed, SIGTERM or SIGINT),\n"
    "10 new updater downloaded (ZulUpdate1.exe), 11 not yet (the target's staged rollout\n"
    "has not reached this shop), 12 rolled back, 13 target revoked with nothing to take instead,\n"
    "14 nothing to roll back.\n"
    "The last run is described in Update/ZulUpdate.status.\n"
    "\n"
    "A revoked installed version is rolled back from the files its update replaced (kept in\n"
    "Update/ZulUpdate.rollback, bounded by RollbackMaxMB in ZulUpdate.Ini) or replaced by the\n"
    "version the vendor names; a revoked VERSION is never taken.\n"
    "\n"
    "--check tells, without changing anything (no lock, log, record or download), whether the\n"
    "installation is at VERSION, which of its files differ from the release's manifest, and\n"
    "what an update would fetch; findings on standard output, faults on standard error.\n"
    "Exit codes: 0 at VERSION and the files match (or the server has no manifest to compare\n"
    "with), 20 update needed (the installed version is another), 21 at VERSION but files\n"
    "differ, 2 bad command line, 4 network or server, 5 signature or release record refused\n"
    "or damaged manifest, 6 local files unreadable or an unusable configuration.\n"
    "\n"
    "  --rollback [CALLER]  undo the last update from its rollback set, then start CALLER\n"
    "  --help               this text\n"
    "  --version            the program's version\n";

// --help and --version answer on standard output and touch no file; --rollback is a run (it
// takes the lock); nothing else is an option.
bool answeredOption(int argc, char** argv) {
    if (argc != 2) return false;
    if (std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kHelp, stdout);
        return true;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("ZulUpdate %s\n", zul::GetFileVersionStr(zul::executablePath()).c_str());
        return true;
    }
    return false;
}

// The calling program may have ended to let its files be replaced: when no run can be made at
// all, it is started again (unless it still runs), as after any failed run.
void startCallerWithoutRun(int argc, char** argv, const std::string& updaterDirectory) {
    if (argc < 3 || !*argv[2]) return;
    const std::string program = zul::resolveExecutable(argv[2], updaterDirectory);
    if (!program.empty() && zul::programRunning(program)) return;
    std::string failure;
    if (!zul::openDetached(argv[2], updaterDirectory, updaterDirectory, &failure))
        std::fprintf(stderr, "ZulUpdate: the calling program cannot be started: %s\n",
                     failure.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (answeredOption(argc, argv)) return 0;
    // A check reads only: it answers before the lock, so that a running update neither blocks it
    // nor is blocked by it.
    if (int checkCode = 0; zul::answeredCheck(argc, argv, checkCode)) return checkCode;
    // A second updater of the same installation, of any account, ends at once while the first
    // one runs, leaving a line and a record.
    const std::string updaterDirectory = zul::directoryOf(zul::executablePath());
    std::unique_ptr<zul::InstanceLock> instance;
    try {
        instance = zul::InstanceLock::tryAcquireFor(updaterDirectory);
        if (!instance)
            return zul::refuseSecondInstance(updaterDirectory,
                                             std::vector<std::string>(argv + 1, argv + argc));
    } catch (const zul::InstanceLockError& error) {
        // Without a safe lock two updaters could replace the same files at once: none runs.
        std::fprintf(stderr, "ZulUpdate: no safe single-instance lock, not started: %s\n",
                     error.what());
        startCallerWithoutRun(argc, argv, updaterDirectory);
        return zul::exitCodeOf(zul::RunResult::LocalFiles);
    }

    QApplication application(argc, argv);
    application.setApplicationName(QStringLiteral("ZulUpdate"));
    zul::QtMessageBoxes boxes;
    zul::AppContext context = zul::contextFromProcess(argc, argv, &boxes);
    // A bare caller name is looked up in the updater's folder first, where the caller lives.
    context.openDetached = [folder = context.updaterDirectory](const std::string& program,
                                                               const std::string& argument,
                                                               std::string& failure) {
        return zul::openDetached(program, argument, folder, &failure);
    };
    // SIGTERM and SIGINT end the run cleanly; one that comes while the window is being made is
    // handed to it once it is there.
    zul::TfrmMain* window = nullptr;
    int pendingSignal = 0;
    const zul::TerminationSignals terminationSignals([&](int signal) {
        if (window)
            window->interruptBySignal(signal);
        else
            pendingSignal = signal;
    });
    zul::TfrmMain frmMain(context);
    window = &frmMain;
    if (pendingSignal) frmMain.interruptBySignal(pendingSignal);
    if (!frmMain.terminated()) {
        frmMain.show();
        application.exec();
    }
    frmMain.processEnding();
    // The run's report goes to the server after the caller was started, with the window gone and
    // the lock released: a caller that starts the updater again at once is not refused.
    const std::optional<QString> report = frmMain.runReportUrl();
    frmMain.hide();
    instance.reset();
    if (report) zul::sendRunReport(*report);
    return frmMain.exitCode();
}
