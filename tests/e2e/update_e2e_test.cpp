// The installed ZulUpdate brings an installation up to date against a real nginx: started as its
// calling application starts it, in its own mount namespace, answering its message boxes from a
// dialog script. Every case checks the files, the caller, the process's end and the log.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include <QDate>

#include "code_page.h"
#include "nginx_server.h"
#include "rar5_writer.h"
#include "temp_dir.h"
#include "update_tree.h"
#include "updater_run.h"

using namespace zul;
using namespace zul::test;
using namespace std::chrono_literals;

namespace {

bool requested(const std::string& accessLog, const std::string& path) {
    return accessLog.find("GET " + path + " ") != std::string::npos;
}

// Polls `condition` until it holds or `limit` has passed; true when it holds.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The state file of a running download counts data in each of its `parts`: a checkpoint was
// written after every part had written a block.
bool everyPartHasData(const std::string& stateFile, size_t parts) {
    std::error_code missing;
    if (!std::filesystem::exists(stateFile, missing)) return false;
    const std::string text = readFile(stateFile);
    size_t withData = 0;
    for (size_t at = text.find("DataCount="); at != std::string::npos;
         at = text.find("DataCount=", at + 1)) {
        const char first = text[at + std::strlen("DataCount=")];
        if (first >= '1' && first <= '9') ++withData;
    }
    return withData == parts;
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
    std::string callerArg() const { return updater->caller(); }

    // Writes an archive into the update tree; returns its path.
    std::string putArchive(const std::string& relative, const Rar5Writer& archive) const {
        const std::string path = tree.put(relative, "");
        archive.write(path);
        return path;
    }
    // The migration tool stand-in, installed as it would be from flyway.rar.
    void installFlyway(const std::string& output, int exitCode) const {
        std::filesystem::create_directories(updater->flywayPath() + "flyway");
        const std::string tool = updater->flywayPath() + "flyway/flyway";
        writeFile(tool, flywayStandIn(dir.file("flyway.record"), output, exitCode));
        std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    }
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
        std::filesystem::remove_all(updater->dir() + "Update");  // this run's log only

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

// An updater killed while it downloads the new updater leaves no "ZulUpdate1.exe": the calling
// program would install whatever file carries that name.
TEST_F(UpdateRun, AKilledSelfUpdateLeavesNoZulUpdate1) {
    tree.setUpdaterVersion("2.0.0.1");
    tree.putUpdater("2.0.0.1", patternBytes(8 * 1024 * 1024, 3));  // 6 s at 5 x 256 KiB/s
    useOptions({}, nginx.baseUrl() + "slow/update/");
    updater->start({"1.2.3.4", QString::fromStdString(updater->caller())});
    ASSERT_TRUE(updater->waitForLog("开始下载升级程序自身...", 60s)) << updater->output();
    const std::string partial = updater->dir() + "ZulUpdate1.exe.download";
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(partial); }, 30s));
    updater->kill();
    EXPECT_FALSE(std::filesystem::exists(updater->dir() + "ZulUpdate1.exe"));
    EXPECT_TRUE(std::filesystem::exists(partial)) << "the part fetched stays under its own name";
    EXPECT_EQ(updater->callerArguments(), "");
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
        // The subject: the window stays open, so the process must not end meanwhile.
        EXPECT_FALSE(updater->waitForExit(500ms)) << "a failed check leaves the window open";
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
        EXPECT_FALSE(updater->waitForExit(500ms)) << "the window stays open";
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
        EXPECT_FALSE(updater->waitForExit(300ms)) << "the window stays open";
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
    const std::string data = patternBytes(6 * 1024 * 1024 + 5, 11);
    Rar5Writer archive;
    archive.addFile("big.dat", data);
    const std::string served = putArchive("1.2.3.4/client.rar", archive);
    const std::string package = readFile(served);
    useOptions({{"IfResume", "1"}, {"PartCount", "3"}}, nginx.baseUrl() + "slow/update/");
    const std::string local = updater->dir() + "Update/1.2.3.4client.rar";

    updater->start({"1.2.3.4", QString::fromStdString(updater->caller())});
    ASSERT_TRUE(updater->waitForLog("】下载中...", 30s)) << updater->output();
    ASSERT_TRUE(waitUntil([&] { return everyPartHasData(local + ".down", 3); }, 30s))
        << updater->output();
    ASSERT_TRUE(updater->running());
    ::kill(static_cast<pid_t>(updater->pid()), SIGKILL);
    ASSERT_TRUE(updater->waitForExit(10s));
    // A partial package is left behind; it must not be taken for a whole one.
    ASSERT_TRUE(std::filesystem::exists(local));
    EXPECT_LT(std::filesystem::file_size(local), package.size());
    // The checkpoints of the running download let the next run resume instead of starting over.
    EXPECT_TRUE(std::filesystem::exists(local + ".down"));

    updater->start({"1.2.3.4", QString::fromStdString(updater->caller())});
    ASSERT_TRUE(updater->waitForExit(60s)) << updater->output();
    EXPECT_EQ(updater->exitCode(), 0);
    EXPECT_TRUE(readFile(local) == package);
    EXPECT_TRUE(readFile(updater->dir() + "big.dat") == data);
    ASSERT_TRUE(updater->waitForCaller(10s));
    EXPECT_EQ(countLines(log(), "----使用[断点续传]功能----"), 2u);
    EXPECT_TRUE(
        linesInOrder(log(), {"----使用[断点续传]功能----", "----使用[断点续传]功能----",
                             "解压升级包成功.", "运行原始调用程序[" + callerArg() + "]..."}));
}

