// Automatic runs in a shop where nobody watches the screen: every failure ends the process after
// the grace period with the exit code of its class, the status record and the calling program
// started again; a run soon after a failure of the same target asks the server nothing; a new
// updater that is not the version the server named is refused and the package installed all the
// same; the confirmation nobody answers is No.
#include "fault_http_server.h"
#include "immutable_path.h"
#include "update_run.h"

using namespace zul;
using namespace zul::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class UnattendedRun : public UpdateRun {
protected:
    void SetUp() override {
        UpdateRun::SetUp();
        grace({});
        fs::copy_file(lib(), dir.file("UnRAR.dll.kept"));
    }
    // ZulUpdate.Ini for this server with a grace period of one second; `extra` adds keys.
    void grace(std::map<std::string, std::string> extra) {
        extra.emplace("UnattendedGraceSeconds", "1");
        useOptions(extra);
    }
    // Runs the updater to its end; false when it does not end by itself within `limit`.
    bool runToEnd(const QStringList& arguments, std::chrono::milliseconds limit = 30s) {
        fs::remove(dir.file("caller.args"));
        updater->start(arguments);
        return updater->waitForExit(limit);
    }
    QStringList mainVersion() const { return {"1.2.3.4", QString::fromStdString(callerArg())}; }
    void putClientPackage(const std::string& content) const {
        Rar5Writer package;
        package.addFile("bin/client.dat", content);
        putArchive("1.2.3.4/client.rar", package);
    }
};

}  // namespace

TEST_F(UnattendedRun, EveryFailureEndsAfterTheGracePeriodWithItsCodeItsRecordAndTheCaller) {
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> answers;  // "wait": a box nobody answers
        int exitCode;
        const char* result;
        std::string lastLine;  // the record's LastLine starts with it
    } cases[] = {
        {"no version text",
         [&] { fs::remove(tree.updateDir() + "zulupdate/zulupdateversion.txt"); },
         {},
         4,
         "network or server",
         "[错误]服务器的升级程序版本号不是四段十进制数字, 拒绝使用:[<html>\\x0d\\x0a<head>"},
        {"a version text that is a path",
         [&] { tree.setUpdaterVersion("2.0.0.0/../../x"); },
         {},
         4,
         "network or server",
         "[错误]服务器的升级程序版本号不是四段十进制数字, 拒绝使用:[2.0.0.0/../../x]"},
        {"no package: the 404 box",
         [] {},
         {"wait"},
         4,
         "network or server",
         "服务器不存在文件:" + httpServer() + "1.2.3.4/client.rar"},
        {"a damaged package",
         [&] {
             putClientPackage(patternBytes(200 * 1024, 3));
             const std::string served = tree.updateDir() + "1.2.3.4/client.rar";
             std::string bytes = readFile(served);
             bytes[bytes.size() / 2] ^= 0x01;
             writeFile(served, bytes);
         },
         {},
         5,
         "signature or damaged package",
         "解压升级包失败,请重试..."},
        {"no UnRAR.dll",
         [&] { fs::remove(lib()); },
         {},
         6,
         "local files",
         "[错误]解压包【UnRAR.dll】不存在,请检查..."},
        {"a server installation without its migration tool",
         [&] {
             grace({{"UpdateType", "DataSnap"}});
         },
         {},
         7,
         "migration",
         "Flyway不存在,请安装..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(updater->dir() + "Update");  // no back-off from the case before
        c.arrange();
        updater->setAnswers(c.answers);
        ASSERT_TRUE(runToEnd(mainVersion())) << updater->output();
        EXPECT_EQ(updater->exitCode(), c.exitCode) << updater->output();
        EXPECT_EQ(recorded("Result"), c.result) << record();
        EXPECT_EQ(recorded("ExitCode"), std::to_string(c.exitCode));
        EXPECT_EQ(recorded("LastLine").rfind(c.lastLine, 0), 0u) << record();
        EXPECT_EQ(recorded("Version"), "1.2.3.4");
        EXPECT_EQ(recorded("FailuresInRow"), "1");
        EXPECT_NE(recorded("NextTry"), "");
        ASSERT_TRUE(updater->waitForCaller(10s)) << updater->output();
        EXPECT_EQ(updater->callerArguments(), updater->dir() + "\n");
        EXPECT_TRUE(linesInOrder(
            log(),
            {recorded("LastLine"), "[信息]未完成更新, 重新运行原始调用程序[" + callerArg() + "]...",
             std::string("[信息]无人操作, 自动结束更新程序, 结果:") + c.result}));
        EXPECT_EQ(updater->shownDialogs().empty(), c.answers.empty()) << updater->shownDialogs();
        // Back to a sound installation for the next case.
        fs::remove(dir.file("answers.shown"));
        tree.setUpdaterVersion(ZUL_UPDATER_VERSION);
        fs::remove(tree.updateDir() + "1.2.3.4/client.rar");
        if (!fs::exists(lib())) fs::copy_file(dir.file("UnRAR.dll.kept"), lib());
        grace({});
    }
    // The version text that is a path never went into a URL.
    EXPECT_EQ(nginx.accessLog().find("/x.exe"), std::string::npos);
}

