// The update window in this process against a real nginx, for what an unattended run cannot do:
// the operator's "更 新" and "停止下载" buttons, the migration tool's button, and a picture of the
// window in the middle of a download.
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <map>
#include <sstream>

#include "ed25519.h"
#include "multi_progress_bar.h"
#include "multipart_http_downloader.h"
#include "nginx_server.h"
#include "publication.h"
#include "rar5_writer.h"
#include "update_tree.h"
#include "updater_run.h"
#include "window_fixture.h"

using namespace zul;
using namespace zul::test;

namespace {

template <typename Predicate>
bool waitUntil(Predicate ready, int limitMs) {
    for (int waited = 0; !ready(); waited += 20) {
        if (waited > limitMs) return false;
        QTest::qWait(20);
    }
    return true;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Bytes of client.rar that nginx sent, summed over the access log's lines.
long long packageBytesSent(const std::string& accessLog, const std::string& path) {
    long long sum = 0;
    size_t at = 0;
    while ((at = accessLog.find("GET " + path + " ", at)) != std::string::npos) {
        // ... "GET /x HTTP/1.1" 206 12345 ...
        size_t quote = accessLog.find('"', at);
        long long status = 0, bytes = 0;
        if (std::sscanf(accessLog.c_str() + quote + 1, "%lld %lld", &status, &bytes) == 2)
            sum += bytes;
        at = quote;
    }
    return sum;
}

class UpdateWindow : public WindowTest {
protected:
    TempDir www;
    UpdateTree tree{www.dir()};
    NginxServer nginx{www.dir()};

    void SetUp() override {
        WindowTest::SetUp();
        nginx.addRateLimitedLocation("/slow/", "512k");
        nginx.start();
        tree.setUpdaterVersion(ZUL_UPDATER_VERSION);
        std::filesystem::copy_file(ZUL_E2E_UNRAR, updaterDir() + "UnRAR.dll");
    }

    static std::vector<std::string> texts(const TfrmMain& window) {
        std::vector<std::string> lines;
        for (const QString& line : memoTexts(window)) lines.push_back(line.toStdString());
        return lines;
    }
    static bool logged(const TfrmMain& window, const std::string& text) {
        return countLines(texts(window), text) > 0;
    }
    static std::string memo(const TfrmMain& window) {
        return memoTexts(window).join('\n').toStdString();
    }

    void writeOptions(const std::string& server, const std::string& extra,
                      const std::string& type = "Client") {
        writeFile(iniPath(),
                  "[Option]\r\nHttpServer=" + server + "\r\nUpdateType=" + type + "\r\n" + extra);
    }
    void installToolThenUpdateAgain(const char* codePage);
    std::string slowServer() const { return nginx.baseUrl() + "slow/update/"; }
};

TEST_F(UpdateWindow, PictureOfTheWindowInTheMiddleOfADownload) {
    // Parts of 3 MiB: each shows its first written MiB while the rest is still on its way.
    tree.putPackage("1.2.3.4", "client.rar", patternBytes(15 * 1024 * 1024, 3));
    writeOptions(slowServer(), "IfResume=1\r\nPartCount=5\r\n");
    auto window = start({QStringLiteral("1.2.3.4"), QStringLiteral("caller.sh")});
    window->show();
    ASSERT_TRUE(waitUntil([&] { return window->downloader->TotalCount() > 0; }, 30000))
        << memo(*window);
    // The statistics round after the first written blocks shows a speed.
    EXPECT_TRUE(waitUntil([&] { return window->downloader->CurSpeed() > 0; }, 5000));
    EXPECT_EQ(window->sbStatus->panelText(1), QStringLiteral("总大小:15 MB"));
    EXPECT_NE(window->sbStatus->panelText(2), QStringLiteral("已下载:0 Byte"));
    EXPECT_EQ(window->pbDownBar->segments().size(), 5u);
    EXPECT_TRUE(window->sbStatus->panelText(0).endsWith(QStringLiteral("下载中")));
    EXPECT_TRUE(window->btnStopDownload->isVisible());
    const QPixmap picture = window->grab();
    const std::string path = std::string(ZUL_BUILD_DIR) + "/window-downloading.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(path)));
    EXPECT_GT(std::filesystem::file_size(path), 5000u);
    QTest::mouseClick(window->btnStopDownload, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return window->btnStopDownload->isHidden(); }, 5000));
}