// ---------------------------------------------------------------- whole client updates

TEST_F(UpdateRun, AnAutomaticClientRunUnpacksThePackageStartsTheCallerAndEnds) {
    const std::string data = patternBytes(900 * 1024 + 17, 21);
    Rar5Writer package;
    package.addDirectory("bin");
    package.addFile("bin/client.dat", data);
    package.addDirectory("说明");
    package.addFile("说明/更新说明.txt", "版本 1.2.3.4\n");
    package.addFile("readme.txt", "new readme\n");
    putArchive("1.2.3.4/client.rar", package);
    writeFile(updater->dir() + "readme.txt", "the old readme, longer than the new one\n");
    writeFile(updater->dir() + "kept.txt", "not in the package");

    updater->start({"1.2.3.4", QString::fromStdString(callerArg())});
    ASSERT_TRUE(updater->waitForExit(60s)) << updater->output();
    EXPECT_EQ(updater->exitCode(), 0);
    EXPECT_TRUE(readFile(updater->dir() + "bin/client.dat") == data);
    EXPECT_EQ(readFile(updater->dir() + "说明/更新说明.txt"), "版本 1.2.3.4\n");
    EXPECT_EQ(readFile(updater->dir() + "readme.txt"), "new readme\n");
    EXPECT_EQ(readFile(updater->dir() + "kept.txt"), "not in the package");
    ASSERT_TRUE(updater->waitForCaller(10s));
    EXPECT_EQ(updater->callerArguments(), updater->dir() + "\n");
    EXPECT_FALSE(std::filesystem::exists(updater->dir() + "Version.ini"));
    EXPECT_EQ(updater->shownDialogs(), "");
    const std::string url = httpServer() + "1.2.3.4/client.rar";
    EXPECT_TRUE(linesInOrder(
        log(), {"命令行参数[3][4]为空, 进行主版本更新", "自动开始主版本更新", "更新类型:[client]",
                "准备更新升级程序...", "版本为最新,不需要更新...", "----主版本更新-----",
                "下载升级包 [" + url + "]", "下载主版本升级包...",
                "[信息]获取文件[" + url + "]信息...", "[信息]文件名:[1.2.3.4client.rar]",
                "----未使用断点续传功能----", "文件【" + url + "】下载中...",
                "开始解压升级包文件...", "解压升级包成功.", "不是服务端和中间件, 不执行脚本...",
                "客户端更新结束...", "运行原始调用程序[" + callerArg() + "]..."}));
}