// An installed file that cannot take its place (an immutable one) fails the run as one of the
// local files, not of the package: the package stays, and once the file is free the next run
// installs it without fetching it again.
TEST_F(UnattendedRun, AFileThatCannotTakeItsPlaceKeepsThePackageForTheNextRun) {
    ZUL_REQUIRE_IMMUTABLE_ATTRIBUTE();
    grace({{"IfResume", "1"}});
    putClientPackage("the new client data");
    const std::string installed = updater->dir() + "bin/client.dat";
    fs::create_directories(updater->dir() + "bin");
    writeFile(installed, "the installed client data");
    {
        ImmutablePath locked(installed);
        ASSERT_TRUE(runToEnd(mainVersion())) << updater->output();
    }
    EXPECT_EQ(updater->exitCode(), 6) << updater->output();
    EXPECT_EQ(recorded("Result"), "local files") << record();
    EXPECT_EQ(readFile(installed), "the installed client data");
    EXPECT_TRUE(linesInOrder(
        log(), {"解压升级包失败,错误:写入失败", "[错误]解压失败的文件:bin/client.dat"}));
    EXPECT_TRUE(fs::exists(updater->dir() + "Update/1.2.3.4client.rar"));

    const std::string served = nginx.accessLog();
    ASSERT_NE(served.find("/1.2.3.4/client.rar "), std::string::npos) << served;
    fs::remove(updater->dir() + "Update/ZulUpdate.status");  // no back-off for the retry
    ASSERT_TRUE(runToEnd(mainVersion())) << updater->output();
    EXPECT_EQ(updater->exitCode(), 0) << updater->output();
    EXPECT_EQ(readFile(installed), "the new client data");
    const std::string later = nginx.accessLog().substr(served.size());
    EXPECT_EQ(later.find("/1.2.3.4/client.rar "), std::string::npos) << later;
}

// The caller named is started again: it may have ended to let the update replace its files.
TEST_F(UnattendedRun, ABadCommandLineBoxNobodyAnswersClosesAndTheRunEndsWithTwo) {
    updater->setAnswers({"wait"});
    ASSERT_TRUE(runToEnd({"1.2.3", QString::fromStdString(callerArg())})) << updater->output();
    EXPECT_EQ(updater->exitCode(), 2);
    EXPECT_EQ(updater->shownDialogs(), "message\t斐络自动更新\t命令行参数[1]不是有效的版本号\n");
    EXPECT_EQ(recorded("Result"), "bad command line");
    EXPECT_EQ(recorded("LastLine"), "命令行参数[1]不是有效的版本号");
    ASSERT_TRUE(updater->waitForCaller(10s));
    EXPECT_EQ(updater->callerArguments(), updater->dir() + "\n");
    EXPECT_EQ(nginx.accessLog(), "");
}

