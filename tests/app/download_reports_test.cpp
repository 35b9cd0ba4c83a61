// The window's handling of the downloader's final reports, the stop button and background
// errors, against real transfers.
#include <QTimer>

#include "download_window_fixture.h"
#include "ed25519.h"
#include "fault_http_server.h"
#include "multi_progress_bar.h"
#include "multipart_http_downloader.h"

using namespace zul;
using namespace zul::test;

namespace {

const QString kPaused = QStringLiteral("分块下载完成:Transfert paused");
const QString kStop = QStringLiteral("终止下载...");
const QString kCleaning = QStringLiteral("正在清理下载文件...");
const QString kAborted = QStringLiteral("下载失败,错误码:503");

}  // namespace

using DownloadReportTest = DownloadWindowTest;

// Downloads that end with the first request: one line each, a message box only for a file the
// server does not have, no follow-up, no state file, the stop button hidden again.
TEST_F(DownloadReportTest, FirstRequestEndings) {
    const QString missing = serverUrl("missing/datasnap.rar");
    const QString refused =
        QStringLiteral("http://127.0.0.1:%1/datasnap.rar").arg(freeLoopbackPort());
    const struct {
        QString url;
        QString line;
        bool box;
    } cases[] = {
        {missing, QStringLiteral("服务器不存在文件:") + missing, true},
        {refused, QStringLiteral("下载失败,错误码:10061"), false},
    };
    // A refused connection is tried again until the no-progress limit, and says so first.
    const QStringList refusedLines = {
        QStringLiteral("[信息]服务器忙或连接失败(10061 Download failed), 稍后自动重试..."),
        QStringLiteral("[错误]下载长时间没有进展, 结束下载, 最后错误:10061 Download failed"),
        QStringLiteral("下载失败,错误码:10061")};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        boxes.shown.clear();
        auto window = openWindow(true);
        bool alreadyDone = false;
        ASSERT_TRUE(startPackage(*window, c.url, alreadyDone));
        const qsizetype first = memoTexts(*window).size();
        EXPECT_FALSE(window->btnStopDownload->isHidden());
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->btnStopDownload->isHidden(); }, kWaitMs));
        QTest::qWait(200);  // the subject: nothing else follows
        EXPECT_EQ(linesFrom(*window, first), c.box ? QStringList(c.line) : refusedLines);
        if (c.box) {
            ASSERT_EQ(boxes.shown.size(), 1u);
            EXPECT_EQ(boxes.shown[0].kind, "message");
            EXPECT_EQ(boxes.shown[0].caption, u"斐络自动更新");
            EXPECT_EQ(QString::fromStdU16String(boxes.shown[0].text),
                      QStringLiteral("服务器不存在文件:") + c.url +
                          QStringLiteral("\r请检查是否正确设置版本和更新服务地址"));
        } else {
            EXPECT_TRUE(boxes.shown.empty());
        }
        EXPECT_FALSE(std::filesystem::exists(packageState()));
        EXPECT_EQ(window->downloader->FileStream, nullptr);
    }
}

// Stopped while the first request waits for its answer: the stop is the only line, and there
// is nothing to write into a state file.
TEST_F(DownloadReportTest, StopDuringTheFirstRequest) {
    FaultPlan plan;
    plan.firstReplyDelayMs = 3000;
    FaultHttpServer server(body, plan);
    auto window = openWindow(true);
    bool alreadyDone = false;
    ASSERT_TRUE(window->CreateDownloadTask(QString::fromStdString(server.url()), QString(),
                                           QString(), alreadyDone));
    const qsizetype first = memoTexts(*window).size();
    window->btnUpdate->setEnabled(false);
    window->btnStopDownload->click();
    EXPECT_TRUE(window->btnUpdate->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->btnStopDownload->isHidden(); }, kWaitMs));
    QTest::qWait(200);  // the subject: nothing else follows
    EXPECT_EQ(linesFrom(*window, first), QStringList(kStop));
    EXPECT_FALSE(std::filesystem::exists(updateFolder() + "file.bin.down"));
    EXPECT_EQ(window->downloader->FileStream, nullptr);
}

