// The installed ZulUpdate brings an installation up to date against a real nginx: started as its
// calling application starts it, in its own mount namespace, answering its message boxes from a
// dialog script. Every case checks the files, the caller, the process's end and the log.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "nginx_server.h"
#include "temp_dir.h"
#include "update_tree.h"
#include "updater_run.h"

using namespace zul::test;
using namespace std::chrono_literals;

namespace {

bool requested(const std::string& accessLog, const std::string& path) {
    return accessLog.find("GET " + path + " ") != std::string::npos;
}

class UpdateRun : public ::testing::Test {
protected:
    TempDir dir;
    UpdateTree tree{dir.file("www")};
    NginxServer nginx{dir.file("www")};
    std::unique_ptr<InstalledUpdater> updater;

    void SetUp() override {
        nginx.addRateLimitedLocation("/slow/", "256k");
        nginx.start();
        tree.setUpdaterVersion("2.0.0.0");
        updater = std::make_unique<InstalledUpdater>(dir.dir());
        if (!std::filesystem::exists(lib())) std::filesystem::copy_file(ZUL_E2E_UNRAR_2034, lib());
        useOptions({});
    }

    std::string httpServer() const { return nginx.baseUrl() + "update/"; }

    // ZulUpdate.Ini for this server; `extra` adds or overrides keys.
    void useOptions(std::map<std::string, std::string> extra, const std::string& server = {}) {
        std::map<std::string, std::string> keys{
            {"HttpServer", server.empty() ? httpServer() : server},
            {"UpdateType", "Client"},
            {"IfResume", "0"},
            {"PartCount", "5"},
            {"NeedCommit", "0"}};
        for (auto& [key, value] : extra) keys[key] = value;
        updater->writeOptions(keys);
    }