// A caller that starts the updater again at once after a failure does not make the shop ask the
// server again before the back-off has passed: the run is deferred without any request.
TEST_F(UnattendedRun, ARunSoonAfterAFailureOfTheSameTargetIsDeferredWithoutARequest) {
    fs::remove(tree.updateDir() + "zulupdate/zulupdateversion.txt");
    ASSERT_TRUE(runToEnd(mainVersion())) << updater->output();
    ASSERT_EQ(updater->exitCode(), 4);
    ASSERT_TRUE(updater->waitForCaller(10s));
    const std::string requestsBefore = nginx.accessLog();
    ASSERT_NE(requestsBefore, "");

    ASSERT_TRUE(runToEnd(mainVersion())) << updater->output();
    EXPECT_EQ(updater->exitCode(), 8);
    EXPECT_EQ(nginx.accessLog(), requestsBefore) << "a deferred run asks the server nothing";
    EXPECT_EQ(recorded("Result"), "deferred");
    EXPECT_EQ(recorded("FailuresInRow"), "1");
    EXPECT_EQ(recorded("Version"), "1.2.3.4");
    ASSERT_TRUE(updater->waitForCaller(10s)) << "the shop goes on with the program it has";
    EXPECT_EQ(recorded("LastLine").rfind("[信息]该版本已连续更新失败1次, ", 0), 0u) << record();
    EXPECT_EQ(countLines(log(), "准备更新升级程序..."), 1u) << "only the first run checked";

    // Another target is not held back by this one's failures.
    ASSERT_TRUE(runToEnd({"1.2.3.5", QString::fromStdString(callerArg())})) << updater->output();
    EXPECT_EQ(updater->exitCode(), 4);
    EXPECT_EQ(recorded("Version"), "1.2.3.5");
    EXPECT_EQ(recorded("FailuresInRow"), "1");

    // A NextTry no back-off could set (a clock once wrong) and a record that does not read hold
    // nothing back: the run asks the server, and its end writes a sound record over them.
    const std::string status = updater->dir() + "Update/ZulUpdate.status";
    writeFile(status,
              "[Status]\r\nVersion=1.2.3.4\r\nSmallVersion=\r\nFailuresInRow=9\r\n"
              "NextTry=2099-01-01 00:00:00\r\n");
    ASSERT_TRUE(runToEnd(mainVersion())) << updater->output();
    EXPECT_EQ(updater->exitCode(), 4);
    EXPECT_EQ(countLines(log(),
                         "[信息]更新状态记录的下次尝试时间2099-01-01 00:00:00超过最长等待时间, "
                         "不予推迟"),
              1u);
    EXPECT_EQ(recorded("FailuresInRow"), "10");
    EXPECT_NE(recorded("NextTry").rfind("2099", 0), 0u) << record();
    writeFile(status, std::string("\0\xff[Status]\x01\r\nNextTry=\x80\x80", 22) +
                          std::string(100000, '\xee'));
    ASSERT_TRUE(runToEnd(mainVersion())) << updater->output();
    EXPECT_EQ(updater->exitCode(), 4);
    EXPECT_EQ(recorded("Result"), "network or server");
    EXPECT_EQ(recorded("FailuresInRow"), "1");
}