TEST_F(UpdateWindow, AStoppedDownloadResumesWithUpdateAndEndsWithTheWholePackage) {
    const std::string data = patternBytes(6 * 1024 * 1024 + 11, 5);
    Rar5Writer archive;
    archive.addFile("bin/client.dat", data);
    const std::string served = tree.put("1.2.3.4.7/client.rar", "");
    archive.write(served);
    const std::string package = readFile(served);
    writeOptions(slowServer(), "IfResume=1\r\nPartCount=2\r\n");
    // A small version without a type: the window waits for the operator.
    auto window =
        start({QStringLiteral("1.2.3.4"), QStringLiteral("caller.sh"), QStringLiteral("7")});
    window->show();
    QTest::qWait(1300);
    EXPECT_FALSE(logged(*window, "准备更新升级程序..."));
    window->edtUrl->setText(QStringLiteral("1.2.3.4"));
    QTest::mouseClick(window->btnUpdate, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return window->downloader->TotalCount() > 0; }, 30000));
    QTest::mouseClick(window->btnStopDownload, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return countLines(texts(*window), "终止下载...") == 1; }, 5000));
    QTest::qWait(500);
    const std::string local = updaterDir() + "Update/1.2.3.4.7client.rar";
    const std::string state = local + ".down";
    ASSERT_TRUE(std::filesystem::exists(state));
    EXPECT_TRUE(window->btnUpdate->isEnabled());
    const long long firstRun =
        packageBytesSent(nginx.accessLog(), "/slow/update/1.2.3.4.7/client.rar");
    EXPECT_LT(firstRun, static_cast<long long>(package.size()));
    long long recorded = 0;  // what the paused parts have written, as the state file says
    for (const std::string& line : splitLines(readFile(state)))
        if (line.rfind("DataCount=", 0) == 0) recorded += std::stoll(line.substr(10));
    EXPECT_GT(recorded, 0);

    QTest::mouseClick(window->btnUpdate, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !started.empty(); }, 60000)) << memo(*window);
    EXPECT_TRUE(readFile(local) == package);
    EXPECT_TRUE(readFile(updaterDir() + "bin/client.dat") == data);
    // A client run started by hand starts the caller and leaves the window open, unrecorded.
    EXPECT_EQ(started,
              (std::vector<std::pair<std::string, std::string>>{{"caller.sh", updaterDir()}}));
    QTest::qWait(300);
    EXPECT_EQ(terminations, 0);
    EXPECT_FALSE(std::filesystem::exists(updaterDir() + "Version.ini"));
    const long long bothRuns =
        packageBytesSent(nginx.accessLog(), "/slow/update/1.2.3.4.7/client.rar");
    // The second run fetched what the paused parts had not written, and no more than the one
    // byte by which the first part's range reaches into the second one.
    const long long missing = static_cast<long long>(package.size()) - recorded;
    EXPECT_GE(bothRuns - firstRun, missing);
    EXPECT_LE(bothRuns - firstRun, missing + 1);
    EXPECT_TRUE(
        linesInOrder(texts(*window),
                     {"----小版本升级----", "----使用[断点续传]功能----", "终止下载...",
                      "----小版本升级----", "----使用[断点续传]功能----", "开始解压升级包文件...",
                      "解压升级包成功.", "客户端更新结束...", "运行原始调用程序[caller.sh]..."}));
}