    std::string lib() const { return updater->dir() + "UnRAR.dll"; }
    std::vector<std::string> log() const { return updater->logTexts(); }
};

// ---------------------------------------------------------------- the updater itself

TEST_F(UpdateRun, ANewerUpdaterIsDownloadedAsZulUpdate1AndTheCallerStartedWithoutAPackage) {
    unsigned seed = 7;
    for (const char* served : {"2.0.0.1", "1.9.0.0"}) {
        SCOPED_TRACE(served);
        const std::string bytes =
            patternBytes(700 * 1024 + 3, ++seed);  // differs from the last run's
        tree.setUpdaterVersion(served);
        tree.putUpdater(served, bytes);
        tree.putPackage("1.2.3.4", "client.rar", "never fetched");
        std::filesystem::remove(dir.file("caller.args"));

        updater->start({"1.2.3.4", QString::fromStdString(updater->caller())});
        ASSERT_TRUE(updater->waitForExit(60s)) << updater->output();
        EXPECT_EQ(updater->exitCode(), 0);
        ASSERT_TRUE(std::filesystem::exists(updater->dir() + "ZulUpdate1.exe"));
        EXPECT_TRUE(readFile(updater->dir() + "ZulUpdate1.exe") == bytes);
        ASSERT_TRUE(updater->waitForCaller(10s));
        EXPECT_EQ(updater->callerArguments(), updater->dir() + "\n");
        EXPECT_TRUE(
            requested(nginx.accessLog(), "/update/zulupdate/" + std::string(served) + ".exe"));
        EXPECT_FALSE(requested(nginx.accessLog(), "/update/1.2.3.4/client.rar"));
        EXPECT_TRUE(linesInOrder(
            log(), {"更新类型:[client]", "准备更新升级程序...", "开始下载升级程序自身...",
                    "下载升级程序成功, 即将重启主程序进行版本更新....",
                    "运行原始调用程序[" + updater->caller() + "]...", "正在结束程序..."}));
        EXPECT_EQ(countLines(log(), "开始解压升级包文件..."), 0u);
    }
}

TEST_F(UpdateRun, AVersionTextThatIsNoVersionEndsTheRunAndTheUpdaterStaysOpen) {
    const struct {
        const char* name;
        std::string text;
        bool serverUp;
    } cases[] = {{"three fields", "2.0.0", true},
                 {"words", "<html>not found</html>", true},
                 {"empty", "", true},
                 {"server gone", "2.0.0.0", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tree.setUpdaterVersion(c.text);
        std::filesystem::remove_all(updater->dir() + "Update");
        if (!c.serverUp) nginx.stop();
        updater->start({"1.2.3.4", QString::fromStdString(updater->caller())});
        ASSERT_TRUE(updater->waitForLog("取更新版本号异常,请检查网络状态...", 30s))
            << updater->output();
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(updater->running()) << "a failed check leaves the window open";
        updater->kill();
        EXPECT_FALSE(std::filesystem::exists(updater->dir() + "ZulUpdate1.exe"));
        EXPECT_EQ(updater->callerArguments(), "");
        EXPECT_TRUE(
            linesInOrder(log(), {"准备更新升级程序...", "取更新版本号异常,请检查网络状态..."}));
        EXPECT_EQ(countLines(log(), "----主版本更新-----"), 0u);
    }
    EXPECT_EQ(nginx.accessLog().find("client.rar"), std::string::npos);
}

// ---------------------------------------------------------------- the archive library

TEST_F(UpdateRun, AMissingOrForeignArchiveLibraryEndsTheRunBeforeAnyRequest) {
    const struct {
        const char* name;
        const char* library;  // copied in as UnRAR.dll; null: none
        const char* line;
    } cases[] = {
        {"missing", nullptr, "[错误]解压包【UnRAR.dll】不存在,请检查..."},
        {"5.40.4.2035", ZUL_E2E_UNRAR_2035,
         "[错误]解压包【UnRAR.dll】版本不正确,请核对版本号为5.40.4.2034的文件."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(lib());
        if (c.library) std::filesystem::copy_file(c.library, lib());
        std::filesystem::remove_all(updater->dir() + "Update");
        updater->start({"1.2.3.4", QString::fromStdString(updater->caller())});
        ASSERT_TRUE(updater->waitForLog(c.line, 30s)) << updater->output();
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(updater->running());
        updater->kill();
        EXPECT_TRUE(linesInOrder(log(), {"自动开始主版本更新", c.line}));
        EXPECT_EQ(countLines(log(), "准备更新升级程序..."), 0u);
    }
    EXPECT_EQ(nginx.accessLog(), "");
}

// ---------------------------------------------------------------- the migration tool

TEST_F(UpdateRun, AServerInstallationWithoutTheMigrationToolStopsBeforeTheDownload) {
    for (const char* type : {"DataSnap", "MiddleWare", "Other"}) {
        SCOPED_TRACE(type);
        useOptions({{"UpdateType", type}});
        std::filesystem::remove_all(updater->dir() + "Update");
        updater->start({"1.2.3.4", QString::fromStdString(updater->caller())});
        ASSERT_TRUE(updater->waitForLog("Flyway不存在,请安装...", 30s)) << updater->output();
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(updater->running());
        updater->kill();
        std::string lower = type;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(ch));
        EXPECT_TRUE(linesInOrder(log(), {"更新类型:[" + lower + "]", "版本为最新,不需要更新...",
                                         "Flyway不存在,请安装...", updater->flywayPath()}));
    }
    EXPECT_EQ(nginx.accessLog().find(".rar"), std::string::npos);
}

}  // namespace

// ---------------------------------------------------------------- interrupted download

TEST_F(UpdateRun, AnUpdaterKilledInTheMiddleOfADownloadResumesItToAWholePackage) {
    const std::string package = patternBytes(6 * 1024 * 1024 + 5, 11);
    tree.putPackage("1.2.3.4", "client.rar", package);
    useOptions({{"IfResume", "1"}, {"PartCount", "3"}}, nginx.baseUrl() + "slow/update/");
    const std::string local = updater->dir() + "Update/1.2.3.4client.rar";

    updater->start({"1.2.3.4", QString::fromStdString(updater->caller())});
    ASSERT_TRUE(updater->waitForLog("】下载中...", 30s)) << updater->output();
    std::this_thread::sleep_for(3s);  // every part has written its first block
    ASSERT_TRUE(updater->running());
    ::kill(static_cast<pid_t>(updater->pid()), SIGKILL);
    ASSERT_TRUE(updater->waitForExit(10s));
    // The downloader records its parts only when it pauses: a killed run leaves a partial file
    // without a state file, which the next run cuts to length 0 and fetches again.
    EXPECT_TRUE(std::filesystem::exists(local));
    EXPECT_FALSE(std::filesystem::exists(local + ".down"));

    updater->start({"1.2.3.4", QString::fromStdString(updater->caller())});
    ASSERT_TRUE(updater->waitForLog("开始解压升级包文件...", 60s)) << updater->output();
    EXPECT_TRUE(readFile(local) == package);
    EXPECT_EQ(countLines(log(), "----使用[断点续传]功能----"), 2u);
}
