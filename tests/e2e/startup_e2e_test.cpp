#include <gtest/gtest.h>

#include <unistd.h>
#include <QProcess>
#include <QThread>
#include <filesystem>

#include "installation.h"
#include "temp_dir.h"

using namespace zul::test;

namespace {

class StartupTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string prefix() const { return dir.file("install") + "/"; }
    std::string program() const { return prefix() + "ZulUpdate"; }
    QProcessEnvironment environment() const {
        QProcessEnvironment env = updaterEnvironment(dir.dir());
        env.insert(QStringLiteral("ZULUPDATE_DIALOG_SCRIPT"),
                   QString::fromStdString(dir.file("answers")));
        return env;
    }
    std::string shownDialogs() const {
        return std::filesystem::exists(dir.file("answers.shown"))
                   ? readFile(dir.file("answers.shown"))
                   : "";
    }
    void SetUp() override {
        installInto(prefix());
        writeFile(dir.file("answers"), "");
    }
};

}  // namespace

TEST_F(StartupTest, WithoutArgumentsTheMessageIsShownAndTheProgramEndsWithTheCommandLineCode) {
    RunResult run = runProgram(program(), {}, environment(), 20000, dir.dir());
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(shownDialogs(), "message\t斐络自动更新\t更新程序只能命令行调用,无法直接运行\n");
    EXPECT_TRUE(std::filesystem::exists(prefix() + "ZulUpdate.Ini"));
    EXPECT_TRUE(std::filesystem::exists(prefix() + "ZulUpdateDataBase.Ini"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("重新运行上次更新.cmd")));
}

// The second start leaves one log line and the record "another updater running", and nothing
// else: no window, no message, no configuration or script of its own.
TEST_F(StartupTest, ASecondUpdaterEndsAtOnceWithALineAndARecordWhileTheFirstRuns) {
    // A small-version start without a type waits for the operator.
    QProcess first;
    first.setProcessEnvironment(environment());
    first.setWorkingDirectory(QString::fromStdString(dir.dir()));
    first.start(QString::fromStdString(program()), {"1.2.3.4", "app", "5"});
    ASSERT_TRUE(first.waitForStarted(10000));
    const std::string rerun = dir.file("重新运行上次更新.cmd");
    for (int i = 0; i < 100 && !std::filesystem::exists(rerun); ++i) QThread::msleep(50);
    ASSERT_TRUE(std::filesystem::exists(rerun)) << "the first updater did not come up";

    std::filesystem::create_directories(dir.file("second"));
    const std::string ini = readFile(prefix() + "ZulUpdate.Ini");
    RunResult second =
        runProgram(program(), {"1.2.3.5", "app"}, environment(), 10000, dir.file("second"));
    EXPECT_TRUE(second.finished);
    EXPECT_EQ(second.exitCode, 3);
    EXPECT_EQ(shownDialogs(), "");  // no window, no message
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(readFile(prefix() + "ZulUpdate.Ini"), ini);
    EXPECT_FALSE(std::filesystem::exists(dir.file("second/重新运行上次更新.cmd")));
    const std::string record = readFile(prefix() + "Update/ZulUpdate.status");
    EXPECT_NE(record.find("Result=another updater running\r\nExitCode=3\r\n"), std::string::npos)
        << record;
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(prefix() + "Update"))
        if (entry.path().extension() == ".Log") log += readFile(entry.path().string());
    EXPECT_NE(log.find("[信息]另一个更新程序正在运行, 本次启动直接结束, 参数:1.2.3.5 app\r\n"),
              std::string::npos)
        << log;

    // One updater per installation, whatever the account: nobody's start is refused as well.
    if (::geteuid() == 0) {
        namespace fs = std::filesystem;
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
        RunResult other = runProgram("setpriv",
                                     {"--reuid=65534", "--regid=65534", "--clear-groups",
                                      QString::fromStdString(program()), "1.2.3.6", "app"},
                                     environment(), 10000, dir.file("second"));
        EXPECT_TRUE(other.finished) << other.output;
        EXPECT_EQ(other.exitCode, 3) << other.output;
        // A second installation on the same machine is not held back by the first.
        installInto(dir.file("install2") + "/");
        RunResult beside = runProgram(dir.file("install2") + "/ZulUpdate", {"1.2.3"}, environment(),
                                      20000, dir.file("second"));
        EXPECT_TRUE(beside.finished) << beside.output;
        EXPECT_EQ(beside.exitCode, 2) << "it ran and refused its bad version";
    }

    first.kill();
    first.waitForFinished(5000);
    // The kernel released the lock with the killed process: a new start shows its message.
    RunResult third = runProgram(program(), {}, environment(), 20000, dir.file("second"));
    EXPECT_TRUE(third.finished);
    EXPECT_NE(shownDialogs().find("更新程序只能命令行调用"), std::string::npos);
}