// The tool button fetches flyway.rar and unpacks it into the tool folder; "更 新" then starts a
// run that passes the tool check. `codePage`: the window's ANSI code page.
void UpdateWindow::installToolThenUpdateAgain(const char* codePage) {
    Rar5Writer tool;
    tool.addDirectory("flyway");
    tool.setFileMode(0755);
    tool.addFile("flyway/flyway", "#!/bin/sh\nexit 0\n");
    tool.setFileMode(0644);
    tool.addFile("flyway/README.txt", "stand-in");
    tool.write(tree.put("flyway.rar", ""));
    writeOptions(nginx.baseUrl() + "update/", "", "DataSnap");
    AppContext settings = context({QStringLiteral("1.2.3.4"), QStringLiteral("caller.sh")});
    settings.codePage = CodePage(codePage);
    // The tool folder's name in the window's code page; the log shows it as text.
    const std::string toolFolder = dir.file("root") + "/" + settings.codePage.encode(u"斐络更新/");
    const std::string toolFolderText = dir.file("root") + "/斐络更新/";
    settings.flywayPath = toolFolder;
    auto window = std::make_unique<TfrmMain>(settings);
    window->show();
    ASSERT_TRUE(waitUntil([&] { return logged(*window, "Flyway不存在,请安装..."); }, 20000))
        << memo(*window);
    EXPECT_TRUE(logged(*window, toolFolderText));
    EXPECT_TRUE(window->btnDownloadFlyway->isVisible());
    EXPECT_TRUE(window->btnUpdate->isEnabled());

    QTest::mouseClick(window->btnDownloadFlyway, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return logged(*window, "请手动执行更新..."); }, 20000))
        << memo(*window);
    EXPECT_EQ(readFile(toolFolder + "flyway/flyway"), "#!/bin/sh\nexit 0\n");
    // The tool's start script stays executable, as the archive says.
    EXPECT_NE(std::filesystem::status(toolFolder + "flyway/flyway").permissions() &
                  std::filesystem::perms::owner_exec,
              std::filesystem::perms::none);
    EXPECT_EQ(readFile(toolFolder + "flyway/README.txt"), "stand-in");
    EXPECT_TRUE(std::filesystem::exists(toolFolder + "Update/flyway.rar"));
    EXPECT_TRUE(std::filesystem::exists(updaterDir() + "Update/flyway.rar.down"));
    EXPECT_FALSE(window->IsDownFlyway);
    EXPECT_TRUE(window->btnDownloadFlyway->isVisible());
    EXPECT_TRUE(linesInOrder(
        texts(*window),
        {"Flyway不存在,请安装...", toolFolderText, "下载Flyway...",
         "[信息]获取文件[" + nginx.baseUrl() + "update/flyway.rar]信息...", "请手动执行更新..."}));
    // Nothing runs on by itself; "更 新" starts a run that now passes the tool check (the server
    // has no package for it, so it ends at the download).
    QTest::qWait(300);
    EXPECT_FALSE(logged(*window, "----主版本更新-----"));
    QTest::mouseClick(window->btnUpdate, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !boxes.shown.empty(); }, 20000)) << memo(*window);
    EXPECT_EQ(countLines(texts(*window), "Flyway不存在,请安装..."), 1u);
    EXPECT_TRUE(linesInOrder(
        texts(*window), {"请手动执行更新...", "----主版本更新-----",
                         "服务器不存在文件:" + nginx.baseUrl() + "update/1.2.3.4/datasnap.rar"}));
}

TEST_F(UpdateWindow, TheMigrationToolIsInstalledFromTheServerAndTheNextRunPassesTheCheck) {
    installToolThenUpdateAgain("UTF-8");
}

// The tool folder's name is not ASCII ("斐络更新"): under code page 936 it is made, unpacked into
// and checked under its name in that code page.
TEST_F(UpdateWindow, TheMigrationToolIsInstalledUnderACodePage936Locale) {
    installToolThenUpdateAgain("CP936");
}