TEST_F(UpdateRun, AutomaticSmallVersionRunsRecordTheirSmallVersionByType) {
    const struct {
        const char* type;
        const char* modeLine;
        const char* record;
    } cases[] = {{"1", "小版本更新类型1, 全店更新模式", "[Ver]\r\nSystemSVersion=7\r\n"},
                 {"2", "小版本更新类型2, 分店更新模式", "[Ver]\r\nShopSVersion=7\r\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        std::filesystem::remove(updater->dir() + "Version.ini");
        std::filesystem::remove_all(updater->dir() + "Update");
        std::filesystem::remove(dir.file("caller.args"));
        Rar5Writer package;
        package.addFile("small.txt", std::string("small version 7 of type ") + c.type);
        putArchive("1.2.3.4.7/client.rar", package);

        updater->start({"1.2.3.4", QString::fromStdString(callerArg()), "7", c.type});
        ASSERT_TRUE(updater->waitForExit(60s)) << updater->output();
        EXPECT_EQ(updater->exitCode(), 0);
        EXPECT_EQ(readFile(updater->dir() + "small.txt"),
                  std::string("small version 7 of type ") + c.type);
        EXPECT_EQ(readFile(updater->dir() + "Version.ini"), c.record);
        ASSERT_TRUE(updater->waitForCaller(10s));
        EXPECT_EQ(updater->callerArguments(), updater->dir() + "\n");
        const std::string url = httpServer() + "1.2.3.4.7/client.rar";
        EXPECT_TRUE(
            linesInOrder(log(), {"命令行参数[3]不为空, 进行小版本更新", c.modeLine,
                                 "----小版本升级----", "下载升级包 [" + url + "]",
                                 "下载小版本升级包...", "[信息]文件名:[1.2.3.4.7client.rar]",
                                 "解压升级包成功.", "运行原始调用程序[" + callerArg() + "]..."}));
    }
    EXPECT_EQ(nginx.accessLog().find("/update/1.2.3.4/"), std::string::npos);
}

// ---------------------------------------------------------------- server updates and migration

class ServerUpdateRun : public UpdateRun {
protected:
    const std::string serverExe = patternBytes(64 * 1024, 31);
    QProcess runningServer;

    void SetUp() override {
        UpdateRun::SetUp();
        useOptions({{"UpdateType", "DataSnap"}, {"DataSnapFileName", "DataSnapServer.exe"}});
        writeFile(updater->dir() + "ZulUpdateDataBase.Ini",
                  "[DBSet]\r\nDBHost=db.example:1433/SHOP\r\nDBUser=zul\r\n"
                  "DBPwd=D883722288759C2AB44B67C6D0DE3023\r\n");
        Rar5Writer package;
        package.addFile("斐络Snap服务器.exe", serverExe);
        package.addDirectory("sql");
        package.addFile("sql/V1.1__init.txt", "create table t (id int);\n");
        putArchive("1.2.3.4/datasnap.rar", package);
        // The application server runs from the installation under its configured name.
        std::filesystem::copy_file("/bin/sleep", updater->dir() + "DataSnapServer.exe");
        runningServer.start(QString::fromStdString(updater->dir() + "DataSnapServer.exe"), {"300"});
        ASSERT_TRUE(runningServer.waitForStarted(5000));
    }
    void TearDown() override {
        runningServer.kill();
        runningServer.waitForFinished(5000);
    }
    std::string toolRecord() const {
        return std::filesystem::exists(dir.file("flyway.record"))
                   ? readFile(dir.file("flyway.record"))
                   : "";
    }
};

TEST_F(ServerUpdateRun, ADataSnapRunMovesTheServerExecutableMigratesAndStartsTheCaller) {
    installFlyway("Successfully applied 1 migration to schema [dbo]", 0);
    updater->start({"1.2.3.4", QString::fromStdString(callerArg())});
    ASSERT_TRUE(updater->waitForExit(60s)) << updater->output();
    EXPECT_EQ(updater->exitCode(), 0);

    // The running server was ended and the new executable put under the configured name.
    ASSERT_TRUE(runningServer.waitForFinished(5000));
    EXPECT_EQ(runningServer.exitStatus(), QProcess::CrashExit);
    EXPECT_TRUE(readFile(updater->dir() + "DataSnapServer.exe") == serverExe);
    EXPECT_FALSE(std::filesystem::exists(updater->dir() + "斐络Snap服务器.exe"));
    EXPECT_EQ(readFile(updater->dir() + "sql/V1.1__init.txt"), "create table t (id int);\n");

    // The tool ran with the settings, its password handed over outside the batch file.
    EXPECT_EQ(toolRecord(),
              "-url=jdbc:jtds:sqlserver://db.example:1433/SHOP\n-user=zul\n"
              "-baselineOnMigrate=true\n-encoding=GBK\n-locations=filesystem:" +
                  updater->dir() +
                  "sql\n-sqlMigrationSuffix=txt\nmigrate\nFLYWAY_PASSWORD=Sa@Zul2024!\n");
    const std::string batch = updater->flywayPath() + "RunSQL.bat";
    ASSERT_TRUE(std::filesystem::exists(batch));
    EXPECT_EQ(readFile(batch).find("Sa@Zul2024!"), std::string::npos);

    ASSERT_TRUE(updater->waitForCaller(10s));
    EXPECT_EQ(updater->callerArguments(), updater->dir() + "\n");
    const std::vector<std::string> lines = log();
    EXPECT_TRUE(linesInOrder(
        lines, {"更新类型:[datasnap]", "版本为最新,不需要更新...", "----主版本更新-----",
                "开始解压升级包文件...", "解压升级包成功.", "执行更新脚本...", batch, "ExitCode:0",
                "Successfully applied 1 migration to schema [dbo]", "执行命令成功.",
                "服务端或中间件更新完成", "运行Snap[" + callerArg() + "]..."}));
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("Sa@Zul2024!"), std::string::npos) << line;
}

