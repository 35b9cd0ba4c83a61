// The installed ZulUpdate brings an installation up to date against a real nginx. Every case
// checks the files, the caller, the process's end and the log.
#include "update_run.h"

using namespace zul;
using namespace zul::test;
using namespace std::chrono_literals;

// ---------------------------------------------------------------- the updater itself

TEST_F(UpdateRun, ANewerUpdaterIsDownloadedAsZulUpdate1AndTheCallerStartedWithoutAPackage) {
    // The seed is pre-incremented inside the loop, so the first pass pads its updater with pattern
    // 8 and the second with pattern 9; the two served files therefore never share their padding
    // bytes.
    unsigned seed = 7;
    for (const auto& [served, stamped] :
         {std::pair{"2.0.0.1", ZUL_E2E_UPDATER_2001}, std::pair{"1.9.0.0", ZUL_E2E_UPDATER_1900}}) {
        SCOPED_TRACE(served);
        // Stamped with the version the server names; the rest differs from the last run's.
        const std::string bytes = readFile(stamped) + patternBytes(700 * 1024 + 3, ++seed);
        tree.setUpdaterVersion(served);
        tree.putUpdater(served, bytes);
        // The package is served only so that its absence from the access log can prove the run
        // never asked for it.
        tree.putPackage("1.2.3.4", "client.rar", "never fetched");
        // Removing the previous pass's caller record and Update folder keeps waitForCaller and
        // log() from matching anything the first pass left behind.
        std::filesystem::remove(dir.file("caller.args"));
        std::filesystem::remove_all(updater->dir() + "Update");  // this run's log only

        updater->start({"1.2.3.4", QString::fromStdString(updater->caller())});
        ASSERT_TRUE(updater->waitForExit(60s)) << updater->output();
        // Code 10 tells the calling program that the installation is not yet updated and that it
        // must install ZulUpdate1.exe itself.
        EXPECT_EQ(updater->exitCode(), 10) << "not updated yet: the caller installs the updater";
        ASSERT_TRUE(std::filesystem::exists(updater->dir() + "ZulUpdate1.exe"));
        EXPECT_TRUE(readFile(updater->dir() + "ZulUpdate1.exe") == bytes);
        ASSERT_TRUE(updater->waitForCaller(10s));
        EXPECT_EQ(updater->callerArguments(), updater->dir() + "\n");
        EXPECT_TRUE(
            requested(nginx.accessLog(), "/update/zulupdate/" + std::string(served) + ".exe"));
        EXPECT_FALSE(requested(nginx.accessLog(), "/update/1.2.3.4/client.rar"));
        // The caller is started after the new updater is saved and before the updater ends; the
        // count on the next line confirms that no unpacking happened in between.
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
    // The large body over the slow path keeps the download running long enough for the kill to
    // land while the file is still partial.
    tree.putUpdater("2.0.0.1", patternBytes(8 * 1024 * 1024, 3));  // 6 s at 5 x 256 KiB/s
    useOptions({}, nginx.baseUrl() + "slow/update/");
    updater->start({"1.2.3.4", QString::fromStdString(updater->caller())});
    // Waiting for the log line and then for the .download file means the kill happens after bytes
    // have started arriving, not before the download began.
    ASSERT_TRUE(updater->waitForLog("开始下载升级程序自身...", 60s)) << updater->output();
    const std::string partial = updater->dir() + "ZulUpdate1.exe.download";
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(partial); }, 30s));
    // A hard kill gives the updater no chance to clean up, so whatever name the partial file
    // carries is the one the calling program would find.
    updater->kill();
    EXPECT_FALSE(std::filesystem::exists(updater->dir() + "ZulUpdate1.exe"));
    EXPECT_TRUE(std::filesystem::exists(partial)) << "the part fetched stays under its own name";
    // An empty result shows the caller was never started, since the run ended before the
    // self-update finished.
    EXPECT_EQ(updater->callerArguments(), "");
}