// An updater whose stamped version is not the one the server names would be fetched by every run
// it starts, for ever; another program of the release (same version, another name) would run in
// the updater's place on every start. Both are refused, and the same run installs the package.
TEST_F(UnattendedRun, ANewUpdaterStampedOtherwiseIsRefusedAndThePackageInstalled) {
    const struct {
        const char* file;
        const char* refusal;
    } cases[] = {
        {ZUL_E2E_UPDATER_1900,
         "[错误]下载的升级程序版本号[1.9.0.0]与服务器指定的版本号[2.0.0.1]不符, 已删除, "
         "继续使用当前升级程序更新"},
        {ZUL_E2E_UNRAR_NAMED_2001,
         "[错误]下载的升级程序不是升级程序(程序名[UnRAR.dll], 应为[ZulUpdate]), 已删除, "
         "继续使用当前升级程序更新"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove_all(updater->dir() + "bin");
        std::error_code none;  // no Update folder before the first run
        for (const auto& entry : fs::directory_iterator(updater->dir() + "Update", none))
            if (entry.path().extension() == ".Log") fs::remove(entry.path());
        const std::string data = patternBytes(300 * 1024 + 7, 41);
        putClientPackage(data);
        tree.setUpdaterVersion("2.0.0.1");
        tree.putUpdater("2.0.0.1", readFile(c.file));
        ASSERT_TRUE(runToEnd(mainVersion())) << updater->output();
        EXPECT_EQ(updater->exitCode(), 0);
        EXPECT_TRUE(readFile(updater->dir() + "bin/client.dat") == data);
        EXPECT_FALSE(fs::exists(updater->dir() + "ZulUpdate1.exe"));
        EXPECT_FALSE(fs::exists(updater->dir() + "ZulUpdate1.exe.download"));
        ASSERT_TRUE(updater->waitForCaller(10s));
        EXPECT_TRUE(
            linesInOrder(log(), {"开始下载升级程序自身...", c.refusal, "----主版本更新-----",
                                 "解压升级包成功.", "运行原始调用程序[" + callerArg() + "]..."}));
        EXPECT_EQ(countLines(log(), "下载升级程序成功, 即将重启主程序进行版本更新...."), 0u);
        EXPECT_EQ(recorded("Result"), "updated");
        EXPECT_EQ(recorded("FailuresInRow"), "0");
    }
}

// What every editor writes: the version and a line break. The run goes on to the package.
TEST_F(UnattendedRun, AVersionTextWithALineBreakNamesTheUpdatersOwnVersion) {
    const std::string data = patternBytes(100 * 1024, 43);
    putClientPackage(data);
    tree.setUpdaterVersion(ZUL_UPDATER_VERSION "\n");
    ASSERT_TRUE(runToEnd(mainVersion())) << updater->output();
    EXPECT_EQ(updater->exitCode(), 0);
    EXPECT_TRUE(readFile(updater->dir() + "bin/client.dat") == data);
    EXPECT_TRUE(linesInOrder(
        log(), {"准备更新升级程序...", "版本为最新,不需要更新...", "解压升级包成功."}));
    EXPECT_EQ(nginx.accessLog().find("/update/zulupdate/" ZUL_UPDATER_VERSION), std::string::npos);
}

// The confirmation nobody answers closes with No, but the shop gets its program back all the
// same: only a person's No leaves the caller stopped.
TEST_F(UnattendedRun, AConfirmationNobodyAnswersStartsTheCaller) {
    const std::string data = patternBytes(100 * 1024, 47);
    putClientPackage(data);
    grace({{"NeedCommit", "1"}});
    updater->setAnswers({"wait"});
    ASSERT_TRUE(runToEnd(mainVersion())) << updater->output();
    EXPECT_EQ(updater->exitCode(), 0);
    EXPECT_TRUE(readFile(updater->dir() + "bin/client.dat") == data);
    EXPECT_EQ(updater->shownDialogs(), "yesNo\t提示\t更新完成是否启动软件?\n");
    EXPECT_EQ(recorded("Result"), "updated");
    ASSERT_TRUE(updater->waitForCaller(10s)) << updater->output();
    EXPECT_TRUE(linesInOrder(log(), {"客户端更新结束...", "[信息]无人确认, 自动启动软件",
                                     "运行原始调用程序[" + callerArg() + "]..."}));
}

// A caller that cannot be started leaves the shop without its program: the log and the record
// say so, with the reason.
TEST_F(UnattendedRun, ACallerThatCannotBeStartedIsLoggedAndRecorded) {
    putClientPackage("the new client data");
    const std::string broken = updater->dir() + "broken-caller.sh";
    writeFile(broken, "#!/nonexistent/interpreter\n");
    fs::permissions(broken, fs::perms::owner_all);
    ASSERT_TRUE(runToEnd({"1.2.3.4", QString::fromStdString(broken)})) << updater->output();
    EXPECT_EQ(updater->exitCode(), 0);
    EXPECT_EQ(readFile(updater->dir() + "bin/client.dat"), "the new client data");
    EXPECT_EQ(recorded("Result"), "updated, caller not started") << record();
    EXPECT_EQ(recorded("LastLine").rfind("[错误]调用程序无法启动:" + broken + ", 原因:", 0), 0u)
        << record();
    EXPECT_NE(recorded("LastLine").find("No such file or directory"), std::string::npos)
        << record();
}

// SIGTERM (a shutdown) and SIGINT end an automatic run cleanly: a log line, the record
// "interrupted" with exit code 9, the caller started again; a download in progress keeps its
// state file, so the next run resumes it, and a waiting version request is stopped.
TEST_F(UnattendedRun, ATerminationSignalEndsTheRunCleanlyAndTheDownloadResumes) {
    const std::string data = patternBytes(4 * 1024 * 1024 + 3, 53);
    putClientPackage(data);
    grace(
        {{"IfResume", "1"}, {"PartCount", "3"}, {"HttpServer", nginx.baseUrl() + "slow/update/"}});
    const std::string local = updater->dir() + "Update/1.2.3.4client.rar";
    updater->start(mainVersion());
    ASSERT_TRUE(waitUntil([&] { return everyPartHasData(local + ".down", 3); }, 30s))
        << updater->output();
    ::kill(static_cast<pid_t>(updater->pid()), SIGTERM);
    ASSERT_TRUE(updater->waitForExit(30s)) << updater->output();
    EXPECT_EQ(updater->exitCode(), 9) << updater->output();
    EXPECT_EQ(recorded("Result"), "interrupted") << record();
    EXPECT_EQ(recorded("LastLine"), "[信息]收到结束信号SIGTERM, 中断更新...") << record();
    EXPECT_EQ(recorded("FailuresInRow"), "0") << "an interruption is no failure";
    ASSERT_TRUE(updater->waitForCaller(10s)) << updater->output();
    EXPECT_TRUE(
        linesInOrder(log(), {"[信息]收到结束信号SIGTERM, 中断更新...",
                             "[信息]未完成更新, 重新运行原始调用程序[" + callerArg() + "]...",
                             "[信息]更新已中断, 结束更新程序, 结果:interrupted"}));
    EXPECT_FALSE(fs::exists(updater->dir() + "bin/client.dat"));
    ASSERT_TRUE(fs::exists(local + ".down")) << "the download stays resumable";

    const size_t servedBefore = nginx.accessLog().size();
    grace({{"IfResume", "1"}, {"PartCount", "3"}});
    ASSERT_TRUE(runToEnd(mainVersion(), 60s)) << updater->output();
    EXPECT_EQ(updater->exitCode(), 0) << updater->output();
    EXPECT_TRUE(readFile(updater->dir() + "bin/client.dat") == data);
    // The second run fetched only what the first had not received (it goes on from the state
    // file, at the address the download began with).
    const std::string served = nginx.accessLog().substr(servedBefore);
    long long resumedBytes = 0;
    for (size_t at = 0; (at = served.find("/1.2.3.4/client.rar HTTP", at)) != std::string::npos;) {
        long long status = 0, bytes = 0;
        at = served.find('"', at);
        if (std::sscanf(served.c_str() + at + 1, "%lld %lld", &status, &bytes) == 2)
            resumedBytes += bytes;
    }
    EXPECT_GT(resumedBytes, 0) << served;
    EXPECT_LT(resumedBytes, static_cast<long long>(fs::file_size(local))) << served;

    // SIGINT while the first request of the run (the target's rollout record) waits on a server
    // that never answers.
    FaultPlan silent;
    silent.neverAnswer = true;
    FaultHttpServer server("", silent);
    grace({{"HttpServer", server.url().substr(0, server.url().rfind('/') + 1)}});
    fs::remove(updater->dir() + "Update/ZulUpdate.status");
    updater->start({"1.2.3.5", QString::fromStdString(callerArg())});
    ASSERT_TRUE(waitUntil([&] { return !server.heads().empty(); }, 30s)) << updater->output();
    ::kill(static_cast<pid_t>(updater->pid()), SIGINT);
    ASSERT_TRUE(updater->waitForExit(30s)) << updater->output();
    EXPECT_EQ(updater->exitCode(), 9) << updater->output();
    EXPECT_EQ(recorded("Result"), "interrupted") << record();
    EXPECT_TRUE(linesInOrder(
        log(), {"[信息]收到结束信号SIGINT, 中断更新...", "[信息]撤销记录请求已停止",
                "[信息]更新已中断, 结束更新程序, 结果:interrupted"}));
}

// Nothing the updater fails to write stops an automatic run: a log file it cannot open and a
// status record it cannot put in Update/ go to standard error and to the user's private folder,
// and the run ends after the grace period with the caller started.
TEST_F(UnattendedRun, ALogAndARecordThatCannotBeWrittenDoNotStopTheEnd) {
    fs::create_directories(updater->dir() + "Update/ZulUpdate.status");
    const std::string today = QDate::currentDate().toString("yyyy-MM-dd").toStdString();
    fs::create_directories(updater->dir() + "Update/ZulUpdate" + today + ".Log");
    fs::remove(lib());  // the run fails at once
    ASSERT_TRUE(runToEnd(mainVersion())) << updater->output();
    EXPECT_EQ(updater->exitCode(), 6);
    ASSERT_TRUE(updater->waitForCaller(10s)) << updater->output();
    const std::string output = updater->output();
    EXPECT_NE(output.find("ZulUpdate: I/O error writing "), std::string::npos) << output;
    EXPECT_NE(output.find("[错误]解压包【UnRAR.dll】不存在,请检查..."), std::string::npos);
    // XDG_RUNTIME_DIR of the test's runs is the test's folder.
    const std::string fallback = dir.file("ZulUpdate.status");
    ASSERT_TRUE(fs::exists(fallback)) << output;
    const std::string kept = readFile(fallback);
    EXPECT_NE(kept.find("Result=local files\r\n"), std::string::npos) << kept;
    EXPECT_NE(kept.find("Installation=" + updater->dir() + "\r\n"), std::string::npos) << kept;
    fs::copy_file(dir.file("UnRAR.dll.kept"), lib());
}