// With a public key configured, the tool archive published by zul-publish is unpacked only with
// its signature; signed by another key it is removed and nothing reaches the tool folder.
TEST_F(UpdateWindow, TheMigrationToolIsInstalledOnlyWithTheSignatureOfTheConfiguredKey) {
    const Ed25519KeyPair publisher = generateEd25519KeyPair();
    const Ed25519KeyPair stranger = generateEd25519KeyPair();
    std::filesystem::create_directories(dir.file("tool/flyway"));
    writeFile(dir.file("tool/flyway/flyway"), "#!/bin/sh\nexit 0\n");
    Publication toolOnly;
    toolOnly.toolFolder = dir.file("tool");
    toolOnly.replace = true;  // published once by each signer
    const std::string toolFolder = dir.file("root") + "/" + CodePage("CP936").encode(u"斐络更新/");
    const std::string archive = toolFolder + "Update/flyway.rar";
    const std::string url = nginx.baseUrl() + "update/flyway.rar";

    for (const Ed25519KeyPair* signer : {&stranger, &publisher}) {
        const bool trusted = signer == &publisher;
        SCOPED_TRACE(trusted ? "publisher" : "stranger");
        publish(tree.updateDir(), toolOnly, [&](const std::filesystem::path& file) {
            return signFile(signer->privatePem, file);
        });
        writeOptions(nginx.baseUrl() + "update/", "PublicKey=" + publisher.publicBase64 + "\r\n",
                     "DataSnap");
        // The run before failed for want of the tool; its back-off is not the subject here.
        std::filesystem::remove(updaterDir() + "Update/ZulUpdate.status");
        auto window = std::make_unique<TfrmMain>(
            context({QStringLiteral("1.2.3.4"), QStringLiteral("caller.sh")}));
        window->show();
        ASSERT_TRUE(waitUntil([&] { return logged(*window, "Flyway不存在,请安装..."); }, 20000))
            << memo(*window);
        QTest::mouseClick(window->btnDownloadFlyway, Qt::LeftButton);
        const std::string outcome =
            trusted ? "请手动执行更新..."
                    : "[信息]已删除下载的文件和状态文件, 未安装任何文件:" + dir.file("root") +
                          "/斐络更新/Update/flyway.rar";
        ASSERT_TRUE(waitUntil([&] { return logged(*window, outcome); }, 20000)) << memo(*window);
        EXPECT_EQ(std::filesystem::exists(toolFolder + "flyway/flyway"), trusted);
        EXPECT_EQ(std::filesystem::exists(archive), trusted);
        EXPECT_EQ(logged(*window, "[信息]签名验证通过:" + url + ".release"), trusted);
        EXPECT_EQ(
            logged(*window, "[错误]签名验证失败, 文件不是发布者签名的文件:" + url + ".release"),
            !trusted);
        window.reset();
    }
}

}  // namespace

namespace {

// A rebuild in the window against nginx serving ranges at 512 KiB/s a connection, the ranges
// each request asked for in its access log.
class RebuildWindow : public WindowTest {
protected:
    TempDir www;
    UpdateTree tree{www.dir()};
    NginxServer nginx{www.dir()};

    void SetUp() override {
        WindowTest::SetUp();
        nginx.addRateLimitedLocation("/slow/", "512k");
        nginx.logRangeHeaders();
        nginx.start();
        tree.setUpdaterVersion(ZUL_UPDATER_VERSION);
        std::filesystem::copy_file(ZUL_E2E_UNRAR, updaterDir() + "UnRAR.dll");
    }

    // The version published as 1.2.3.4.7/client.rar with its manifest.
    void publishVersion(const std::map<std::string, std::string>& files) {
        const std::string folder = dir.file("release");
        for (const auto& [name, bytes] : files) {
            std::filesystem::create_directories(
                std::filesystem::path(folder + "/" + name).parent_path());
            writeFile(folder + "/" + name, bytes);
        }
        Publication release;
        release.packages.push_back({"1.2.3.4.7", "client.rar", folder});
        release.patches.fromVersions = 0;
        publish(tree.updateDir(), release, {});
    }
    void install(const std::map<std::string, std::string>& files) {
        for (const auto& [name, bytes] : files) {
            std::filesystem::create_directories(
                std::filesystem::path(updaterDir() + name).parent_path());
            writeFile(updaterDir() + name, bytes);
        }
    }
    std::string panel(const TfrmMain& window, int index) const {
        return window.sbStatus->panelText(index).toStdString();
    }
    static std::vector<std::string> lines(const TfrmMain& window) {
        std::vector<std::string> out;
        for (const QString& line : memoTexts(window)) out.push_back(line.toStdString());
        return out;
    }
    static bool logged(const TfrmMain& window, const std::string& text) {
        return countLines(lines(window), text) > 0;
    }
    static std::string memo(const TfrmMain& window) {
        return memoTexts(window).join('\n').toStdString();
    }
};

// "offset size" of each package range nginx was asked for, from its access log's Range fields.
std::vector<std::pair<uint64_t, uint64_t>> askedRanges(const std::string& accessLog,
                                                       const std::string& path) {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (const std::string& line : splitLines(accessLog)) {
        if (line.rfind("GET " + path + " ", 0) != 0) continue;
        unsigned long long first = 0, last = 0;
        const size_t at = line.find("\"bytes=");
        if (at != std::string::npos &&
            std::sscanf(line.c_str() + at, "\"bytes=%llu-%llu", &first, &last) == 2)
            ranges.emplace_back(first, last - first + 1);
    }
    return ranges;
}

}  // namespace