// Stopped while the parts run: one report, a state file with what the parts hold; pressing
// "更 新" again (a new task) resumes from there and completes the file.
TEST_F(DownloadReportTest, StopWhilePartsRunThenResume) {
    auto window = openWindow(true);
    bool alreadyDone = false;
    ASSERT_TRUE(startPackage(*window, slowPackageUrl(), alreadyDone));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window->pbDownBar->segments().size() == 5; }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->downloader->TotalCount() > 0; }, kWaitMs));
    const qsizetype first = memoTexts(*window).size();
    window->btnUpdate->setEnabled(false);
    window->btnStopDownload->click();
    EXPECT_EQ(linesFrom(*window, first), QStringList(kStop));
    EXPECT_TRUE(window->btnUpdate->isEnabled());
    ASSERT_TRUE(waitForLine(*window, kPaused));
    QTest::qWait(300);  // the subject: nothing else follows
    EXPECT_EQ(linesFrom(*window, first), QStringList({kStop, kPaused}));
    EXPECT_TRUE(window->btnStopDownload->isHidden());
    EXPECT_EQ(window->downloader->FileStream, nullptr);

    ProfileFile state = profile(packageState());
    EXPECT_FALSE(state.sectionExists(u"Complete"));
    EXPECT_EQ(state.readString(u"GLOBAL", u"Url", u""), slowPackageUrl().toStdU16String());
    EXPECT_EQ(state.readInteger(u"GLOBAL", u"PartCount", 0), 5);
    const std::string local = readFile(packageFile());
    int64_t held = 0;
    for (int i = 0; i < 5; ++i) {
        const std::u16string section = u"PART_" + QString::number(i).toStdU16String();
        const int64_t start = state.readInt64(section, u"StartOffset", -1);
        const int64_t count = state.readInt64(section, u"DataCount", -1);
        ASSERT_GE(start, 0);
        ASSERT_GE(count, 0);
        EXPECT_EQ(local.substr(start, count), body.substr(start, count)) << i;
        held += count;
    }
    EXPECT_GT(held, 0);
    EXPECT_LT(held, kLength);

    window->btnStopDownload->hide();
    ASSERT_TRUE(startPackage(*window, slowPackageUrl(), alreadyDone));
    EXPECT_EQ(window->downloader->TotalCount(), held);
    ASSERT_TRUE(waitForLine(*window, QStringLiteral("解压升级包失败,请重试...")));
    EXPECT_EQ(readFile(packageFile()), body);
    EXPECT_EQ(profile(packageState()).readString(u"Complete", u"Completed", u""), u"1");
}

// A report handler fails while parts still run (the bar lost the segment of the last part):
// the error is logged, the download is aborted, its files are removed, and the abort report
// comes last.
TEST_F(DownloadReportTest, BackgroundErrorWhilePartsRunRemovesTheFiles) {
    // Parts 0 to 2 are complete, part 3 is far from done, part 4 lacks a few bytes.
    plantPausedDownload(packageFile(), packageState(), slowPackageUrl(),
                        {300000, 300000, 300000, 0, 299000});
    auto window = openWindow(true);
    bool alreadyDone = false;
    ASSERT_TRUE(startPackage(*window, slowPackageUrl(), alreadyDone));
    const qsizetype first = memoTexts(*window).size();
    const auto segments = window->pbDownBar->segments();
    ASSERT_EQ(segments.size(), 5u);
    window->pbDownBar->Clear();
    for (size_t i = 0; i < 4; ++i)
        window->pbDownBar->AddSegment(segments[i].start, segments[i].span, segments[i].position,
                                      Qt::green);
    ASSERT_TRUE(waitForLine(*window, kAborted));
    QTest::qWait(300);  // the subject: the abort report comes last
    EXPECT_EQ(linesFrom(*window, first),
              QStringList(
                  {QStringLiteral("下载发生异常:MultiProgressBar.SetPosition: Index out of range"),
                   kCleaning, kAborted}));
    EXPECT_FALSE(std::filesystem::exists(packageState()));
    EXPECT_FALSE(std::filesystem::exists(packageFile()));
    EXPECT_TRUE(window->btnStopDownload->isHidden());
}

