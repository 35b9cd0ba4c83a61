// The download task: names, the decision between using, resuming and fetching a file again, and
// where each kind of download is stored.
#include <sys/stat.h>
#include "download_window_fixture.h"
#include "format_byte_size.h"
#include "immutable_path.h"
#include "multi_progress_bar.h"
#include "multipart_http_downloader.h"

using namespace zul;
using namespace zul::test;

namespace {

const QString kPaused = QStringLiteral("分块下载完成:Transfert paused");
const QString kResumeOn = QStringLiteral("----使用[断点续传]功能----");
const QString kResumeOff = QStringLiteral("----未使用断点续传功能----");
// The package's follow-up opens with this line; until the archive work lands, unpacking fails on
// the served bytes (they are no archive) and the follow-up ends with the failure line. Lines the
// unpacking itself may log in between are not looked at.
const QString kUnpacking = QStringLiteral("开始解压升级包文件...");
const QString kUnpackFailed = QStringLiteral("解压升级包失败,请重试...");

// The lines up to the follow-up's first one are `expected`; the last one is `last`.
void expectLinesThenFollowUp(const QStringList& lines, const QStringList& expected,
                             const QString& last) {
    EXPECT_EQ(lines.mid(0, expected.size()), expected);
    EXPECT_EQ(lines.value(lines.size() - 1), last);
}

QStringList times(int count, const QString& line) {
    QStringList lines;
    for (int i = 0; i < count; ++i) lines << line;
    return lines;
}

int64_t fileSize(const std::string& path) {
    return static_cast<int64_t>(std::filesystem::file_size(path));
}

}  // namespace

TEST(ExtractUrlFileName, KeepsWhatFollowsTheLastSlash) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://host/update/17.2.100.5/datasnap.rar", "datasnap.rar"},
        {"datasnap.rar", "datasnap.rar"},
        {"http://host/update/", ""},
        {"", ""},
        {"a//b?x=1", "b?x=1"},
        {"http://host/dir\\file.rar", "dir\\file.rar"},
    };
    for (const auto& [url, name] : cases) {
        EXPECT_EQ(TfrmMain::ExtractUrlFileName(QString::fromUtf8(url)), QString::fromUtf8(name))
            << url;
    }
}

using DownloadTaskTest = DownloadWindowTest;

