// The window of an automatic run that failed with nobody there: it shows the reason and counts the
// grace period down in its status bar, then starts the caller again and ends. A key pressed in the
// window, or a grace period of 0, leaves it open for the operator as a failed run always was.
#include <QTest>
#include <cstdlib>
#include <filesystem>

#include "fault_http_server.h"
#include "nginx_server.h"
#include "rar5_writer.h"
#include "update_tree.h"
#include "window_fixture.h"

using namespace zul;
using namespace zul::test;

namespace {

constexpr int kWaitMs = 10000;
const QString kNoLibrary = QStringLiteral("[错误]解压包【UnRAR.dll】不存在,请检查...");

}  // namespace

TEST_F(WindowTest, AFailedAutomaticRunCountsDownAndEndsUnlessSomebodyIsThere) {
    const struct {
        const char* name;
        const char* grace;
        bool keyPressed;
        bool ends;
    } cases[] = {{"nobody there", "1", false, true},
                 {"a key pressed during the count", "2", true, false},
                 {"grace period 0", "0", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(updaterDir() + "Update");
        writeFile(iniPath(), std::string("[Option]\r\nUnattendedGraceSeconds=") + c.grace + "\r\n");
        terminations = 0;
        started.clear();
        auto window = start({"1.2.3.4", "app.exe"});  // no UnRAR.dll: the run fails at once
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return memoTexts(*window).contains(kNoLibrary); }, kWaitMs));
        if (c.grace != std::string("0")) {
            EXPECT_EQ(window->sbStatus->panelText(6), QStringLiteral("原因:") + kNoLibrary);
            EXPECT_TRUE(window->sbStatus->panelText(0).endsWith(QStringLiteral("秒后自动结束")))
                << window->sbStatus->panelText(0).toStdString();
        }
        if (c.keyPressed) QTest::keyClick(window.get(), Qt::Key_Space);
        // Past the grace period, or long enough to see that nothing ends.
        const int waitMs = c.ends ? 3000 : std::atoi(c.grace) * 1000 + 500;
        const bool ended = QTest::qWaitFor([&] { return terminations > 0; }, waitMs);
        EXPECT_EQ(ended, c.ends);
        EXPECT_EQ(window->exitCode(), 6);
        EXPECT_NE(readFile(updaterDir() + "Update/ZulUpdate.status").find("Result=local files"),
                  std::string::npos);
        if (c.ends) {
            ASSERT_EQ(started.size(), 1u);
            EXPECT_EQ(started[0], std::make_pair(std::string("app.exe"), updaterDir()));
        } else {
            EXPECT_TRUE(started.empty());
            EXPECT_TRUE(window->btnUpdate->isEnabled()) << "the operator can try again";
        }
        if (c.keyPressed) {
            EXPECT_EQ(window->sbStatus->panelText(0), QStringLiteral("状态:") + kNoLibrary);
        }
    }
}

// An error that ends the start-up (here the re-run script's folder is gone) leaves an automatic
// start idle behind its error box: it ends all the same, as a failure of the local files.
TEST_F(WindowTest, AnErrorBoxAtTheStartOfAnAutomaticRunEndsItToo) {
    writeFile(iniPath(), "[Option]\r\nUnattendedGraceSeconds=1\r\n");
    std::filesystem::remove_all(cwd());
    auto window = start({"1.2.3.4", "app.exe"});
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, "error");
    EXPECT_FALSE(window->tmrAutoRun->isActive()) << "the run was never armed";
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminations > 0; }, 3000));
    EXPECT_EQ(window->exitCode(), 6);
    ASSERT_EQ(started.size(), 1u);
    const std::string record = readFile(updaterDir() + "Update/ZulUpdate.status");
    EXPECT_NE(record.find("Result=local files"), std::string::npos) << record;
}

// The operator stops the count of a failed automatic run, mends what failed and finishes the
// update with the button: the record and the exit code say it was updated.
TEST_F(WindowTest, AFailedAutomaticRunFinishedByHandEndsAsUpdated) {
    TempDir site;
    UpdateTree tree(site.file("www"));
    tree.setUpdaterVersion(ZUL_UPDATER_VERSION);
    Rar5Writer package;
    package.addFile("readme.txt", "the new readme");
    std::filesystem::create_directories(tree.updateDir() + "1.2.3.4");
    package.write(tree.updateDir() + "1.2.3.4/client.rar");
    NginxServer nginx(site.file("www"));
    nginx.start();
    writeFile(iniPath(), "[Option]\r\nHttpServer=" + nginx.baseUrl() +
                             "update/\r\nUpdateType=Client\r\nNeedCommit=0\r\n"
                             "UnattendedGraceSeconds=30\r\n");
    auto window = start({"1.2.3.4", "app.exe"});  // no UnRAR.dll: the run fails at once
    ASSERT_TRUE(QTest::qWaitFor([&] { return memoTexts(*window).contains(kNoLibrary); }, kWaitMs));
    QTest::keyClick(window.get(), Qt::Key_Space);
    EXPECT_EQ(window->exitCode(), 6);
    const std::string status = updaterDir() + "Update/ZulUpdate.status";
    EXPECT_NE(readFile(status).find("Result=local files"), std::string::npos);

    std::filesystem::copy_file(std::string(ZUL_BUILD_DIR) + "/unrar/UnRAR.dll",
                               updaterDir() + "UnRAR.dll");
    ASSERT_TRUE(window->btnUpdate->isEnabled());
    QTest::mouseClick(window->btnUpdate, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminations > 0; }, kWaitMs))
        << memoTexts(*window).join('\n').toStdString();
    EXPECT_EQ(readFile(updaterDir() + "readme.txt"), "the new readme");
    EXPECT_EQ(window->exitCode(), 0);
    const std::string record = readFile(status);
    EXPECT_NE(record.find("Result=updated\r\nExitCode=0\r\n"), std::string::npos) << record;
    EXPECT_NE(record.find("FailuresInRow=0"), std::string::npos) << record;
}