TEST_F(UpdateRun, AVersionTextThatIsNoVersionEndsTheRunAndTheUpdaterStaysOpen) {
    // The version text comes after the revocations (404 here) and, without the gate, right
    // after them.
    useOptions({{"IgnoreRollout", "1"}});
    const struct {
        const char* name;
        std::string text;
    } cases[] = {{"three fields", "2.0.0"},
                 {"words", "<html>not found</html>"},
                 {"empty", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tree.setUpdaterVersion(c.text);
        std::filesystem::remove_all(updater->dir() + "Update");
        updater->start({"1.2.3.4", QString::fromStdString(updater->caller())});
        // Each case (three fields, words, empty) must produce the same log line, so the updater
        // rejects anything that is not four decimal fields, including an empty body.
        ASSERT_TRUE(updater->waitForLog("取更新版本号异常,请检查网络状态...", 30s))
            << updater->output();
        // The subject: the window stays open, so the process must not end meanwhile.
        EXPECT_FALSE(updater->waitForExit(500ms)) << "a failed check leaves the window open";
        // The process is still running on purpose, so each pass must kill it before the next
        // start.
        updater->kill();
        EXPECT_FALSE(std::filesystem::exists(updater->dir() + "ZulUpdate1.exe"));
        EXPECT_EQ(updater->callerArguments(), "");
        EXPECT_TRUE(
            linesInOrder(log(), {"准备更新升级程序...", "取更新版本号异常,请检查网络状态..."}));
        EXPECT_EQ(countLines(log(), "----主版本更新-----"), 0u);
    }
    // The access log builds up over all three passes, so this one check covers every one of them.
    EXPECT_FALSE(archiveRequested(nginx.accessLog())) << nginx.accessLog();

    // A server that is gone fails the first request, the target's revocation: the run stops
    // there, before the version text.
    std::filesystem::remove_all(updater->dir() + "Update");
    // The URL is built while nginx is still up; after stop() its base address still forms the
    // expected error text.
    const std::string revocation = nginx.baseUrl() + "update/1.2.3.4/client.rar.revoked";
    nginx.stop();
    updater->start({"1.2.3.4", QString::fromStdString(updater->caller())});
    // The error names the revocation URL, which shows that this is the first request the run
    // makes.
    ASSERT_TRUE(updater->waitForLog("[错误]无法取得撤销记录(无答复), 不下载升级包:" + revocation, 60s))
        << updater->output();
    EXPECT_FALSE(updater->waitForExit(500ms)) << "a failed run leaves the window open";
    updater->kill();
    // The version check never started, because the run stopped at the revocation request.
    EXPECT_EQ(countLines(log(), "准备更新升级程序..."), 0u);
}

// ---------------------------------------------------------------- the archive library

TEST_F(UpdateRun, AMissingOrForeignArchiveLibraryEndsTheRunBeforeAnyRequest) {
    const struct {
        const char* name;
        // With no library named, the case only removes UnRAR.dll and copies nothing in its place.
        const char* library;  // copied in as UnRAR.dll; null: none
        const char* line;
    } cases[] = {
        {"missing", nullptr, "[错误]解压包【UnRAR.dll】不存在,请检查..."},
        {"5.40.4.2035", ZUL_E2E_UNRAR_2035,
         "[错误]解压包【UnRAR.dll】版本不正确,请核对版本号为5.40.4.2034的文件."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // copy_file fails when the target already exists, so the old library is removed first in
        // every case.
        std::filesystem::remove(lib());
        if (c.library) std::filesystem::copy_file(c.library, lib());
        std::filesystem::remove_all(updater->dir() + "Update");
        updater->start({"1.2.3.4", QString::fromStdString(updater->caller())});
        ASSERT_TRUE(updater->waitForLog(c.line, 30s)) << updater->output();
        EXPECT_FALSE(updater->waitForExit(500ms)) << "the window stays open";
        updater->kill();
        // The library check follows the automatic start but comes before the version check, which
        // the count on the next line confirms never began.
        EXPECT_TRUE(linesInOrder(log(), {"自动开始主版本更新", c.line}));
        EXPECT_EQ(countLines(log(), "准备更新升级程序..."), 0u);
    }
    // Nothing in either case reached the server, so both library checks run before any request.
    EXPECT_EQ(nginx.accessLog(), "");
}

// ---------------------------------------------------------------- the migration tool

TEST_F(UpdateRun, AServerInstallationWithoutTheMigrationToolStopsBeforeTheDownload) {
    // Each of the three server-side types needs the migration tool, and none is installed here.
    for (const char* type : {"DataSnap", "MiddleWare", "Other"}) {
        SCOPED_TRACE(type);
        useOptions({{"UpdateType", type}});
        std::filesystem::remove_all(updater->dir() + "Update");
        updater->start({"1.2.3.4", QString::fromStdString(updater->caller())});
        ASSERT_TRUE(updater->waitForLog("Flyway不存在,请安装...", 30s)) << updater->output();
        EXPECT_FALSE(updater->waitForExit(300ms)) << "the window stays open";
        updater->kill();
        std::string lower = type;
        // The log writes the type in lower case, so the expected line is built from a lowered
        // copy, for example DataSnap gives [datasnap].
        for (char& ch : lower) ch = static_cast<char>(std::tolower(ch));
        // The tool is looked for only after the updater check, and the path it expected is logged
        // after the error.
        EXPECT_TRUE(linesInOrder(log(), {"更新类型:[" + lower + "]", "版本为最新,不需要更新...",
                                         "Flyway不存在,请安装...", updater->flywayPath()}));
    }
    EXPECT_FALSE(archiveRequested(nginx.accessLog())) << nginx.accessLog();
}

// ---------------------------------------------------------------- interrupted download

TEST_F(UpdateRun, AnUpdaterKilledInTheMiddleOfADownloadResumesItToAWholePackage) {
    // 6*1024*1024+5 bytes over three parts, through the slow path, gives the test time to kill the
    // run while every part is still receiving data.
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
    // The partial file exists but is shorter than the served package, which is the case a resumed
    // run must not unpack as it stands.
    EXPECT_LT(std::filesystem::file_size(local), package.size());
    // The checkpoints of the running download let the next run resume instead of starting over.
    EXPECT_TRUE(std::filesystem::exists(local + ".down"));

    // The second run uses the same options, so it resumes from the .down file through the same
    // slow path.
    updater->start({"1.2.3.4", QString::fromStdString(updater->caller())});
    ASSERT_TRUE(updater->waitForExit(60s)) << updater->output();
    EXPECT_EQ(updater->exitCode(), 0);
    EXPECT_TRUE(readFile(local) == package);
    EXPECT_TRUE(readFile(updater->dir() + "big.dat") == data);
    ASSERT_TRUE(updater->waitForCaller(10s));
    // The resume line appears once for each run, which proves the second run resumed rather than
    // starting without resume.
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
    // The old readme is longer than the new one, so an in-place overwrite that did not truncate
    // would leave trailing old bytes and fail the exact comparison.
    writeFile(updater->dir() + "readme.txt", "the old readme, longer than the new one\n");
    // A file that is not in the package must survive the update untouched.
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
    // Only small-version runs write Version.ini, so a main-version run must leave none behind.
    EXPECT_FALSE(std::filesystem::exists(updater->dir() + "Version.ini"));
    EXPECT_EQ(updater->shownDialogs(), "");
    const std::string url = httpServer() + "1.2.3.4/client.rar";
    // This is the full order of a main-version client run, from reading the command line to
    // starting the caller.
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
        // Clearing Version.ini first means the exact comparison below sees only this pass's
        // record.
        std::filesystem::remove(updater->dir() + "Version.ini");
        std::filesystem::remove_all(updater->dir() + "Update");
        std::filesystem::remove(dir.file("caller.args"));
        Rar5Writer package;
        package.addFile("small.txt", std::string("small version 7 of type ") + c.type);
        putArchive("1.2.3.4.7/client.rar", package);

        // The third and fourth arguments, small version 7 and its type, switch the run to a
        // small-version update.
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
    // Neither pass asked for the main-version folder.
    EXPECT_EQ(nginx.accessLog().find("/update/1.2.3.4/"), std::string::npos);
}

// ---------------------------------------------------------------- outcomes of a run

TEST_F(UpdateRun, AProgramRunningAFileOfThePackageIsEndedAndTheFileReplaced) {
    const std::string program = updater->dir() + "bin/client.exe";
    std::filesystem::create_directories(updater->dir() + "bin");
    // A copy of sleep running under the package's file name holds that file open as a live
    // process.
    std::filesystem::copy_file("/bin/sleep", program);
    QProcess client;
    // 300 seconds outlasts the whole run, so only the updater can end the client early.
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
    // CrashExit means the client was ended by a signal, which is how the updater ended it.
    EXPECT_EQ(client.exitStatus(), QProcess::CrashExit);
    EXPECT_TRUE(readFile(program) == newProgram);
    // The running process is found and ended between the start of the replacement and the success
    // of the unpacking.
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
    // The file's stored checksum does not match its data, so unpacking fails on damaged data.
    damaged.addFile("readme.txt", "a readme whose checksum does not match", /*wrongCrc=*/true);
    putArchive("1.2.3.4/client.rar", damaged);
    writeFile(updater->dir() + "readme.txt", "the installed readme");
    // Resume is on so that a completion mark exists and must be removed together with the package.
    useOptions({{"IfResume", "1"}});

    updater->start({"1.2.3.4", QString::fromStdString(callerArg())});
    ASSERT_TRUE(updater->waitForLog("解压升级包失败,请重试...", 60s)) << updater->output();
    EXPECT_FALSE(updater->waitForExit(500ms)) << "a failed unpacking leaves the window open";
    updater->kill();
    EXPECT_EQ(readFile(updater->dir() + "readme.txt"), "the installed readme");
    EXPECT_EQ(updater->callerArguments(), "");
    EXPECT_TRUE(linesInOrder(log(), {"开始解压升级包文件...", "解压升级包失败,错误:损坏的数据",
                                     "解压升级包失败,请重试..."}));
    // Neither the package nor its .down state file is left, so the next run cannot reuse the bad
    // bytes.
    EXPECT_FALSE(std::filesystem::exists(updater->dir() + "Update/1.2.3.4client.rar"));
    EXPECT_FALSE(std::filesystem::exists(updater->dir() + "Update/1.2.3.4client.rar.down"));
    // The lambda counts GET lines for the package in the access log; moving one character past
    // each match keeps it from finding the same line twice.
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
    // The back-off after the failed run has passed (it is not the subject here).
    std::filesystem::remove(updater->dir() + "Update/ZulUpdate.status");
    updater->start({"1.2.3.4", QString::fromStdString(callerArg())});
    ASSERT_TRUE(updater->waitForLog("解压升级包成功.", 60s)) << updater->output();
    // The process is killed once unpacking has succeeded, because this test only checks the
    // installed file and the new request.
    updater->kill();
    EXPECT_EQ(readFile(updater->dir() + "readme.txt"), "the new readme");
    EXPECT_GT(requests(), firstRunRequests) << "the package was fetched again";
}

TEST_F(UpdateRun, WithResumeOnAPackageAlreadyCompleteIsUnpackedWithoutBeingFetchedAgain) {
    Rar5Writer package;
    package.addFile("a.txt", "first");
    putArchive("1.2.3.4/client.rar", package);
    useOptions({{"IfResume", "1"}});
    // Both runs install the package again over a hand-made change; the second should take the
    // package it already holds.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        writeFile(updater->dir() + "a.txt", "changed by hand");
        updater->start({"1.2.3.4", QString::fromStdString(callerArg())});
        ASSERT_TRUE(updater->waitForExit(60s)) << updater->output();
        EXPECT_EQ(readFile(updater->dir() + "a.txt"), "first");
    }
    const std::string access = nginx.accessLog();
    ASSERT_TRUE(requested(access, "/update/1.2.3.4/client.rar")) << access;
    // The last request for the version text belongs to the second run, so the text from there on
    // holds only that run's requests.
    const std::string afterFirstRun = access.substr(access.rfind("zulupdateversion.txt"));
    EXPECT_FALSE(archiveRequested(afterFirstRun)) << access;
    // Only the second run found the package complete, while both runs unpacked it, as the next
    // line confirms.
    EXPECT_EQ(countLines(log(), "断点续传, 已下载完成, 执行解包"), 1u);
    EXPECT_EQ(countLines(log(), "解压升级包成功."), 2u);
}

TEST_F(UpdateRun, AMissingPackageIsReportedAndTheUpdaterStaysOpen) {
    updater->start({"1.2.3.4", QString::fromStdString(callerArg())});
    const std::string url = httpServer() + "1.2.3.4/client.rar";
    ASSERT_TRUE(updater->waitForLog("服务器不存在文件:" + url, 30s)) << updater->output();
    // The dialog is recorded after the log line, so the test waits for it rather than reading at
    // once.
    ASSERT_TRUE(waitUntil([&] { return !updater->shownDialogs().empty(); }, 5s));
    EXPECT_EQ(updater->shownDialogs(), "message\t斐络自动更新\t服务器不存在文件:" + url +
                                           "\\r请检查是否正确设置版本和更新服务地址\n");
    EXPECT_FALSE(updater->waitForExit(1s)) << "the window stays open after the message";
    updater->kill();
    EXPECT_EQ(countLines(log(), "开始解压升级包文件..."), 0u);
    // The caller is not started while the message leaves the updater open.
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
        // Removing the record of shown dialogs makes the exact comparison below see only this
        // pass's box.
        std::filesystem::remove(dir.file("answers.shown"));
        updater->start({"1.2.3.4", QString::fromStdString(callerArg())});
        const bool yes = std::string(answer) == "yes";
        if (yes) {
            ASSERT_TRUE(updater->waitForExit(60s)) << updater->output();
            EXPECT_TRUE(updater->waitForCaller(10s));
        } else {
            ASSERT_TRUE(updater->waitForLog("客户端更新结束...", 60s)) << updater->output();
            // Answering No leaves the process running, so it is killed and the caller must not
            // have started.
            EXPECT_FALSE(updater->waitForExit(1500ms)) << "No leaves the updater open";
            updater->kill();
            EXPECT_EQ(updater->callerArguments(), "");
        }
        EXPECT_EQ(updater->shownDialogs(), "yesNo\t提示\t更新完成是否启动软件?\n");
        // The file is installed in both passes, because the question comes after the update is
        // done.
        EXPECT_EQ(readFile(updater->dir() + "a.txt"), "new");
    }
}