TEST_F(ServerUpdateRun, AFailedMigrationLogsThreeLinesShowsTheMessageAndKeepsTheUpdaterOpen) {
    installFlyway("ERROR: Migration V1.1__init.txt failed", 1);
    updater->setAnswers({"ok"});
    updater->start({"1.2.3.4", QString::fromStdString(callerArg())});
    ASSERT_TRUE(updater->waitForLog("请检查脚本是否类似V1.1__sql.txt", 60s)) << updater->output();
    ASSERT_TRUE(waitUntil([&] { return !updater->shownDialogs().empty(); }, 5s));
    EXPECT_EQ(updater->shownDialogs(),
              "message\t斐络自动更新\t执行数据库升级失败, "
              "请处理问题后执行目录下[重新运行上次更新.cmd]来重新进行更新\n");
    // The box is answered; the subject: the window stays open.
    EXPECT_FALSE(updater->waitForExit(1500ms));
    updater->kill();
    EXPECT_TRUE(
        linesInOrder(log(), {"执行更新脚本...", "ExitCode:1",
                             "ERROR: Migration V1.1__init.txt failed", "执行数据库升级失败",
                             "请检查是否Flyway已正常下载安装", "请检查脚本是否类似V1.1__sql.txt"}));
    EXPECT_EQ(countLines(log(), "执行命令成功."), 0u);
    EXPECT_EQ(countLines(log(), "服务端或中间件更新完成"), 0u);
    EXPECT_EQ(updater->callerArguments(), "");
    // Unpacked files stay; the re-run script repeats the same start.
    EXPECT_TRUE(readFile(updater->dir() + "DataSnapServer.exe") == serverExe);
    EXPECT_EQ(readFile(updater->dir() + "重新运行上次更新.cmd"),
              "#!/bin/sh\n'./ZulUpdate' '1.2.3.4' '" + callerArg() + "'\n");
}