// A log file that cannot be opened and an Update folder that takes no status record do not stop
// an automatic run: it ends after the grace period with the caller started, and its record goes
// to the private folder, naming the installation. The next run reads it there (its back-off
// holds), and once Update/ takes the record again the one outside goes.
TEST_F(WindowTest, AnUnwritableLogAndRecordStillEndTheRunAndTheRecordIsKeptAside) {
    writeFile(iniPath(), "[Option]\r\nUnattendedGraceSeconds=1\r\n");
    const UpdateLog log(updaterDir(), CodePage("CP936"), chineseRegionalSettings());
    std::filesystem::create_directories(log.todaysFile());  // a folder where the log goes
    const std::string record = updaterDir() + "Update/ZulUpdate.status";
    std::filesystem::create_directories(record);
    const std::string aside = dir.file("private") + "/ZulUpdate.status";
    {
        auto window = start({"1.2.3.4", "app.exe"});  // no UnRAR.dll: the run fails at once
        ASSERT_TRUE(QTest::qWaitFor([&] { return terminations > 0; }, kWaitMs));
        EXPECT_TRUE(boxes.shown.empty()) << "no error box waits for anybody";
        EXPECT_EQ(window->exitCode(), 6);
        ASSERT_EQ(started.size(), 1u);
        EXPECT_TRUE(memoTexts(*window).contains(kNoLibrary));
    }
    ASSERT_TRUE(std::filesystem::exists(aside));
    const std::string kept = readFile(aside);
    EXPECT_NE(kept.find("Result=local files\r\nExitCode=6\r\n"), std::string::npos) << kept;
    EXPECT_NE(kept.find("Installation=" + updaterDir() + "\r\n"), std::string::npos) << kept;

    std::filesystem::remove(record);
    std::filesystem::remove(log.todaysFile());
    terminations = 0;
    started.clear();
    auto window = start({"1.2.3.4", "app.exe"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminations > 0; }, kWaitMs));
    EXPECT_EQ(window->exitCode(), 8) << "the failure recorded aside defers the next run";
    EXPECT_NE(readFile(record).find("Result=deferred"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(aside));
}

// The first requests of an automatic run (the revocations, the target's rollout record, then the
// version text) give up within their bound, however patient the requests are otherwise, and the
// run ends as a network failure.
TEST_F(WindowTest, TheVersionRequestOfAnAutomaticRunEndsWithinItsBound) {
    std::filesystem::copy_file(std::string(ZUL_BUILD_DIR) + "/unrar/UnRAR.dll",
                               updaterDir() + "UnRAR.dll");
    const struct {
        const char* silent;   // the requests never answered ("" for all of them)
        const char* missing;  // the requests answered 404
        const char* options;
        const char16_t* line;
    } cases[] = {
        {"", "", "", u"[错误]撤销记录请求超过1秒未完成, 已放弃"},
        {".rollout", ".revoked", "", u"[错误]分阶段发布记录请求超过1秒未完成, 已放弃"},
        {"zulupdateversion.txt", ".revoked", "IgnoreRollout=1\r\n",
         u"[错误]版本请求超过1秒未完成, 已放弃"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.silent);
        test::FaultPlan plan;
        plan.neverAnswer = !*c.silent;
        plan.silentPathSuffix = c.silent;
        plan.missingPathSuffix = c.missing;
        test::FaultHttpServer server("", plan);
        const std::string base = server.url().substr(0, server.url().rfind('/') + 1);
        std::filesystem::remove(updaterDir() + "Update/ZulUpdate.status");  // no back-off
        terminations = 0;
        started.clear();
        writeFile(iniPath(), "[Option]\r\nHttpServer=" + base + "\r\nUnattendedGraceSeconds=1\r\n" +
                                 c.options);
        AppContext context = this->context({"1.2.3.4", "app.exe"});
        context.textRequest.patience = std::chrono::minutes(10);
        context.unattendedTextLimit = std::chrono::seconds(1);
        TfrmMain window(context);
        ASSERT_TRUE(QTest::qWaitFor([&] { return terminations > 0; }, kWaitMs))
            << memoTexts(window).join('\n').toStdString();
        EXPECT_TRUE(memoTexts(window).contains(QString::fromStdU16String(c.line)))
            << memoTexts(window).join('\n').toStdString();
        EXPECT_EQ(window.exitCode(), 4);
        EXPECT_EQ(started.size(), 1u);
    }
}
