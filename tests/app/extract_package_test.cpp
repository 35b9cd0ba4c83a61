// Unpacking a package into an installation through the window, with the real archive library.
#include <signal.h>
#include <QProcess>
#include <QTest>
#include <filesystem>
#include <map>

#include "immutable_path.h"
#include "rar5_writer.h"
#include "rar_archive.h"
#include "window_fixture.h"

using namespace zul;
using namespace zul::test;

namespace {

class ExtractTest : public WindowTest {
protected:
    std::unique_ptr<TfrmMain> window;

    void SetUp() override {
        WindowTest::SetUp();
        std::filesystem::copy_file(std::string(ZUL_BUILD_DIR) + "/unrar/UnRAR.dll",
                                   updaterDir() + "UnRAR.dll");
        window = start({QStringLiteral("1.2.3.4"), QStringLiteral("app.exe"), QStringLiteral("5")});
        window->mmoMain->clear();
    }
    std::string package(const Rar5Writer& writer) {
        std::string path = dir.file("package.rar");
        writer.write(path);
        return path;
    }
    QStringList log() const { return memoTexts(*window); }
    // Every path of the installation with its content ("dir" for a folder), the log folder
    // left out: the extraction writes its lines there.
    std::map<std::string, std::string> installedFiles() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(updaterDir())) {
            const std::string path = entry.path().string();
            if (path.starts_with(updaterDir() + "Update")) continue;
            files[path.substr(updaterDir().size())] =
                entry.is_regular_file() ? std::to_string(std::hash<std::string>()(readFile(path)))
                                        : "dir";
        }
        return files;
    }
    static QString q(const std::string& text) { return QString::fromStdString(text); }
};

}  // namespace

TEST_F(ExtractTest, EveryExistingFileIsReplacedInArchiveOrder) {
    Rar5Writer writer;
    writer.addDirectory("bin");
    writer.addFile("bin/b.txt", "new b");
    writer.addFile("a.txt", "new a");
    writer.addFile("bin/c.txt", std::string(300000, 'c'));
    std::filesystem::create_directories(updaterDir() + "bin");
    for (const char* name : {"a.txt", "bin/b.txt", "bin/c.txt"})
        writeFile(updaterDir() + name, "old");

    ASSERT_TRUE(window->ExtractPackage(package(writer), updaterDir()));
    EXPECT_EQ(readFile(updaterDir() + "a.txt"), "new a");
    EXPECT_EQ(readFile(updaterDir() + "bin/b.txt"), "new b");
    EXPECT_EQ(readFile(updaterDir() + "bin/c.txt"), std::string(300000, 'c'));
    QStringList lines = log();
    ASSERT_GE(lines.size(), 8);
    EXPECT_EQ(lines.at(0), QStringLiteral("文件和文件夹数量:3"));  // the folder is not counted
    EXPECT_TRUE(lines.at(1).startsWith(QStringLiteral("压缩包大小:"))) << lines.at(1).toStdString();
    EXPECT_EQ(lines.at(2), QStringLiteral("解压后大小:292.98 KB"));
    EXPECT_TRUE(lines.at(3).startsWith(QStringLiteral("压缩系统:"))) << lines.at(3).toStdString();
    EXPECT_TRUE(lines.at(4).startsWith(QStringLiteral("文件夹大小:"))) << lines.at(4).toStdString();
    EXPECT_EQ(lines.mid(5),
              QStringList({QStringLiteral("正在替换文件:") + q(updaterDir() + "bin/b.txt"),
                           QStringLiteral("正在替换文件:") + q(updaterDir() + "a.txt"),
                           QStringLiteral("正在替换文件:") + q(updaterDir() + "bin/c.txt")}));
    EXPECT_EQ(window->pbMain->value(), 100);
    EXPECT_EQ(window->pbSub->value(), 100);
    EXPECT_FALSE(window->Rarchive->isDLLLoaded());
}

TEST_F(ExtractTest, ARunningProgramIsEndedAndItsFileReplaced) {
    // The machine's real process table and a real program running the file; the program is
    // this test's child, which the updater would never end: the table guards no process here.
    AppContext real = context({QStringLiteral("1.2.3.4"), QStringLiteral("app.exe")});
    real.processes = std::make_shared<ProcProcessTable>("/proc", 0);
    window = std::make_unique<TfrmMain>(real);
    window->mmoMain->clear();
    const std::string server = updaterDir() + "server-" + std::to_string(::getpid());
    std::filesystem::copy_file("/bin/sleep", server);
    QProcess running;
    running.start(q(server), {QStringLiteral("60")});
    ASSERT_TRUE(running.waitForStarted(5000));
    Rar5Writer writer;
    writer.addFile(std::filesystem::path(server).filename().string(), "new server");

    ASSERT_TRUE(window->ExtractPackage(package(writer), updaterDir()));
    EXPECT_TRUE(running.waitForFinished(5000));
    EXPECT_EQ(readFile(server), "new server");
    QStringList lines = log().mid(5);
    EXPECT_EQ(lines,
              QStringList({QStringLiteral("正在替换文件:") + q(server),
                           QStringLiteral("文件进程正在运行中:") + q(server),
                           QStringLiteral("结束文件进程:") + q(server) + QStringLiteral(" 成功")}));
}