TEST_F(DownloadTaskTest, DecisionTable) {
    enum class Planted { None, Paused, Complete };
    const struct {
        const char* name;
        bool resume;
        bool local;
        Planted state;
        QStringList lines;  // after the file-name line
        bool fetched;       // false: taken as complete
        bool resumed;
    } cases[] = {
        // First, while nginx has seen no request at all.
        {"resume, complete",
         true,
         true,
         Planted::Complete,
         {kResumeOn, QStringLiteral("断点续传, 已下载完成, 执行解包")},
         false,
         false},
        {"resume, paused", true, true, Planted::Paused, {kResumeOn}, true, true},
        {"resume, no state file", true, true, Planted::None, {kResumeOn}, true, false},
        {"resume, state without file", true, false, Planted::Complete, {kResumeOn}, true, false},
        {"no resume, complete",
         false,
         true,
         Planted::Complete,
         {kResumeOff, QStringLiteral("[信息]文件已下载完成"),
          QStringLiteral("[信息]删除已下载文件和状态文件")},
         true,
         false},
        {"no resume, paused",
         false,
         true,
         Planted::Paused,
         {kResumeOff, QStringLiteral("[信息]文件未下载完成"),
          QStringLiteral("[信息]删除已下载文件和状态文件,重新开始下载")},
         true,
         false},
        {"no resume, no state file",
         false,
         true,
         Planted::None,
         {kResumeOff, QStringLiteral("[信息]文件未下载完成"),
          QStringLiteral("[信息]删除已下载文件和状态文件,重新开始下载")},
         true,
         false},
        {"no resume, state without file",
         false,
         false,
         Planted::Complete,
         {kResumeOff},
         true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(packageFile());
        std::filesystem::remove(packageState());
        const std::string resumed =
            plantPausedDownload(packageFile(), packageState(), packageUrl(),
                                {1000, 2000, 0, 300000, 500}, c.state == Planted::Complete);
        if (c.state == Planted::None) std::filesystem::remove(packageState());
        if (!c.local) std::filesystem::remove(packageFile());
        const std::string localBefore = c.local ? readFile(packageFile()) : "";
        const std::string stateBefore = c.state != Planted::None ? readFile(packageState()) : "";

        auto window = openWindow(c.resume);
        const qsizetype first = memoTexts(*window).size();
        bool alreadyDone = true;
        EXPECT_TRUE(startPackage(*window, packageUrl(), alreadyDone));
        EXPECT_EQ(alreadyDone, !c.fetched);
        const bool shown = c.resume && c.fetched;
        EXPECT_EQ(window->btnStopDownload->isHidden(), !shown);
        EXPECT_EQ(
            window->sbStatus->panelText(6),
            shown ? QStringLiteral("文件名:17.2.100.5datasnap.rar") : QStringLiteral("文件名:"));
        QStringList expected = {
            QStringLiteral("[信息]获取文件[") + packageUrl() + QStringLiteral("]信息..."),
            QStringLiteral("[信息]文件名:[17.2.100.5datasnap.rar]")};
        expected << c.lines;

        if (!c.fetched) {
            expected << kUnpacking;  // ran inside the task
            expectLinesThenFollowUp(linesFrom(*window, first), expected, kUnpackFailed);
            EXPECT_EQ(readFile(packageFile()), localBefore);
            EXPECT_EQ(readFile(packageState()), stateBefore);
            QTest::qWait(300);
            EXPECT_TRUE(requests().isEmpty()) << requests().join(QLatin1Char('\n')).toStdString();
            continue;
        }
        if (c.resumed) {
            EXPECT_EQ(readFile(packageFile()), localBefore);  // kept as it was until written
        } else {
            // Created anew; a state file of the same name was stale and is gone.
            EXPECT_EQ(fileSize(packageFile()), 0);
            EXPECT_FALSE(std::filesystem::exists(packageState()));
        }
        ASSERT_TRUE(waitForLine(*window, kUnpackFailed));
        expected << times(5, kPaused) << kUnpacking;
        expectLinesThenFollowUp(linesFrom(*window, first), expected, kUnpackFailed);
        EXPECT_EQ(readFile(packageFile()), c.resumed ? resumed : body);
        ProfileFile state = profile(packageState());
        EXPECT_EQ(state.readString(u"Complete", u"Completed", u""), u"1");
        EXPECT_EQ(state.readInteger(u"GLOBAL", u"PartCount", 0), 5);
        EXPECT_EQ(state.readInt64(u"PART_4", u"EndOffset", 0), kLength);
        EXPECT_TRUE(window->btnStopDownload->isHidden());
        EXPECT_EQ(window->downloader->FileStream, nullptr);
        // The last statistics, with the regional decimal separator.
        EXPECT_EQ(window->sbStatus->panelText(1),
                  QStringLiteral("总大小:") + FormatByteSize(kLength, QLatin1Char(',')));
        EXPECT_EQ(window->sbStatus->panelText(1), QStringLiteral("总大小:1,43 MB"));
        EXPECT_EQ(window->sbStatus->panelText(3), QStringLiteral("完成:100%"));
        if (!c.resumed) {
            EXPECT_EQ(window->sbStatus->panelText(2), QStringLiteral("已下载:1,43 MB"));
        }
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^速度: *\\d+,\\d\\d KB/s$"))
                        .match(window->sbStatus->panelText(4))
                        .hasMatch())
            << window->sbStatus->panelText(4).toStdString();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^耗时:00:\\d\\d$"))
                        .match(window->sbStatus->panelText(5))
                        .hasMatch());
    }
}

TEST_F(DownloadTaskTest, ResumeTakesUrlAndPartCountFromTheStateFile) {
    const std::string expected =
        plantPausedDownload(packageFile(), packageState(), packageUrl(), {7000, 0, 499999});
    auto window = openWindow(true);
    ASSERT_EQ(window->sePartCount->value(), 5);
    bool alreadyDone = false;
    // The argument names a file the server does not have; the state file names the right one.
    const QString gone = serverUrl("gone/datasnap.rar");
    ASSERT_TRUE(startPackage(*window, gone, alreadyDone));
    EXPECT_EQ(window->downloader->URL, packageUrl().toStdU16String());
    EXPECT_EQ(window->downloader->PartCount, 3);
    const auto& segments = window->pbDownBar->segments();
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0].position, 7000);
    EXPECT_EQ(segments[0].colour, QColor(Qt::green));
    EXPECT_EQ(segments[2].position, segments[2].start + 499999);
    ASSERT_TRUE(waitForLine(*window, kUnpackFailed));
    EXPECT_EQ(readFile(packageFile()), expected);
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests().size() >= 3; }, kWaitMs));
    const QStringList seen = requests();
    EXPECT_EQ(seen.filter(QStringLiteral("/gone/")).size(), 0);
    // Only the unfinished parts are asked for, each once with a range: no whole-file request.
    EXPECT_EQ(seen.filter(QStringLiteral(" 206 ")).size(), 3);
    EXPECT_EQ(seen.size(), 3) << seen.join(QLatin1Char('\n')).toStdString();
}