TEST_F(UpdateRun, AProgramRunningAFileOfThePackageIsEndedAndTheFileReplaced) {
    const std::string program = updater->dir() + "bin/client.exe";
    std::filesystem::create_directories(updater->dir() + "bin");
    std::filesystem::copy_file("/bin/sleep", program);
    QProcess client;
    client.start(QString::fromStdString(program), {"300"});
    ASSERT_TRUE(client.waitForStarted(5000));
    const std::string newProgram = patternBytes(40 * 1024, 41);
    Rar5Writer package;
    package.addDirectory("bin");
    package.addFile("bin/client.exe", newProgram);
    putArchive("1.2.3.4/client.rar", package);

    updater->start({"1.2.3.4", QString::fromStdString(callerArg())});
    ASSERT_TRUE(updater->waitForExit(60s)) << updater->output();
    EXPECT_TRUE(client.waitForFinished(5000));
    EXPECT_EQ(client.exitStatus(), QProcess::CrashExit);
    EXPECT_TRUE(readFile(program) == newProgram);
    EXPECT_TRUE(linesInOrder(
        log(), {"开始解压升级包文件...", "正在替换文件:" + program, "文件进程正在运行中:" + program,
                "结束文件进程:" + program + " 成功", "解压升级包成功."}));
    EXPECT_TRUE(updater->waitForCaller(10s));
}

// A package with damaged data fails the run and leaves the installed file as it was. With resume
// on, its completion mark and the package itself are removed, so the next run fetches the package
// again instead of unpacking the same bad bytes for ever.
TEST_F(UpdateRun, ADamagedPackageFailsTheRunAndIsFetchedAgainByTheNextRun) {
    Rar5Writer damaged;
    damaged.addFile("readme.txt", "a readme whose checksum does not match", /*wrongCrc=*/true);
    putArchive("1.2.3.4/client.rar", damaged);
    writeFile(updater->dir() + "readme.txt", "the installed readme");
    useOptions({{"IfResume", "1"}});

    updater->start({"1.2.3.4", QString::fromStdString(callerArg())});
    ASSERT_TRUE(updater->waitForLog("解压升级包失败,请重试...", 60s)) << updater->output();
    EXPECT_FALSE(updater->waitForExit(500ms)) << "a failed unpacking leaves the window open";
    updater->kill();
    EXPECT_EQ(readFile(updater->dir() + "readme.txt"), "the installed readme");
    EXPECT_EQ(updater->callerArguments(), "");
    EXPECT_TRUE(linesInOrder(log(), {"开始解压升级包文件...", "解压升级包失败,错误:损坏的数据",
                                     "解压升级包失败,请重试..."}));
    EXPECT_FALSE(std::filesystem::exists(updater->dir() + "Update/1.2.3.4client.rar"));
    EXPECT_FALSE(std::filesystem::exists(updater->dir() + "Update/1.2.3.4client.rar.down"));
    const auto requests = [this] {
        size_t count = 0;
        const std::string accessLog = nginx.accessLog();
        for (size_t at = 0;
             (at = accessLog.find("GET /update/1.2.3.4/client.rar ", at)) != std::string::npos;
             ++at) {
            ++count;
        }
        return count;
    };
    const size_t firstRunRequests = requests();

    Rar5Writer repaired;
    repaired.addFile("readme.txt", "the new readme");
    putArchive("1.2.3.4/client.rar", repaired);
    updater->start({"1.2.3.4", QString::fromStdString(callerArg())});
    ASSERT_TRUE(updater->waitForLog("解压升级包成功.", 60s)) << updater->output();
    updater->kill();
    EXPECT_EQ(readFile(updater->dir() + "readme.txt"), "the new readme");
    EXPECT_GT(requests(), firstRunRequests) << "the package was fetched again";
}