TEST_F(UpdateRun, AnAutomaticSmallVersionOfADataSnapInstallationOnlyShowsItsNotice) {
    useOptions({{"UpdateType", "DataSnap"}});
    // A flyway script under the expected path lets the migration-tool check pass, unlike in the
    // test without it.
    std::filesystem::create_directories(updater->flywayPath() + "flyway");
    writeFile(updater->flywayPath() + "flyway/flyway", "#!/bin/sh\n");
    // Small version 7 of type 1 on a DataSnap installation only shows a notice and ends with code
    // 0.
    updater->start({"1.2.3.4", QString::fromStdString(callerArg()), "7", "1"});
    ASSERT_TRUE(updater->waitForExit(60s)) << updater->output();
    EXPECT_EQ(updater->exitCode(), 0);
    EXPECT_EQ(updater->shownDialogs(),
              "questionOk\t提示\t小版本服务器端不更新, 请手动替换和执行脚本\\r\\n\\r\\n"
              "当更新程序稳定之后则可以启用, 确定退出\n");
    // No package is fetched, no caller is started and no small-version record is written for this
    // type.
    EXPECT_FALSE(archiveRequested(nginx.accessLog())) << nginx.accessLog();
    EXPECT_EQ(updater->callerArguments(), "");
    EXPECT_FALSE(std::filesystem::exists(updater->dir() + "Version.ini"));
    EXPECT_EQ(countLines(log(), "----小版本升级----"), 0u);
}
