// Server installations: the application server's executable replaced while it runs, the
// database migrated with the tool, and the confirmation at the end.
#include "update_run.h"

using namespace zul;
using namespace zul::test;
using namespace std::chrono_literals;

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

// A rollback of a server installation puts its executable back under the configured name and
// removes the package's files, and says that the database stays migrated.
TEST_F(ServerUpdateRun, ARollbackRestoresTheServerExecutableAndLeavesTheDatabase) {
    installFlyway("Successfully applied 1 migration to schema [dbo]", 0);
    updater->start({"1.2.3.4", QString::fromStdString(callerArg())});
    ASSERT_TRUE(updater->waitForExit(60s)) << updater->output();
    ASSERT_EQ(updater->exitCode(), 0);
    ASSERT_TRUE(readFile(updater->dir() + "DataSnapServer.exe") == serverExe);

    updater->start({"--rollback"});
    ASSERT_TRUE(updater->waitForExit(60s)) << updater->output();
    EXPECT_EQ(updater->exitCode(), 12);
    EXPECT_TRUE(readFile(updater->dir() + "DataSnapServer.exe") == readFile("/bin/sleep"));
    EXPECT_FALSE(std::filesystem::exists(updater->dir() + "sql/V1.1__init.txt"));
    EXPECT_FALSE(std::filesystem::exists(updater->dir() + "ZulUpdate.installed"));
    EXPECT_TRUE(linesInOrder(log(), {"[信息]手动回滚上次更新",
                                     "[警告]回滚不撤销数据库迁移: 数据库仍是版本[1.2.3.4]的结构, "
                                     "如需还原请手动处理"}));
}