TEST_F(UpdateRun, WithResumeOnAPackageAlreadyCompleteIsUnpackedWithoutBeingFetchedAgain) {
    Rar5Writer package;
    package.addFile("a.txt", "first");
    putArchive("1.2.3.4/client.rar", package);
    useOptions({{"IfResume", "1"}});
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        writeFile(updater->dir() + "a.txt", "changed by hand");
        updater->start({"1.2.3.4", QString::fromStdString(callerArg())});
        ASSERT_TRUE(updater->waitForExit(60s)) << updater->output();
        EXPECT_EQ(readFile(updater->dir() + "a.txt"), "first");
    }
    const std::string access = nginx.accessLog();
    const size_t first = access.find("/update/1.2.3.4/client.rar");
    ASSERT_NE(first, std::string::npos);
    const std::string afterFirstRun = access.substr(access.rfind("zulupdateversion.txt"));
    EXPECT_EQ(afterFirstRun.find("client.rar"), std::string::npos) << access;
    EXPECT_EQ(countLines(log(), "断点续传, 已下载完成, 执行解包"), 1u);
    EXPECT_EQ(countLines(log(), "解压升级包成功."), 2u);
}

TEST_F(UpdateRun, AMissingPackageIsReportedAndTheUpdaterStaysOpen) {
    updater->start({"1.2.3.4", QString::fromStdString(callerArg())});
    const std::string url = httpServer() + "1.2.3.4/client.rar";
    ASSERT_TRUE(updater->waitForLog("服务器不存在文件:" + url, 30s)) << updater->output();
    ASSERT_TRUE(waitUntil([&] { return !updater->shownDialogs().empty(); }, 5s));
    EXPECT_EQ(updater->shownDialogs(), "message\t斐络自动更新\t服务器不存在文件:" + url +
                                           "\\r请检查是否正确设置版本和更新服务地址\n");
    EXPECT_FALSE(updater->waitForExit(1s)) << "the window stays open after the message";
    updater->kill();
    EXPECT_EQ(countLines(log(), "开始解压升级包文件..."), 0u);
    EXPECT_EQ(updater->callerArguments(), "");
}

TEST_F(UpdateRun, TheConfirmationAtTheEndDecidesWhetherTheCallerStarts) {
    Rar5Writer package;
    package.addFile("a.txt", "new");
    putArchive("1.2.3.4/client.rar", package);
    useOptions({{"NeedCommit", "1"}});
    for (const char* answer : {"no", "yes"}) {
        SCOPED_TRACE(answer);
        updater->setAnswers({answer});
        std::filesystem::remove(dir.file("answers.shown"));
        updater->start({"1.2.3.4", QString::fromStdString(callerArg())});
        const bool yes = std::string(answer) == "yes";
        if (yes) {
            ASSERT_TRUE(updater->waitForExit(60s)) << updater->output();
            EXPECT_TRUE(updater->waitForCaller(10s));
        } else {
            ASSERT_TRUE(updater->waitForLog("客户端更新结束...", 60s)) << updater->output();
            EXPECT_FALSE(updater->waitForExit(1500ms)) << "No leaves the updater open";
            updater->kill();
            EXPECT_EQ(updater->callerArguments(), "");
        }
        EXPECT_EQ(updater->shownDialogs(), "yesNo\t提示\t更新完成是否启动软件?\n");
        EXPECT_EQ(readFile(updater->dir() + "a.txt"), "new");
    }
}

TEST_F(UpdateRun, AnAutomaticSmallVersionOfADataSnapInstallationOnlyShowsItsNotice) {
    useOptions({{"UpdateType", "DataSnap"}});
    std::filesystem::create_directories(updater->flywayPath() + "flyway");
    writeFile(updater->flywayPath() + "flyway/flyway", "#!/bin/sh\n");
    updater->start({"1.2.3.4", QString::fromStdString(callerArg()), "7", "1"});
    ASSERT_TRUE(updater->waitForExit(60s)) << updater->output();
    EXPECT_EQ(updater->exitCode(), 0);
    EXPECT_EQ(updater->shownDialogs(),
              "questionOk\t提示\t小版本服务器端不更新, 请手动替换和执行脚本\\r\\n\\r\\n"
              "当更新程序稳定之后则可以启用, 确定退出\n");
    EXPECT_EQ(nginx.accessLog().find(".rar"), std::string::npos);
    EXPECT_EQ(updater->callerArguments(), "");
    EXPECT_FALSE(std::filesystem::exists(updater->dir() + "Version.ini"));
    EXPECT_EQ(countLines(log(), "----小版本升级----"), 0u);
}

