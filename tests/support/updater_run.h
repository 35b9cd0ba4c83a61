#pragma once
// The installed updater run as its calling application runs it: `cmake --install` of the build
// tree into "<root>/inst/", its two configuration files, a caller script that records how it was
// started, a dialog script that answers the message boxes, and runs of the installed ZulUpdate
// in a private mount namespace where the installation folder is bind-mounted onto itself. The
// installation folder is then the mount point of its file system, so the migration tool folder
// ("<inst>/斐络更新/") stays inside the test's folder. A test program that runs the installed
// updater links zul_test_requires_mount_namespace: as another user it runs itself as root of a
// user namespace, and where no mount namespace can be made it skips all its tests, naming why.
#include <QProcess>
#include <QStringList>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zul::test {

class InstalledUpdater {
public:
    // Installs into root + folder + "/"; `root` ends in "/" and is the test's own folder; the
    // folder's name is file-name bytes as given (e.g. in code page 936).
    explicit InstalledUpdater(std::string root, const std::string& folder = "inst");
    ~InstalledUpdater();

    const std::string& dir() const { return dir_; }  // the updater's directory, trailing "/"
    // The migration tool folder, named in the locale's code page.
    std::string flywayPath() const;
    std::string caller() const { return dir_ + "caller.sh"; }

    // ZulUpdate.Ini, section Option, with these keys (CRLF lines, as the updater writes them).
    void writeOptions(const std::map<std::string, std::string>& keys) const;
    // The answers for the message boxes, one a line ("yes", "no", "ok").
    void setAnswers(const std::vector<std::string>& answers) const;
    // Boxes shown so far: "kind<TAB>caption<TAB>text" lines.
    std::string shownDialogs() const;

    // Runs the updater from now on in the Chinese locale zh_CN.GBK (code page 936), compiled into
    // the test's folder with localedef (LOCPATH), so that the system's locales stay as they are.
    // The log file is then read in that code page. Throws when localedef fails.
    void useChineseGbkLocale();

    // Starts the updater with these arguments (as UTF-8 text); one run at a time.
    void start(const QStringList& arguments);
    // Starts the updater with arguments given as bytes, e.g. text in code page 936.
    void startWithBytes(const std::vector<std::string>& arguments);
    // Waits until the running updater ends by itself; false when it is still running.
    bool waitForExit(std::chrono::milliseconds limit);
    // The exit code of the run that ended.
    int exitCode() const;
    bool running() const;
    qint64 pid() const;
    void kill();
    // Standard output and error of the run so far, the message boxes shown and the log's lines:
    // for failure messages.
    std::string output();

    // Texts of today's log file lines, without their time stamps, in order.
    std::vector<std::string> logTexts() const;
    // Waits until a log line holds `text`; false when the time runs out.
    bool waitForLog(const std::string& text, std::chrono::milliseconds limit) const;
    // Arguments the caller script was started with, one a line; empty until it ran.
    std::string callerArguments() const;
    // Waits until the caller script has recorded its arguments.
    bool waitForCaller(std::chrono::milliseconds limit) const;

private:
    std::string root_;
    std::string dir_;
    std::string locale_ = "C.UTF-8";
    std::string localePath_;
    std::string logCodePage_ = "UTF-8";
    std::unique_ptr<QProcess> process_;
};

// Why the updater cannot run in a private mount namespace here, tried by bind-mounting `folder`
// onto itself the way a run does (empty when it can). It needs root, or root of a user namespace.
std::string mountNamespaceUnavailable(const std::string& folder);

// Passes when `expected` occur in `lines` in this order (other lines may stand between);
// the message names the first text not found and shows the lines.
::testing::AssertionResult linesInOrder(const std::vector<std::string>& lines,
                                        const std::vector<std::string>& expected);

// How many lines equal `text`.
size_t countLines(const std::vector<std::string>& lines, const std::string& text);

}  // namespace zul::test