// The follow-up of a finished download fails: the finished download is aborted after the fact
// and its files are removed with it.
TEST_F(DownloadReportTest, FailedFollowUpRemovesTheFinishedDownload) {
    callerFails = true;
    auto window = openWindow(false);
    const std::string newUpdater = updaterDir() + "ZulUpdate1.exe";
    const std::string state = updateFolder() + "2.0.0.1.exe.down";
    window->btnTestClick();
    ASSERT_TRUE(window->IsUpdateSelf);
    const qsizetype first = memoTexts(*window).size();
    ASSERT_TRUE(waitForLine(*window, kCleaning));
    QStringList expected;
    for (int i = 0; i < 5; ++i) expected << kPaused;
    expected << QStringLiteral("下载升级程序成功, 即将重启主程序进行版本更新....")
             << QStringLiteral("运行原始调用程序[app.exe]...")
             << QStringLiteral("下载发生异常:cannot start the caller");
    for (int i = 0; i < 5; ++i) expected << kAborted;
    expected << kCleaning;
    QTest::qWait(300);  // the subject: nothing else follows
    EXPECT_EQ(linesFrom(*window, first), expected);
    EXPECT_FALSE(std::filesystem::exists(newUpdater));
    EXPECT_FALSE(std::filesystem::exists(state));
    EXPECT_TRUE(started.empty());
}

// A state file that cannot be written (a folder stands in its place) costs only the chance to
// resume: the checkpoints say so once, the completion mark says so, and the finished package
// still goes to its follow-up instead of being deleted.
TEST_F(DownloadReportTest, UnwritableStateFileIsLoggedAndTheFinishedPackageIsKept) {
    auto window = openWindow(true);
    bool alreadyDone = false;
    ASSERT_TRUE(startPackage(*window, slowPackageUrl(), alreadyDone));
    const qsizetype first = memoTexts(*window).size();
    std::filesystem::create_directories(packageState());
    writeFile(packageState() + "/keeps-the-folder", "");
    ASSERT_TRUE(waitForLine(*window, QStringLiteral("开始解压升级包文件...")));
    const QStringList lines = linesFrom(*window, first);
    EXPECT_EQ(lines.filter(QStringLiteral("[警告]无法写入下载状态文件, 下载继续:")).size(), 1)
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("[错误]无法写入下载完成标记:")).size(), 1);
    EXPECT_EQ(lines.filter(QStringLiteral("下载发生异常")).size(), 0);
    EXPECT_EQ(readFile(packageFile()), body);
}

// A user name and password in the server's address reach the server, but never the log or the
// state file.
TEST_F(DownloadReportTest, CredentialsNeverReachTheLogOrTheStateFile) {
    auto window = openWindow(true);
    const QString url =
        slowPackageUrl().replace(QStringLiteral("http://"), QStringLiteral("http://zul:secret@"));
    bool alreadyDone = false;
    ASSERT_TRUE(startPackage(*window, url, alreadyDone));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->downloader->TotalCount() > 0; }, kWaitMs));
    window->btnStopDownloadClick();
    ASSERT_TRUE(waitForLine(*window, kPaused));
    const QString log = memoTexts(*window).join(QLatin1Char('\n'));
    EXPECT_FALSE(log.contains(QStringLiteral("secret"))) << log.toStdString();
    EXPECT_TRUE(log.contains(slowPackageUrl()));
    EXPECT_EQ(readFile(packageState()).find("secret"), std::string::npos);
}

// A part answered 404 or 410 means the file was taken down: the download ends at once the way a
// missing file does (one line and the message box), without retrying for minutes first.
TEST_F(DownloadReportTest, APartTakenDownEndsLikeAMissingFile) {
    for (int status : {404, 410}) {
        SCOPED_TRACE(status);
        boxes.shown.clear();
        std::filesystem::remove_all(updateFolder());  // nothing to resume from the last round
        FaultPlan plan;
        plan.rangeStatus = status;
        FaultHttpServer server(body, plan);
        auto window = openWindow(true);
        bool alreadyDone = false;
        const QString url = QString::fromStdString(server.url());
        ASSERT_TRUE(window->CreateDownloadTask(url, QString(), QString(), alreadyDone));
        const qsizetype first = memoTexts(*window).size();
        ASSERT_TRUE(waitForLine(*window, kPaused, 5));
        EXPECT_EQ(linesFrom(*window, first).value(0), QStringLiteral("服务器不存在文件:") + url);
        EXPECT_EQ(linesFrom(*window, first).filter(QStringLiteral("自动重试")).size(), 0);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_TRUE(window->btnStopDownload->isHidden());
    }
}