// A rebuild shows in the panels what a download shows, from its own figures: the bytes it must
// fetch, those fetched, the speed, the time since it began and the entry being fetched.
// "停止下载" stops it as it stops a download; the next run fetches none of the bytes it had.
TEST_F(RebuildWindow, APicturePanelsThatTellTheTruthAndAStopThatKeepsWhatArrived) {
    const std::map<std::string, std::string> older{{"bin/app.so", patternBytes(8 << 20, 1)},
                                                   {"data/a.dat", patternBytes(3 << 20, 2)},
                                                   {"data/b.dat", patternBytes(3 << 20, 3)}};
    std::map<std::string, std::string> newer = older;
    newer["data/a.dat"] = patternBytes(3 << 20, 4);
    newer["data/b.dat"] = patternBytes(3 << 20, 5);
    publishVersion(newer);
    install(older);
    writeFile(iniPath(), "[Option]\r\nHttpServer=" + nginx.baseUrl() +
                             "slow/update/\r\nUpdateType=Client\r\nIfResume=1\r\nPartCount=2\r\n");
    // A small version without a type: the window waits for the operator's "更 新".
    auto window =
        start({QStringLiteral("1.2.3.4"), QStringLiteral("caller.sh"), QStringLiteral("7")});
    window->show();
    window->edtUrl->setText(QStringLiteral("1.2.3.4"));

    // The run, the rebuild included, goes on inside the click, its requests waited for in an
    // event loop of their own: the panels are read from a timer of that loop. Mid-way: bytes
    // have come and a second of statistics has passed. Then the operator presses stop.
    struct Panels {
        bool read = false;
        int done = -1;
        std::string total, received, name, status;
        bool stopShown = false;
        bool pictureSaved = false;
    } midway;
    QTimer look;
    look.setInterval(20);
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (midway.read) return;
        const std::string percent = panel(*window, 3);  // "完成: 37%"
        const int done = std::atoi(percent.substr(percent.find(':') + 1).c_str());
        if (done <= 0 || panel(*window, 4) == "速度:  0.00 KB/s" ||
            panel(*window, 5) == "耗时:00:00")
            return;
        midway = {true,
                  done,
                  panel(*window, 1),
                  panel(*window, 2),
                  panel(*window, 6),
                  panel(*window, 0),
                  window->btnStopDownload->isVisible(),
                  window->grab().save(QString::fromStdString(std::string(ZUL_BUILD_DIR) +
                                                             "/window-rebuilding.png"))};
        QTest::mouseClick(window->btnStopDownload, Qt::LeftButton);
    });
    look.start();
    QTest::mouseClick(window->btnUpdate, Qt::LeftButton);
    look.stop();
    ASSERT_TRUE(midway.read) << memo(*window);
    EXPECT_LT(midway.done, 100);
    EXPECT_EQ(midway.total, "总大小:6 MB") << "the bytes to fetch, not the package's 14 MB";
    EXPECT_NE(midway.received, "已下载:0 Byte");
    EXPECT_TRUE(midway.name == "文件名:data/a.dat" || midway.name == "文件名:data/b.dat")
        << midway.name;
    EXPECT_EQ(midway.status, "状态:重建升级包");
    EXPECT_TRUE(midway.stopShown);
    EXPECT_TRUE(midway.pictureSaved);
    EXPECT_TRUE(logged(*window, "[信息]重建升级包已停止, 已下载的部分保留, 下次更新时继续"))
        << memo(*window);
    EXPECT_TRUE(
        linesInOrder(lines(*window),
                     {"[信息]服务器提供升级包清单, 用本机文件重建升级包, 只下载变化的部分",
                      "终止下载...", "[信息]重建升级包已停止, 已下载的部分保留, 下次更新时继续"}));
    EXPECT_FALSE(logged(*window, "开始解压升级包文件..."));
    EXPECT_FALSE(logged(*window, "[信息]无法重建升级包"));
    EXPECT_TRUE(window->btnStopDownload->isHidden());
    EXPECT_TRUE(window->btnUpdate->isEnabled());
    EXPECT_TRUE(started.empty());
    // What arrived, as the record of the stopped rebuild keeps it for the next run.
    std::vector<std::pair<uint64_t, uint64_t>> had;
    uint64_t hadBytes = 0;
    for (const std::string& line :
         splitLines(readFile(updaterDir() + "Update/1.2.3.4.7client.rar.ranges"))) {
        unsigned long long offset = 0, size = 0;
        if (std::sscanf(line.c_str(), "range\t%llu\t%llu", &offset, &size) == 2) {
            had.emplace_back(offset, size);
            hadBytes += size;
        }
    }
    EXPECT_GT(hadBytes, 0u);
    const std::string path = "/slow/update/1.2.3.4.7/client.rar";
    const size_t firstRun = askedRanges(nginx.accessLog(), path).size();
    EXPECT_GE(firstRun, 2u) << nginx.accessLog();

    QTest::mouseClick(window->btnUpdate, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !started.empty(); }, 60000)) << memo(*window);
    for (const auto& [name, bytes] : newer)
        EXPECT_TRUE(readFile(updaterDir() + name) == bytes) << name;
    const auto asked = askedRanges(nginx.accessLog(), path);
    ASSERT_GT(asked.size(), firstRun);
    uint64_t secondBytes = 0;
    for (size_t i = firstRun; i < asked.size(); ++i) {
        const auto [offset, size] = asked[i];
        secondBytes += size;
        for (const auto& [from, count] : had)
            EXPECT_TRUE(offset + size <= from || from + count <= offset)
                << "asked again for bytes " << from << "+" << count;
    }
    EXPECT_EQ(secondBytes + hadBytes, 6u << 20) << "plus nothing but the two files' bytes";
    EXPECT_FALSE(std::filesystem::exists(updaterDir() + "Update/1.2.3.4.7client.rar.ranges"));
}