TEST_F(DownloadTaskTest, UrlWithoutFileNameFailsAfterTheSettingsChanged) {
    auto window = openWindow(true);
    window->pbDownBar->AddSegment(0, 10, 5, Qt::green);
    window->downloader->URL = u"old";
    window->downloader->PartCount = 9;
    window->sePartCount->setValue(7);
    const qsizetype first = memoTexts(*window).size();
    bool alreadyDone = true;
    EXPECT_FALSE(window->CreateDownloadTask(QStringLiteral(" \thttp://127.0.0.1:1/dir/ \r\n"),
                                            QString(), QStringLiteral("17.2.100.5"), alreadyDone));
    EXPECT_FALSE(alreadyDone);
    EXPECT_EQ(linesFrom(*window, first),
              QStringList({QStringLiteral("[信息]获取文件[http://127.0.0.1:1/dir/]信息..."),
                           QStringLiteral("任务失败,无法获得文件名")}));
    EXPECT_TRUE(window->pbDownBar->segments().empty());
    EXPECT_EQ(window->downloader->URL, u"http://127.0.0.1:1/dir/");
    EXPECT_EQ(window->downloader->PartCount, 7);
    EXPECT_EQ(window->downloader->StateFileName(), updateFolder() + "17.2.100.5.down");
    EXPECT_TRUE(window->btnStopDownload->isHidden());
}

// The updater's own check finds a newer version on the server: an old ZulUpdate1.exe with a
// completed state file is not taken, the new one is fetched and handed to its follow-up. A
// package fetched afterwards in the same window goes to the package's follow-up.
TEST_F(DownloadTaskTest, NewUpdaterIsAlwaysFetchedAnewAndRoutedToItsFollowUp) {
    const std::string newUpdater = updaterDir() + "ZulUpdate1.exe";
    plantPausedDownload(newUpdater, updateFolder() + "2.0.0.1.exe.down",
                        serverUrl("zulupdate/2.0.0.1.exe"), {300000, 300000}, true);
    auto window = openWindow(true);
    const qsizetype first = memoTexts(*window).size();
    window->btnTestClick();
    // It arrives under a temporary name: no "ZulUpdate1.exe" until it is whole.
    EXPECT_FALSE(std::filesystem::exists(newUpdater));
    EXPECT_EQ(fileSize(newUpdater + ".download"), 0);
    EXPECT_TRUE(window->IsUpdateSelf);
    EXPECT_FALSE(window->btnStopDownload->isHidden());
    const QString done = QStringLiteral("下载升级程序成功, 即将重启主程序进行版本更新....");
    ASSERT_TRUE(waitForLine(*window, done));
    const QStringList lines = linesFrom(*window, first);
    const QStringList tail = {QStringLiteral("[信息]文件名:[2.0.0.1.exe]"), kResumeOn,
                              QStringLiteral("开始下载升级程序自身...")};
    ASSERT_GE(lines.indexOf(tail.first()), 0) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines.mid(lines.indexOf(tail.first())),
              QStringList(tail) << times(5, kPaused) << done
                                << QStringLiteral("运行原始调用程序[app.exe]...")
                                << QStringLiteral("正在结束程序..."));
    EXPECT_TRUE(readFile(newUpdater) == updaterBody);
    // The calling program starts what it puts in place: a program's mode, 0755 less the umask.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    struct stat placed {};
    ASSERT_EQ(::stat(newUpdater.c_str(), &placed), 0);
    EXPECT_EQ(placed.st_mode & 07777, 0755 & ~mask);
    EXPECT_FALSE(std::filesystem::exists(newUpdater + ".download"));
    EXPECT_EQ(
        profile(updateFolder() + "2.0.0.1.exe.down").readString(u"Complete", u"Completed", u""),
        u"1");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], std::make_pair(std::string("app.exe"), updaterDir()));
    EXPECT_EQ(terminations, 0);  // started by hand: the window stays

    bool alreadyDone = true;
    ASSERT_TRUE(startPackage(*window, packageUrl(), alreadyDone));
    ASSERT_TRUE(waitForLine(*window, kUnpackFailed));
    EXPECT_EQ(memoTexts(*window).count(done), 1);
    EXPECT_EQ(started.size(), 1u);
}