// The version text request waits without freezing the window: events are handled meanwhile (a
// timer fires), the stop button is shown, and the button or closing the window ends the wait.
TEST_F(DownloadReportTest, TheStopButtonOrClosingTheWindowEndsATextRequest) {
    FaultPlan plan;
    plan.neverAnswer = true;
    FaultHttpServer server("2.0.0.1", plan);
    const QString stopped = QStringLiteral("[信息]版本请求已停止");
    for (bool closing : {false, true}) {
        SCOPED_TRACE(closing ? "closing the window" : "the stop button");
        auto window = openWindow(true);
        const qsizetype first = memoTexts(*window).size();
        bool waiting = true;
        bool firedWhileWaiting = false;
        bool buttonShown = false;
        bool runButtonsEnabled = true;
        window->btnUpdate->setEnabled(true);
        window->btnTest->setEnabled(true);
        QTimer::singleShot(300, window.get(), [&] {
            firedWhileWaiting = waiting;
            buttonShown = !window->btnStopDownload->isHidden();
            runButtonsEnabled = window->btnUpdate->isEnabled() || window->btnTest->isEnabled() ||
                                window->btnDownloadFlyway->isEnabled();
            if (closing) {
                window->close();
            } else {
                window->btnStopDownload->click();
            }
        });
        QString text;
        EXPECT_FALSE(window->HttpGetText(QString::fromStdString(server.url()), text));
        waiting = false;
        EXPECT_TRUE(firedWhileWaiting);
        EXPECT_TRUE(buttonShown);
        // No second run can be started from the window while the first one waits.
        EXPECT_FALSE(runButtonsEnabled);
        if (!closing) {
            EXPECT_TRUE(window->btnUpdate->isEnabled() && window->btnTest->isEnabled());
        }
        EXPECT_TRUE(text.isEmpty());
        EXPECT_TRUE(window->btnStopDownload->isHidden());
        EXPECT_EQ(linesFrom(*window, first),
                  closing ? QStringList(stopped) : QStringList({kStop, stopped}));
    }
}

// Stopped while the signed release record of a finished download is asked for: the file and its
// completion mark stay, so the next run asks for the record again instead of downloading anew.
TEST_F(DownloadReportTest, AStoppedSignatureRequestKeepsTheFinishedDownload) {
    FaultPlan plan;
    plan.silentPathSuffix = ".release";
    FaultHttpServer server(body, plan);
    auto window = openWindow(true);
    writeFile(iniPath(),
              readFile(iniPath()) + "PublicKey=" + generateEd25519KeyPair().publicBase64 + "\r\n");
    bool alreadyDone = false;
    ASSERT_TRUE(window->CreateDownloadTask(QString::fromStdString(server.url()), QString(),
                                           QString(), alreadyDone));
    const auto signatureAsked = [&] {
        for (const std::string& head : server.heads())
            if (head.find(".release HTTP/") != std::string::npos) return true;
        return false;
    };
    // The wait runs inside the download's final report: the button is pressed from an event.
    QTimer operatorHand;
    QObject::connect(&operatorHand, &QTimer::timeout, [&] {
        if (!signatureAsked() || window->btnStopDownload->isHidden()) return;
        operatorHand.stop();
        window->btnStopDownload->click();
    });
    operatorHand.start(50);
    ASSERT_TRUE(waitForLine(*window, QStringLiteral("[信息]发布记录请求已停止")));
    EXPECT_TRUE(window->btnStopDownload->isHidden());
    EXPECT_EQ(memoTexts(*window).filter(QStringLiteral("已删除下载的文件")).size(), 0);
    EXPECT_EQ(readFile(updateFolder() + "file.bin"), body);
    EXPECT_EQ(profile(updateFolder() + "file.bin.down").readString(u"Complete", u"Completed", u""),
              u"1");
}