// A program the updater started itself runs a file of the package: it is not ended (nor is the
// updater, whose own file a package may hold), and its file is replaced all the same.
TEST_F(ExtractTest, AProgramOfTheUpdatersOwnTreeIsNeverEnded) {
    AppContext real = context({QStringLiteral("1.2.3.4"), QStringLiteral("app.exe")});
    real.processes = std::make_shared<ProcProcessTable>();  // this process stands for the updater
    window = std::make_unique<TfrmMain>(real);
    window->mmoMain->clear();
    const std::string tool = updaterDir() + "tool-" + std::to_string(::getpid());
    std::filesystem::copy_file("/bin/sleep", tool);
    QProcess running;
    running.start(q(tool), {QStringLiteral("60")});
    ASSERT_TRUE(running.waitForStarted(5000));
    Rar5Writer writer;
    writer.addFile(std::filesystem::path(tool).filename().string(), "new tool");

    ASSERT_TRUE(window->ExtractPackage(package(writer), updaterDir()));
    EXPECT_EQ(running.state(), QProcess::Running);
    EXPECT_EQ(readFile(tool), "new tool");
    EXPECT_EQ(log().mid(5), QStringList({QStringLiteral("正在替换文件:") + q(tool)}));
    running.kill();
    running.waitForFinished(5000);
}

// A program that runs a file being replaced is ended first; when it cannot be ended, the
// unpacking stops there and the installation keeps its files.
TEST_F(ExtractTest, AProgramThatCannotBeEndedAbortsTheUnpacking) {
    for (const bool ends : {true, false}) {
        SCOPED_TRACE(ends ? "ended" : "not ended");
        const std::string server = updaterDir() + "server.exe";
        writeFile(server, "old server");
        writeFile(updaterDir() + "later.txt", "old later");
        processes->entries = {{3, "init"}, {41, "server.exe"}};
        processes->paths = {{41, server}};
        processes->terminationSucceeds = {{41, ends}};
        processes->terminated.clear();
        window->mmoMain->clear();
        Rar5Writer writer;
        writer.addFile("server.exe", "new server");
        writer.addFile("later.txt", "new later");

        EXPECT_EQ(window->ExtractPackage(package(writer), updaterDir()), ends);
        EXPECT_EQ(processes->terminated, std::vector<uint32_t>{41});
        EXPECT_EQ(log().mid(5, 3),
                  QStringList({QStringLiteral("正在替换文件:") + q(server),
                               QStringLiteral("文件进程正在运行中:") + q(server),
                               QStringLiteral("结束文件进程:") + q(server) +
                                   (ends ? QStringLiteral(" 成功") : QStringLiteral(" 失败"))}));
        EXPECT_EQ(readFile(server), ends ? "new server" : "old server");
        EXPECT_EQ(readFile(updaterDir() + "later.txt"), ends ? "new later" : "old later");
    }
}

// A log line that cannot be saved (the Update folder replaced by a file) ends the unpacking with
// an exception; the lines held back for the memo are shown all the same, and later lines show at
// once instead of waiting for the next unpacking.
TEST_F(ExtractTest, AnExceptionOutOfTheUnpackingLeavesNoLineOutOfTheMemo) {
    writeFile(updaterDir() + "a.txt", "old a");
    Rar5Writer writer;
    writer.addFile("a.txt", "new a");
    const std::string archive = package(writer);
    const std::string updateFolder = updaterDir() + "Update";
    window->Rarchive->OnReplace = [&](TRAR&, const TRARReplaceData& existing,
                                      const TRARReplaceData& entry, TRARReplace& action) {
        std::filesystem::rename(updateFolder, updateFolder + ".away");
        writeFile(updateFolder, "not a folder");
        window->RarchiveReplace(existing.FileName, entry, action);
    };

    EXPECT_THROW(window->ExtractPackage(archive, updaterDir()), LogFileError);
    std::filesystem::remove(updateFolder);
    std::filesystem::rename(updateFolder + ".away", updateFolder);
    window->ShowLog(QStringLiteral("下载失败,错误码:503"));
    const QStringList lines = log();
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.mid(lines.size() - 2),
              QStringList({QStringLiteral("正在替换文件:") + q(updaterDir() + "a.txt"),
                           QStringLiteral("下载失败,错误码:503")}))
        << lines.join('\n').toStdString();
}