TEST_F(ServerUpdateRun, NoToTheConfirmationAfterTheMigrationLeavesTheUpdaterOpen) {
    installFlyway("Successfully applied 1 migration", 0);
    useOptions({{"UpdateType", "MiddleWare"},
                {"DataSnapFileName", "DataSnapServer.exe"},
                {"NeedCommit", "1"},
                {"PartCount", "3"}});
    std::filesystem::copy_file(tree.updateDir() + "1.2.3.4/datasnap.rar",
                               tree.updateDir() + "1.2.3.4/middleware.rar");
    updater->setAnswers({"no"});
    updater->start({"1.2.3.4", QString::fromStdString(callerArg())});
    ASSERT_TRUE(updater->waitForLog("服务端或中间件更新完成", 60s)) << updater->output();
    EXPECT_FALSE(updater->waitForExit(1500ms)) << "No leaves the updater open";
    updater->kill();
    EXPECT_EQ(updater->shownDialogs(), "yesNo\t提示\t更新完成是否启动软件?\n");
    EXPECT_NE(toolRecord().find("migrate\n"), std::string::npos)
        << "the migration ran before the question";
    EXPECT_EQ(updater->callerArguments(), "");
    // After the answer the ended download is paused once more: one line per part.
    const std::vector<std::string> lines = log();
    const auto done = std::find(lines.begin(), lines.end(), "服务端或中间件更新完成");
    ASSERT_NE(done, lines.end());
    size_t partLines = 0;
    for (auto it = done; it != lines.end(); ++it)
        partLines += it->rfind("分块下载完成:", 0) == 0 ? 1 : 0;
    EXPECT_EQ(partLines, 3u);
}

// ---------------------------------------------------------------- a Chinese locale (code page 936)

TEST_F(UpdateRun, UnderTheChineseLocaleTheLogAndTheUnpackedNamesAreInCodePage936) {
    updater->useChineseGbkLocale();
    updater->writeOptions({{"HttpServer", httpServer()}});  // the updater adds the other defaults
    Rar5Writer package;
    package.addFile("说明/更新说明.txt", "版本 1.2.3.4");
    putArchive("1.2.3.4/client.rar", package);

    updater->start({"1.2.3.4", QString::fromStdString(callerArg())});
    ASSERT_TRUE(updater->waitForExit(60s)) << updater->output();
    EXPECT_EQ(updater->exitCode(), 0);
    const zul::CodePage cp936("CP936");
    const std::string unpacked = updater->dir() + cp936.encode(u"说明/更新说明.txt");
    ASSERT_TRUE(std::filesystem::exists(unpacked));
    EXPECT_EQ(readFile(unpacked), "版本 1.2.3.4");
    EXPECT_NE(readFile(updater->dir() + "ZulUpdate.Ini")
                  .find(cp936.encode(u"DataSnapFileName=斐络Snap服务器.exe\r\n")),
              std::string::npos);
    // The log file is named by the Chinese short date and written in code page 936.
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMd"));
    EXPECT_TRUE(std::filesystem::exists(updater->dir() + "Update/ZulUpdate" + today.toStdString() +
                                        ".Log"));
    EXPECT_TRUE(linesInOrder(
        log(),
        {"更新类型:[client]", "----主版本更新-----", "开始解压升级包文件...", "解压升级包成功.",
         "客户端更新结束...", "运行原始调用程序[" + callerArg() + "]..."}));
    EXPECT_TRUE(updater->waitForCaller(10s));
}