TEST_F(StartupTest, TheInstalledUpdaterCarriesItsVersionAndWritesTheRerunScript) {
    RunResult run = runProgram(program(), {"1.2.3.4"}, environment(), 20000, dir.dir());
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(shownDialogs(), "message\t斐络自动更新\t命令行参数[2]调用程序名为空\n");
    EXPECT_EQ(readFile(dir.file("重新运行上次更新.cmd")),
              "#!/bin/sh\n'" + program() + "' '1.2.3.4'\n");
}

// An installation where no lock can be had (a file stands where the Update folder belongs): one
// line on standard error, and the updater does not run (no window, no configuration files, no
// re-run script).
TEST_F(StartupTest, WithoutASafeLockTheUpdaterSaysSoAndDoesNotRun) {
    writeFile(prefix() + "Update", "not a folder");
    // The caller is started again all the same: it records its argument.
    const std::string caller = dir.file("caller.sh");
    writeFile(caller, "#!/bin/sh\nprintf '%s' \"$1\" >'" + dir.file("caller.part") + "'\nmv '" +
                          dir.file("caller.part") + "' '" + dir.file("caller.args") + "'\n");
    std::filesystem::permissions(caller, std::filesystem::perms::owner_all);
    RunResult run = runProgram(program(), {"1.2.3.4", QString::fromStdString(caller)},
                               environment(), 20000, dir.dir());
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.exitCode, 6);
    EXPECT_NE(run.output.find("ZulUpdate: no safe single-instance lock, not started"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(prefix() + "Update"), std::string::npos) << run.output;
    EXPECT_EQ(shownDialogs(), "");
    EXPECT_FALSE(std::filesystem::exists(prefix() + "ZulUpdate.Ini"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("重新运行上次更新.cmd")));
    for (int i = 0; i < 200 && !std::filesystem::exists(dir.file("caller.args")); ++i)
        QThread::msleep(50);
    ASSERT_TRUE(std::filesystem::exists(dir.file("caller.args")));
    EXPECT_EQ(readFile(dir.file("caller.args")), prefix());
}

// --help and --version answer on standard output and leave no trace: no log, no configuration,
// no re-run script.
TEST_F(StartupTest, HelpAndVersionPrintAndWriteNoFile) {
    for (const auto& [option, says] :
         {std::pair{"--help", "Exit codes: 0 updated"},
          std::pair{"--version", "ZulUpdate " ZUL_UPDATER_VERSION "\n"}}) {
        RunResult run = runProgram(program(), {option}, environment(), 20000, dir.dir());
        ASSERT_TRUE(run.finished) << run.output;
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_NE(run.output.find(says), std::string::npos) << run.output;
    }
    EXPECT_FALSE(std::filesystem::exists(prefix() + "ZulUpdate.Ini"));
    EXPECT_FALSE(std::filesystem::exists(prefix() + "Update"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("重新运行上次更新.cmd")));
    EXPECT_EQ(shownDialogs(), "");
}