TEST_F(ExtractTest, AnEmptyPackageUnpacksToNothing) {
    ASSERT_TRUE(window->ExtractPackage(package(Rar5Writer()), updaterDir()));
    EXPECT_EQ(log(),
              QStringList({QStringLiteral("文件和文件夹数量:0"),
                           QStringLiteral("压缩包大小:0 Byte"), QStringLiteral("解压后大小:0 Byte"),
                           QStringLiteral("压缩系统:"), QStringLiteral("文件夹大小:0 Byte")}));
    EXPECT_EQ(window->pbMain->value(), 100);
    EXPECT_EQ(window->pbSub->value(), 100);
}

TEST_F(ExtractTest, AMissingPackageLogsOneLine) {
    EXPECT_FALSE(window->ExtractPackage(dir.file("nowhere.rar"), updaterDir()));
    EXPECT_EQ(log(), QStringList(
                         {QStringLiteral("解压失败:目标文件不存在") + q(dir.file("nowhere.rar"))}));
}

// A package whose last entry is damaged leaves every installed file as it was: nothing of it is
// placed, no folder of it is made, no temporary is left; the log names the failing entry.
TEST_F(ExtractTest, ADamagedLastEntryLeavesEveryInstalledFileUnchanged) {
    Rar5Writer writer;
    writer.addFile("good.txt", "new good");
    writer.addFile("bin/server", "new server");
    writer.addFile("later.txt", "new later");
    writer.addFile("bad.txt", "data with a wrong checksum", true);
    writeFile(updaterDir() + "good.txt", "old good");
    writeFile(updaterDir() + "bad.txt", "old bad");
    const std::string archive = package(writer);
    const std::map<std::string, std::string> before = installedFiles();

    EXPECT_FALSE(window->ExtractPackage(archive, updaterDir()));
    EXPECT_EQ(installedFiles(), before);
    QStringList lines = log();
    EXPECT_TRUE(lines.contains(QStringLiteral("解压升级包失败,错误:损坏的数据")))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("[错误]解压失败的文件:bad.txt")))
        << lines.join('\n').toStdString();
}

// A file that cannot be replaced in the middle of the package (an immutable one): every file is
// as it was, and the log names that file, not the archive's last entry.
TEST_F(ExtractTest, AFileThatCannotTakeItsPlaceIsNamedAndNothingChanges) {
    ZUL_REQUIRE_IMMUTABLE_ATTRIBUTE();
    Rar5Writer writer;
    writer.addFile("a.txt", "new a");
    writer.addFile("bin/server", "new server");
    writer.addFile("z.txt", "new z");
    writeFile(updaterDir() + "a.txt", "old a");
    std::filesystem::create_directories(updaterDir() + "bin");
    writeFile(updaterDir() + "bin/server", "old server");
    const std::string archive = package(writer);
    const std::map<std::string, std::string> before = installedFiles();
    {
        ImmutablePath locked(updaterDir() + "bin/server");
        EXPECT_FALSE(window->ExtractPackage(archive, updaterDir()));
    }
    EXPECT_EQ(installedFiles(), before);
    const QStringList lines = log();
    EXPECT_EQ(lines.mid(lines.size() - 2),
              QStringList({QStringLiteral("解压升级包失败,错误:写入失败"),
                           QStringLiteral("[错误]解压失败的文件:bin/server")}))
        << lines.join('\n').toStdString();
}

// A failure before any entry of the package was reached names no file, not even one of the
// package unpacked before it.
TEST_F(ExtractTest, AFailureBeforeTheFirstEntryNamesNoFile) {
    Rar5Writer good;
    good.addFile("earlier.txt", "earlier");
    ASSERT_TRUE(window->ExtractPackage(package(good), updaterDir()));
    writeFile(dir.file("broken.rar"), "Rar!\x1a\x07\x01\x00 but nothing after the signature");
    window->mmoMain->clear();

    EXPECT_FALSE(window->ExtractPackage(dir.file("broken.rar"), updaterDir()));
    const QStringList lines = log();
    EXPECT_FALSE(lines.filter(QStringLiteral("解压升级包失败,错误:")).isEmpty())
        << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.filter(QStringLiteral("[错误]解压失败的文件:")).isEmpty())
        << lines.join('\n').toStdString();
}