TEST_F(ServerUpdateRun, UnderTheChineseLocaleTheToolInItsFolderNamedInCodePage936Migrates) {
    updater->useChineseGbkLocale();
    installFlyway("Successfully applied 1 migration", 0);
    updater->start({"1.2.3.4", QString::fromStdString(callerArg())});
    ASSERT_TRUE(updater->waitForExit(60s)) << updater->output();
    EXPECT_EQ(updater->exitCode(), 0);
    EXPECT_NE(toolRecord().find("-locations=filesystem:" + updater->dir() + "sql\n"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(updater->flywayPath() + "RunSQL.bat"));
    EXPECT_TRUE(linesInOrder(log(), {"更新类型:[datasnap]", "解压升级包成功.", "执行更新脚本...",
                                     updater->dir() + "斐络更新/RunSQL.bat", "执行命令成功.",
                                     "服务端或中间件更新完成"}));
    EXPECT_TRUE(updater->waitForCaller(10s));
}

// The caller passes its arguments as text in its code page: a caller named in Chinese and a
// small version in Chinese arrive whole, so the run finds its package, records its small version
// and starts the caller again.
TEST_F(UpdateRun, UnderTheChineseLocaleArgumentsInCodePage936ArriveWhole) {
    updater->useChineseGbkLocale();
    const zul::CodePage cp936("CP936");
    const std::string callerName = cp936.encode(u"调用程序.sh");
    std::filesystem::copy_file(updater->caller(), updater->dir() + callerName);
    Rar5Writer package;
    package.addFile("small.txt", "small version 补丁7");
    putArchive("1.2.3.4.补丁7/client.rar", package);  // the server's names are UTF-8

    updater->startWithBytes({"1.2.3.4", "./" + callerName, cp936.encode(u"补丁7"), "1"});
    ASSERT_TRUE(updater->waitForExit(60s)) << updater->output();
    EXPECT_EQ(updater->exitCode(), 0);
    EXPECT_EQ(readFile(updater->dir() + "small.txt"), "small version 补丁7");
    EXPECT_EQ(readFile(updater->dir() + "Version.ini"),
              "[Ver]\r\nSystemSVersion=" + cp936.encode(u"补丁7") + "\r\n");
    ASSERT_TRUE(updater->waitForCaller(10s)) << updater->output();
    EXPECT_EQ(updater->callerArguments(), updater->dir() + "\n");
    EXPECT_TRUE(
        linesInOrder(log(), {"命令行参数[3]不为空, 进行小版本更新", "小版本更新类型1, 全店更新模式",
                             "下载升级包 [" + httpServer() + "1.2.3.4.补丁7/client.rar]",
                             "解压升级包成功.", "运行原始调用程序[./调用程序.sh]..."}));
}

// An installation folder with a Chinese name, under the Chinese locale: its name is in code page
// 936 like every other file name there.
TEST(ChineseInstallationFolder, IsUpdatedUnderTheChineseLocale) {
    TempDir dir;
    NginxServer nginx(dir.file("www"));
    nginx.start();
    UpdateTree tree(dir.file("www"));
    tree.setUpdaterVersion("2.0.0.0");
    Rar5Writer package;
    package.addFile("a.txt", "new");
    package.write(tree.put("1.2.3.4/client.rar", ""));
    InstalledUpdater updater(dir.dir(), zul::CodePage("CP936").encode(u"斐络软件"));
    updater.useChineseGbkLocale();
    updater.writeOptions({{"HttpServer", nginx.baseUrl() + "update/"}});

    updater.start(
        {"1.2.3.4", "./caller.sh"});  // arguments are UTF-8 text: the caller by its local name
    ASSERT_TRUE(updater.waitForExit(60s)) << updater.output();
    EXPECT_EQ(readFile(updater.dir() + "a.txt"), "new");
    EXPECT_TRUE(linesInOrder(updater.logTexts(), {"开始解压升级包文件...", "解压升级包成功."}));
    ASSERT_TRUE(updater.waitForCaller(10s));
    EXPECT_EQ(updater.callerArguments(), updater.dir() + "\n");
}