// A new updater that is stopped or not found leaves no "ZulUpdate1.exe", which the calling
// program would install over the updater; an old one is gone as well.
TEST_F(DownloadTaskTest, AStoppedOrMissingNewUpdaterLeavesNoZulUpdate1) {
    const std::string newUpdater = updaterDir() + "ZulUpdate1.exe";
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stopped" : "not found");
        writeFile(newUpdater, "an older updater");
        auto window = openWindow(true);
        bool alreadyDone = false;
        const QString url =
            stop ? serverUrl("slow/zulupdate/2.0.0.1.exe") : serverUrl("zulupdate/9.9.9.9.exe");
        ASSERT_TRUE(
            window->CreateDownloadTask(url, QStringLiteral("self"), QString(), alreadyDone));
        if (stop) {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return window->downloader->TotalCount() > 100 * 1024; }, kWaitMs));
            window->btnStopDownloadClick();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->btnStopDownload->isHidden(); }, kWaitMs));
        QTest::qWait(200);
        EXPECT_FALSE(std::filesystem::exists(newUpdater));
        if (stop) {
            EXPECT_TRUE(std::filesystem::exists(newUpdater + ".download"))
                << "a stopped download keeps its partial file under the temporary name";
        }
        EXPECT_TRUE(started.empty());
    }
}

