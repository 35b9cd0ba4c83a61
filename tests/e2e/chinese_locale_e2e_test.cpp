// Runs under the Chinese locale (code page 936): the log, the unpacked names, the arguments and
// an installation folder with a Chinese name.
#include "update_run.h"

using namespace zul;
using namespace zul::test;
using namespace std::chrono_literals;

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
    tree.setUpdaterVersion(ZUL_UPDATER_VERSION);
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