// A halted rollout holds an automatic run of a small version back before anything else is asked;
// the operator's "更 新" is not held back and installs it without asking for the record at all.
TEST_F(UpdateWindow, AHaltedRolloutHoldsTheAutomaticRunButNotTheOperatorsUpdate) {
    Rar5Writer archive;
    archive.addFile("bin/client.dat", "small version 7");
    archive.write(tree.put("1.2.3.4.7/client.rar", ""));
    tree.put("1.2.3.4.7/client.rar.rollout",
             "ZulUpdate-Rollout\t1\npath\t1.2.3.4.7/client.rar\npercent\t0\nserial\t5\n");
    writeOptions(nginx.baseUrl() + "update/", "UnattendedGraceSeconds=1\r\n");
    {
        auto automatic = start({QStringLiteral("1.2.3.4"), QStringLiteral("caller.sh"),
                                QStringLiteral("7"), QStringLiteral("1")});
        ASSERT_TRUE(waitUntil([&] { return terminations > 0; }, 20000)) << memo(*automatic);
        EXPECT_EQ(automatic->exitCode(), 11);
        EXPECT_TRUE(logged(*automatic, "[信息]版本[1.2.3.4.7]已暂停发布(0%), 暂不更新"))
            << memo(*automatic);
        EXPECT_EQ(started,
                  (std::vector<std::pair<std::string, std::string>>{{"caller.sh", updaterDir()}}));
    }
    EXPECT_EQ(nginx.accessLog().find("zulupdateversion.txt"), std::string::npos);
    EXPECT_EQ(nginx.accessLog().find("/1.2.3.4.7/client.rar "), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(updaterDir() + "bin/client.dat"));

    const size_t logBefore = nginx.accessLog().size();
    started.clear();
    terminations = 0;
    auto manual =
        start({QStringLiteral("1.2.3.4"), QStringLiteral("caller.sh"), QStringLiteral("7")});
    manual->edtUrl->setText(QStringLiteral("1.2.3.4"));
    QTest::mouseClick(manual->btnUpdate, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !started.empty(); }, 60000)) << memo(*manual);
    EXPECT_EQ(readFile(updaterDir() + "bin/client.dat"), "small version 7");
    const std::string manualRequests = nginx.accessLog().substr(logBefore);
    EXPECT_EQ(manualRequests.find(".rollout"), std::string::npos) << manualRequests;
    EXPECT_NE(manualRequests.find("/1.2.3.4.7/client.rar "), std::string::npos) << manualRequests;
}