// A state file that cannot be resumed from (garbage, more parts than a download has, a line cut
// short) is named in one log line, removed, and the package fetched from the start.
TEST_F(DownloadTaskTest, ADamagedStateFileIsLoggedRemovedAndTheDownloadStartsAfresh) {
    std::string seventeen = "[GLOBAL]\r\nUrl=x\r\nContentLength=1500000\r\nPartCount=17\r\n";
    for (int i = 0; i < 17; ++i) {
        seventeen += "[PART_" + std::to_string(i) +
                     "]\r\nStartOffset=0\r\nEndOffset=1\r\n"
                     "DataCount=0\r\n";
    }
    const std::pair<const char*, std::string> cases[] = {
        {"garbage", std::string("\x89PNG\r\n\x1a\n\0\0garbage [[[ ===", 26)},
        {"17 parts", seventeen},
        {"truncated", "[GLOBAL]\r\nUrl=" + packageUrl().toStdString() +
                          "\r\nContentLength=1500000\r\nPartCount=2\r\n[PART_0]\r\nStartOff"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        std::filesystem::create_directories(updateFolder());
        writeFile(packageFile(), std::string(1000, 'X'));
        writeFile(packageState(), text);
        auto window = openWindow(true);
        const qsizetype first = memoTexts(*window).size();
        bool alreadyDone = false;
        ASSERT_TRUE(startPackage(*window, packageUrl(), alreadyDone));
        ASSERT_TRUE(waitForLine(*window, kUnpacking));
        const QStringList lines = linesFrom(*window, first);
        EXPECT_EQ(lines.filter(QStringLiteral("下载状态文件无法使用")).size(), 1)
            << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(boxes.shown.empty()) << "no error box";
        EXPECT_EQ(readFile(packageFile()), body) << "fetched whole from the start";
    }
}

// The migration tool lands below its own folder, its state file beside the updater's other
// state files; found complete later, it goes to its own follow-up without a request.
TEST_F(DownloadTaskTest, MigrationToolGoesBelowItsFolderAndIsTakenWhenComplete) {
    auto window = openWindow(true);
    const std::string toolFolder = window->FlywayPath;
    ASSERT_FALSE(std::filesystem::exists(toolFolder));
    window->btnDownloadFlywayClick();
    EXPECT_TRUE(window->IsDownFlyway);
    EXPECT_TRUE(std::filesystem::is_directory(toolFolder + "Update"));
    const QString failed = QStringLiteral("解压Flyway失败,请重试...");
    ASSERT_TRUE(waitForLine(*window, failed));
    EXPECT_FALSE(window->IsDownFlyway);
    EXPECT_EQ(memoTexts(*window).count(kPaused), 5);
    EXPECT_EQ(memoTexts(*window).filter(QStringLiteral("开始解压升级包")).size(), 0);
    EXPECT_EQ(readFile(toolFolder + "Update/flyway.rar"), body);
    EXPECT_FALSE(std::filesystem::exists(toolFolder + "Update/flyway.rar.down"));
    EXPECT_EQ(
        profile(updateFolder() + "flyway.rar.down").readString(u"Complete", u"Completed", u""),
        u"1");

    ASSERT_TRUE(QTest::qWaitFor([&] { return requests().size() >= 6; }, kWaitMs));
    const qsizetype requestsBefore = requests().size();
    const qsizetype first = memoTexts(*window).size();
    window->btnDownloadFlywayClick();
    expectLinesThenFollowUp(
        linesFrom(*window, first),
        {QStringLiteral("下载Flyway..."),
         QStringLiteral("[信息]获取文件[") + serverUrl("flyway.rar") + QStringLiteral("]信息..."),
         QStringLiteral("[信息]文件名:[flyway.rar]"), kResumeOn,
         QStringLiteral("断点续传, 已下载完成, 执行解包")},
        failed);
    EXPECT_FALSE(window->IsDownFlyway);
    QTest::qWait(300);
    EXPECT_EQ(requests().size(), requestsBefore);
}

// A state file that cannot be removed (a folder holds its name) stops the task with one line of
// its own and nothing is fetched; a local file that cannot be created raises to the caller.
TEST_F(DownloadTaskTest, FilesThatCannotBeReplacedStopTheTask) {
    std::filesystem::create_directories(packageState() + "/keep");
    const QString failure = QStringLiteral("[错误]删除文件异常, 可能需要手动删除:") +
                            QString::fromStdString(packageState());
    for (bool resume : {false, true}) {
        SCOPED_TRACE(resume);
        writeFile(packageFile(), "old");
        auto window = openWindow(resume);
        const qsizetype first = memoTexts(*window).size();
        bool alreadyDone = true;
        EXPECT_FALSE(startPackage(*window, packageUrl(), alreadyDone));
        EXPECT_FALSE(alreadyDone);
        QStringList expected = {
            QStringLiteral("[信息]获取文件[") + packageUrl() + QStringLiteral("]信息..."),
            QStringLiteral("[信息]文件名:[17.2.100.5datasnap.rar]")};
        if (resume) {
            expected << kResumeOn;
        } else {
            expected << kResumeOff << QStringLiteral("[信息]文件未下载完成")
                     << QStringLiteral("[信息]删除已下载文件和状态文件,重新开始下载");
        }
        EXPECT_EQ(linesFrom(*window, first), expected << failure);
        EXPECT_EQ(std::filesystem::exists(packageFile()), resume);  // without resume: deleted first
        EXPECT_TRUE(window->btnStopDownload->isHidden());
    }
    QTest::qWait(300);
    EXPECT_TRUE(requests().isEmpty());

    std::filesystem::remove_all(packageState());
    std::filesystem::remove(packageFile());
    std::filesystem::create_directories(packageFile() + "/keep");
    auto window = openWindow(false);
    bool alreadyDone = false;
    EXPECT_THROW(startPackage(*window, packageUrl(), alreadyDone), std::system_error);
}

// Without resume, a local file the system refuses to remove is no error line of its own: the
// state file is removed all the same, and the test after both removals ends the task.
TEST_F(DownloadTaskTest, ALocalFileThatCannotBeRemovedEndsTheTaskWithoutALineOfItsOwn) {
    ZUL_REQUIRE_IMMUTABLE_ATTRIBUTE();
    plantPausedDownload(packageFile(), packageState(), packageUrl(), {1000, 0});
    const std::string held = readFile(packageFile());
    auto window = openWindow(false);
    const qsizetype first = memoTexts(*window).size();
    bool alreadyDone = true;
    {
        ImmutablePath locked(packageFile());
        EXPECT_FALSE(startPackage(*window, packageUrl(), alreadyDone));
    }
    EXPECT_FALSE(alreadyDone);
    EXPECT_EQ(
        linesFrom(*window, first),
        QStringList({QStringLiteral("[信息]获取文件[") + packageUrl() + QStringLiteral("]信息..."),
                     QStringLiteral("[信息]文件名:[17.2.100.5datasnap.rar]"), kResumeOff,
                     QStringLiteral("[信息]文件未下载完成"),
                     QStringLiteral("[信息]删除已下载文件和状态文件,重新开始下载")}));
    EXPECT_EQ(readFile(packageFile()), held);
    EXPECT_FALSE(std::filesystem::exists(packageState()));
    QTest::qWait(300);
    EXPECT_TRUE(requests().isEmpty());
}

// A task that starts no download leaves the kind of the download before it as it was.
TEST_F(DownloadTaskTest, ATaskThatStartsNothingLeavesTheKindFlags) {
    std::filesystem::create_directories(updateFolder() + "flyway.rar.down/keep");
    for (bool resume : {false, true}) {
        SCOPED_TRACE(resume);
        auto window = openWindow(resume);
        window->IsUpdateSelf = true;  // a new updater's download was stopped before
        window->btnDownloadFlywayClick();
        EXPECT_EQ(memoTexts(*window).last(), QStringLiteral("创建下载Flyway失败,请重试..."));
        EXPECT_TRUE(window->IsUpdateSelf);
        EXPECT_FALSE(window->IsDownFlyway);
    }
}

// A run started with a button holds every run button disabled until it is over, its download
// included, and then gives them back as they were.
TEST_F(DownloadTaskTest, RunButtonsStayDisabledWhileARunStartedByHandIsInProgress) {
    std::filesystem::copy_file(std::string(ZUL_BUILD_DIR) + "/unrar/UnRAR.dll",
                               updaterDir() + "UnRAR.dll");
    auto window = openWindow(false);
    // The updater's own download comes slowly, so that the run is still going when looked at.
    writeFile(iniPath(), "[Option]\r\nHttpServer=" + nginx->baseUrl() + "slow/\r\nIfResume=0\r\n");
    window->show();
    ASSERT_TRUE(window->btnUpdate->isEnabled());
    const QList<QPushButton*> runButtons = {window->btnUpdate, window->btnTest,
                                            window->btnDownloadFlyway};
    auto enabled = [&] {
        QList<bool> states;
        for (QPushButton* button : runButtons) states << button->isEnabled();
        return states;
    };
    const QList<bool> before = enabled();

    QTest::mouseClick(window->btnUpdate, Qt::LeftButton);
    ASSERT_TRUE(window->IsUpdateSelf) << memoTexts(*window).join('\n').toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->downloader->TotalCount() > 0; }, kWaitMs));
    EXPECT_EQ(enabled(), QList<bool>({false, false, false}));
    const qsizetype runs = memoTexts(*window).count(QStringLiteral("准备更新升级程序..."));
    QTest::mouseClick(window->btnUpdate, Qt::LeftButton);  // pressed again: nothing starts
    EXPECT_EQ(memoTexts(*window).count(QStringLiteral("准备更新升级程序...")), runs);

    ASSERT_TRUE(waitForLine(*window, QStringLiteral("正在结束程序...")));
    EXPECT_EQ(enabled(), before);
    EXPECT_EQ(started.size(), 1u);
}

// The server's file was replaced after the download was paused: the resume finds out from its
// If-Range, says so in one line, and fetches the new file from its first byte instead of
// finishing the old one with the new one's bytes.
TEST_F(DownloadTaskTest, AResumeOfAReplacedFileStartsAgainAndSaysWhy) {
    plantPausedDownload(packageFile(), packageState(), packageUrl(), {300000, 0, 0, 10, 0});
    profile(packageState()).writeString(u"GLOBAL", u"ETag", u"\"an-older-file\"");
    auto window = openWindow(true);
    const qsizetype first = memoTexts(*window).size();
    bool alreadyDone = false;
    ASSERT_TRUE(startPackage(*window, packageUrl(), alreadyDone));
    ASSERT_TRUE(waitForLine(*window, kUnpacking));
    const QStringList lines = linesFrom(*window, first);
    EXPECT_EQ(lines.filter(QStringLiteral("[信息]服务器上的文件已更换(")).size(), 1)
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(readFile(packageFile()), body) << "no byte of the planted parts is left";
    EXPECT_EQ(window->pbDownBar->segments().size(), 5u) << "the bar shows the new parts only";
}