TEST_F(ExtractTest, ErrorAndProgressHandlers) {
    window->Rarchive->OnError = nullptr;
    window->RarchiveError(13, roExtract);  // no text for 13, but the extraction stops
    EXPECT_TRUE(window->Rarchive->Aborted());
    EXPECT_TRUE(log().isEmpty());
    // A clock a second further on at every report: each one is painted at once.
    window->rarProgressPaints.setClock(
        [now = std::chrono::milliseconds(0)]() mutable { return now += std::chrono::seconds(1); });
    window->RarchiveProgress(QStringLiteral("a.txt"), 0, 0, 0, 0);
    EXPECT_EQ(window->pbMain->value(), 0);
    EXPECT_EQ(window->pbSub->value(), 0);
    window->RarchiveProgress(QStringLiteral("a.txt"), 3000, 1500, 200, 1);
    EXPECT_EQ(window->pbMain->value(), 0);  // 0.5 goes to the even 0
    EXPECT_EQ(window->pbSub->value(), 50);
    EXPECT_EQ(window->sbRarProgress->panelText(0), QStringLiteral("进度1:1.46 KB/2.93 KB"));
    EXPECT_EQ(window->sbRarProgress->panelText(1), QStringLiteral("进度2:1 Byte/200 Byte"));
    EXPECT_EQ(window->sbRarProgress->panelText(2), QStringLiteral("文件名:a.txt"));
}

// Counts the paints a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

TEST_F(ExtractTest, ProgressIsPaintedByTheThrottleAndEndsOnTheFinalValues) {
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // A clock that stands still: only the first report of the unpacking is let through.
    window->rarProgressPaints.setClock([] { return std::chrono::milliseconds(0); });
    Rar5Writer writer;
    writer.addFile("a.bin", std::string(3 << 20, 'a'));
    writer.addFile("b.bin", std::string(1 << 20, 'b'));
    int reports = 0;
    auto logic = window->Rarchive->OnProgress;
    window->Rarchive->OnProgress = [&](TRAR& rar, const std::u16string& name, uint32_t a,
                                       uint32_t b, uint32_t c, uint32_t d) {
        ++reports;
        logic(rar, name, a, b, c, d);
    };
    PaintCounter bar(window->pbMain), panels(window->sbRarProgress);

    ASSERT_TRUE(window->ExtractPackage(package(writer), updaterDir()));
    EXPECT_GE(reports, 20);
    // The first report, the last one at the end and the bars set to full: a few paints, however
    // many reports.
    EXPECT_LE(bar.paints, 3);
    EXPECT_LE(panels.paints, 2);
    EXPECT_EQ(window->sbRarProgress->panelText(0), QStringLiteral("进度1:4 MB/4 MB"));
    EXPECT_EQ(window->sbRarProgress->panelText(1), QStringLiteral("进度2:1 MB/1 MB"));
    EXPECT_EQ(window->sbRarProgress->panelText(2), QStringLiteral("文件名:b.bin"));
    EXPECT_EQ(window->pbMain->value(), 100);
    EXPECT_EQ(window->pbSub->value(), 100);
}

// The shop's identity is the updater's own file: a package that would write it, however the
// entry spells the path, is refused whole; names that only look alike unpack as any other.
TEST_F(ExtractTest, APackageThatWouldWriteTheShopsIdentityIsRefusedWhole) {
    std::filesystem::create_directories(updaterDir() + "Update");
    const std::string kept = std::string(32, '5') + "\n";
    writeFile(updaterDir() + "Update/ZulUpdate.id", kept);
    const struct {
        const char* entry;
        bool refused;
    } cases[] = {
        {"Update/ZulUpdate.id", true},      {"./Update/ZulUpdate.id", true},
        {"Update//ZulUpdate.id", true},     {"Update/./ZulUpdate.id", true},
        {"update/ZulUpdate.id", false},     {"Update/ZulUpdate.id.bak", false},
        {"bin/Update/ZulUpdate.id", false},
    };
    for (const auto& c : cases) {
        Rar5Writer writer;
        writer.addFile("a.txt", "from the package");
        writer.addFile(c.entry, "forged\n");
        EXPECT_EQ(window->ExtractPackage(package(writer), updaterDir()), !c.refused) << c.entry;
        EXPECT_EQ(readFile(updaterDir() + "Update/ZulUpdate.id"), kept) << c.entry;
        EXPECT_EQ(std::filesystem::exists(updaterDir() + "a.txt"), !c.refused) << c.entry;
        std::filesystem::remove(updaterDir() + "a.txt");
    }
    EXPECT_TRUE(log().contains(QStringLiteral("解压升级包失败,错误:创建失败")));
}
