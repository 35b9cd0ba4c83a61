/*
 * Tests of the updater's main window, each built through the WindowTest fixture's start() with a
 * given command line. The fixture records the message boxes shown, the times the program was told
 * to end and the processes started, and these counts add up over every window started in one test.
 * Each test then checks the widgets, the memo's lines and the files the window left: ZulUpdate.Ini
 * and ZulUpdateDataBase.Ini beside the updater, the re-run script in the current folder and the
 * day's log. Start-up runs in this order: write the configuration, remove stale temporaries, write
 * the re-run script, then read the arguments and report their faults.
 */
#include <QTest>
#include <QWheelEvent>
#include <filesystem>

#include "immutable_path.h"
#include "own_temporary_name.h"
#include "profile_file.h"
#include "window_fixture.h"

using namespace zul;
using namespace zul::test;

namespace {
// The script's name as UTF-16 text, for comparing with message-box and memo text; rerunPath gives
// the encoded bytes that the file system sees.
const char16_t kRerunName[] = u"重新运行上次更新.cmd";
// The window's code page is pinned to 936, and file names are in the code page.
std::string rerunPath(const std::string& cwd) {
    // With an empty cwd this yields the encoded file name alone, which the temporaries test uses
    // to build the script's temporary name.
    return cwd + CodePage("CP936").encode(u"重新运行上次更新.cmd");
}
}  // namespace

// With no arguments the window writes its default configuration files, shows one message box and
// ends once, and it writes no re-run script.
TEST_F(WindowTest, FirstStartWithoutArgumentsWritesDefaultsAndRefuses) {
    auto window = start({});
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, "message");
    EXPECT_EQ(boxes.shown[0].caption, u"斐络自动更新");
    EXPECT_EQ(boxes.shown[0].text, u"更新程序只能命令行调用,无法直接运行");
    EXPECT_EQ(terminations, 1);
    EXPECT_FALSE(std::filesystem::exists(rerunPath(cwd())));
    CodePage cp936("CP936");
    // Compared as CP936 bytes with CRLF line ends; the defaults hold IfResume=0 and no PartCount
    // key.
    EXPECT_EQ(readFile(iniPath()),
              cp936.encode(
                  u"[Option]\r\nUpdateType=Client\r\nHttpServer=http://127.0.0.1:8080/update/\r\n"
                  u"ClientUpdateRARName=client.rar\r\nDataSnapUpdateRARName=datasnap.rar\r\n"
                  u"MiddleWareUpdateRARName=middleware.rar\r\n"
                  u"DataSnapFileName=斐络Snap服务器.exe\r\nIfResume=0\r\n"));
    // The database settings are plain ASCII, so they are compared without encoding.
    EXPECT_EQ(
        readFile(updaterDir() + "ZulUpdateDataBase.Ini"),
        "[DBSet]\r\nDBHost=127.0.0.1:1433/ZULSTOREDB\r\nDBUser=sa\r\nDBPwd=3D58A0F4B9E1C6D2\r\n");
    // It holds the database password: readable by its owner only.
    EXPECT_EQ(std::filesystem::status(updaterDir() + "ZulUpdateDataBase.Ini").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The window as built: nothing else shown.
    EXPECT_EQ(window->edtUrl->text(), QStringLiteral("17.2.100"));
    EXPECT_FALSE(window->cbIfResume->isChecked());
    // 5 is the box's built-in value, the same value shown below when the stored PartCount cannot
    // be read.
    EXPECT_EQ(window->sePartCount->value(), 5);
    EXPECT_FALSE(window->cbNeedCommit->isChecked());
    EXPECT_TRUE(window->btnStopDownload->isHidden());
    EXPECT_TRUE(window->btnDownloadFlyway->isHidden());
    EXPECT_TRUE(window->btnTest->isHidden());
}

// Temporaries of whole-file writes that a killed run left (configuration files beside the
// updater, state files in its Update folders, the re-run script's in the current folder) are
// removed at start-up; files of the user's, and other files' temporaries in the current folder,
// stay.
TEST_F(WindowTest, StartUpRemovesTheTemporariesOfAKilledRunAndNothingElse) {
    // Builds the names that the updater's own whole-file writes give their temporaries, so the
    // test plants exactly what a killed run would leave.
    const auto temporary = [](const std::string& name) {
        return ownTemporaryName(TemporaryKind::WholeFile, name);
    };
    // A folder under the fixture's root whose name is encoded in the code page, so the clean-up
    // has to find it by its encoded bytes.
    const std::string flyway = dir.file("root") + "/" + CodePage("CP936").encode(u"斐络更新/");
    const std::vector<std::string> stale = {
        updaterDir() + temporary("ZulUpdate.Ini"),
        updaterDir() + temporary("ZulUpdateDataBase.Ini"),
        updaterDir() + "Update/" + temporary("1.2.3.4client.rar.down"),
        flyway + temporary("RunSQL.bat"),
        flyway + "Update/" + temporary("flyway.rar.down"),
        cwd() + temporary(rerunPath(""))};
    // These names only look like the updater's temporaries, or they are temporaries of files that
    // are not the updater's, or they are the user's own files.
    const std::vector<std::string> kept = {
        updaterDir() + "ZulUpdate.Ini.a1B2c3", updaterDir() + "Update/notes.txt",
        cwd() + temporary("somebody-elses.txt"), cwd() + ".zul-file-notes123-mine.txt"};
    for (const std::string& path : stale) {
        // The Update folders and the folder at flyway do not exist yet in the fixture, so they are
        // made before each file is written.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        writeFile(path, "half");
    }
    for (const std::string& path : kept) writeFile(path, "mine");
    // Two valid arguments give a start-up with no fault, so only the clean-up's effect is checked.
    auto window = start({QStringLiteral("1.2.3.4"), QStringLiteral("app.exe")});
    for (const std::string& path : stale) EXPECT_FALSE(std::filesystem::exists(path)) << path;
    for (const std::string& path : kept) EXPECT_EQ(readFile(path), "mine") << path;
}

// The script holds the arguments exactly as given, even a faulty command line, because it is
// written before the arguments are checked.
TEST_F(WindowTest, ArgumentFaultsAreShownAfterTheRerunScriptIsWritten) {
    auto onlyVersion = start({QStringLiteral("1.2.3.4")});
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, u"命令行参数[2]调用程序名为空");
    // Each argument is single-quoted after the updater's path, and the script ends with a newline.
    EXPECT_EQ(readFile(rerunPath(cwd())), "#!/bin/sh\n'/opt/zul/ZulUpdate' '1.2.3.4'\n");
    // The owner's execute bit must be set so that the script can be run directly.
    EXPECT_NE(std::filesystem::status(rerunPath(cwd())).permissions() &
                  std::filesystem::perms::owner_exec,
              std::filesystem::perms::none);

    // The fixture's records add up across both starts, which is why the second box is at index 1
    // and two terminations are counted.
    auto badVersion = start({QStringLiteral("1.2.3"), QStringLiteral("app.exe")});
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].text, u"命令行参数[1]不是有效的版本号");
    EXPECT_EQ(readFile(rerunPath(cwd())), "#!/bin/sh\n'/opt/zul/ZulUpdate' '1.2.3' 'app.exe'\n");
    EXPECT_EQ(terminations, 2);
    // A faulty command line arms no automatic run.
    EXPECT_FALSE(badVersion->tmrAutoRun->isActive());
    // The memo names the script by its Unicode name, not by its encoded bytes.
    EXPECT_TRUE(
        memoTexts(*badVersion)
            .contains(QString::fromUtf16(u"创建重新运行脚本 ") + QString::fromUtf16(kRerunName)));
}

// Arguments 3 and 4 choose between a main version update and a small version update. The table
// shows that an empty argument 3 with an argument 4 of "x" falls back to a main version update,
// while an empty argument 3 with "7" logs neither line and arms no automatic run.
TEST_F(WindowTest, ModeTable) {
    const struct {
        QStringList arguments;
        bool automatic;
        QStringList lines;  // logged after the re-run script line
    } cases[] = {
        {{"1.2.3.4", "app.exe"},
         true,
         {"命令行参数[3][4]为空, 进行主版本更新", "自动开始主版本更新"}},
        {{"1.2.3.4", "app.exe", "5"}, false, {"命令行参数[3]不为空, 进行小版本更新"}},
        {{"1.2.3.4", "app.exe", "5", "1"},
         true,
         {"命令行参数[3]不为空, 进行小版本更新", "小版本更新类型1, 全店更新模式"}},
        {{"1.2.3.4", "app.exe", "", "2"}, true, {"小版本更新类型2, 分店更新模式"}},
        {{"1.2.3.4", "app.exe", "5", "3"}, false, {"命令行参数[3]不为空, 进行小版本更新"}},
        {{"1.2.3.4", "app.exe", "", "x"},
         true,
         {"命令行参数[3][4]为空, 进行主版本更新", "自动开始主版本更新"}},
        {{"1.2.3.4", "app.exe", "", "7"}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        auto window = start(c.arguments);
        QStringList lines = memoTexts(*window);
        lines.removeFirst();  // the re-run script line
        EXPECT_EQ(lines, c.lines);
        // The flag, the armed timer and the locked controls all move together: an automatic run
        // disables the update button and the version edit.
        EXPECT_EQ(window->FIsAutoRun, c.automatic);
        EXPECT_EQ(window->tmrAutoRun->isActive(), c.automatic);
        EXPECT_EQ(window->btnUpdate->isEnabled(), !c.automatic);
        EXPECT_EQ(window->edtUrl->isEnabled(), !c.automatic);
        // The version edit shows argument 1 only in automatic mode and otherwise keeps its
        // built-in text.
        EXPECT_EQ(window->edtUrl->text(),
                  c.automatic ? QStringLiteral("1.2.3.4") : QStringLiteral("17.2.100"));
        // QStringList::value returns an empty string when the index is out of range, so the edit
        // is expected to be empty when there is no argument 3.
        EXPECT_EQ(window->LabeledEdit1->text(), c.arguments.value(2));
        EXPECT_EQ(window->windowTitle(), QStringLiteral("软件更新 版本:" ZUL_UPDATER_VERSION));
    }
    // None of the table's command lines is faulty, so no box is shown and the program is never
    // told to end.
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(terminations, 0);
}

TEST_F(WindowTest, TheAutomaticRunStartsOnceAboutASecondLater) {
    // Without UnRAR.dll in the updater's folder the run, once started, ends at its first check.
    const QString firstCheck = QStringLiteral("[错误]解压包【UnRAR.dll】不存在,请检查...");
    auto window = start({QStringLiteral("1.2.3.4"), QStringLiteral("app.exe")});
    EXPECT_TRUE(window->tmrAutoRun->isSingleShot());
    EXPECT_EQ(window->tmrAutoRun->interval(), 1000);
    // This is checked straight after start, before the event loop has run, so the run must not
    // have begun synchronously.
    EXPECT_FALSE(memoTexts(*window).contains(firstCheck)) << "started before its timer";
    EXPECT_FALSE(window->btnUpdate->isEnabled());
    // qWaitFor runs the event loop for up to 10 s until the marker line appears; if it never does,
    // the whole memo is printed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return memoTexts(*window).contains(firstCheck); }, 10000))
        << memoTexts(*window).join(QLatin1Char('\n')).toStdString();
    // A single-shot timer is inactive once it has fired, and the count of 1 shows that the run
    // started only once.
    EXPECT_FALSE(window->tmrAutoRun->isActive()) << "a second run would follow";
    EXPECT_EQ(memoTexts(*window).count(firstCheck), 1);
    // When the run stops at its first check, the update button is enabled again.
    EXPECT_TRUE(window->btnUpdate->isEnabled());
}

// A PartCount that parses is held within 2 to 16 and written back. "20" becomes 16, "0x0C" is read
// as hexadecimal 12, and "0xFFFFFFFF" is -1, which becomes 2. A value that does not parse ("abc",
// or a decimal too big for 32 bits) leaves the box at 5 and the file as it was.
TEST_F(WindowTest, StoredSettingsAreLoadedAndHeldWithinLimits) {
    const struct {
        const char* partCount;
        int shown;
        const char* stored;
    } cases[] = {{"20", 16, "16"},
                 {"1", 2, "2"},
                 {"abc", 5, "abc"},
                 {"9", 9, "9"},
                 {"0x0C", 12, "12"},
                 {"4294967295", 5, "4294967295"},  // decimal beyond 32 bits is no integer, not -1
                 {"0xFFFFFFFF", 2, "2"}};          // hexadecimal is a 32-bit pattern: -1
    for (const auto& c : cases) {
        SCOPED_TRACE(c.partCount);
        // Each case rewrites the whole file, with both boxes ticked and UpdateType present but
        // empty.
        writeFile(iniPath(), std::string("[Option]\r\nIfResume=1\r\nNeedCommit=1\r\nPartCount=") +
                                 c.partCount + "\r\nUpdateType=\r\n");
        auto window =
            start({QStringLiteral("1.2.3.4"), QStringLiteral("app.exe"), QStringLiteral("5")});
        ProfileFile ini(iniPath(), CodePage("CP936"));
        EXPECT_EQ(window->sePartCount->value(), c.shown);
        EXPECT_EQ(ini.readString(u"Option", u"PartCount", u""),
                  QString::fromLatin1(c.stored).toStdU16String());
        EXPECT_TRUE(window->cbIfResume->isChecked());
        EXPECT_TRUE(window->cbNeedCommit->isChecked());
        EXPECT_EQ(ini.readString(u"Option", u"IfResume", u""), u"1");
        // The default "none" tells an absent key from an empty one: UpdateType stays present and
        // empty, and is not replaced with its default value.
        EXPECT_EQ(ini.readString(u"Option", u"UpdateType", u"none"), u"");  // an empty value stays
    }
}

TEST_F(WindowTest, SettingsHandlersWriteAtOnce) {
    auto window =
        start({QStringLiteral("1.2.3.4"), QStringLiteral("app.exe"), QStringLiteral("5")});
    // The window is shown so that the clicks and key presses reach visible widgets.
    window->show();
    ProfileFile ini(iniPath(), CodePage("CP936"));
    QTest::mouseClick(window->cbIfResume, Qt::LeftButton);
    EXPECT_EQ(ini.readString(u"Option", u"IfResume", u""), u"1");
    QTest::mouseClick(window->cbIfResume, Qt::LeftButton);
    EXPECT_EQ(ini.readString(u"Option", u"IfResume", u""), u"0");
    QTest::mouseClick(window->cbNeedCommit, Qt::LeftButton);
    EXPECT_EQ(ini.readString(u"Option", u"NeedCommit", u""), u"1");

    // Typing is not held within the limits; every change writes; leaving the box clamps.
    std::vector<std::u16string> written;
    // Focusing the box and selecting all its text makes the first key replace the whole value.
    window->sePartCount->setFocus();
    window->sePartCount->selectAll();
    // Typing "5" writes 5, then "0" writes 50, which is above the limit of 16, because typing is
    // not clamped.
    for (char key : std::string("50")) {
        QTest::keyClick(window->sePartCount, key);
        written.push_back(ini.readString(u"Option", u"PartCount", u""));
    }
    EXPECT_EQ(written, (std::vector<std::u16string>{u"5", u"50"}));
    QTest::keyClick(window->sePartCount, 'x');  // not a character the box takes
    EXPECT_EQ(window->sePartCount->text(), QStringLiteral("50"));
    // A FocusOut event makes the box clamp its value: 50 becomes 16, and 16 is written.
    QFocusEvent leave(QEvent::FocusOut);
    QApplication::sendEvent(window->sePartCount, &leave);
    EXPECT_EQ(window->sePartCount->value(), 16);
    EXPECT_EQ(ini.readString(u"Option", u"PartCount", u""), u"16");
    window->sePartCount->setFocus();
    window->sePartCount->selectAll();
    // Delete removes the selected text and leaves the box empty.
    QTest::keyClick(window->sePartCount, Qt::Key_Delete);
    EXPECT_EQ(ini.readString(u"Option", u"PartCount", u""), u"2");  // an empty box counts as 2
    // At the maximum of 16, stepping up leaves the value at 16.
    window->sePartCount->setValue(16);
    QTest::keyClick(window->sePartCount, Qt::Key_Up);
    EXPECT_EQ(window->sePartCount->value(), 16);

    // Only the arrows and the Up and Down keys step the box; Page Up, Page Down and the wheel
    // change nothing and write nothing.
    window->sePartCount->setValue(8);
    // Down steps from 8 to 7 and writes 7 at once.
    QTest::keyClick(window->sePartCount, Qt::Key_Down);
    EXPECT_EQ(window->sePartCount->value(), 7);
    EXPECT_EQ(ini.readString(u"Option", u"PartCount", u""), u"7");
    QTest::keyClick(window->sePartCount, Qt::Key_PageUp);
    QTest::keyClick(window->sePartCount, Qt::Key_PageDown);
    // Each wheel event is sent at the box's centre; 120 is one notch up and -120 one notch down.
    const QPoint centre = window->sePartCount->rect().center();
    for (int delta : {120, -120}) {
        QWheelEvent wheel(centre, window->sePartCount->mapToGlobal(centre), QPoint(),
                          QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(window->sePartCount, &wheel);
    }
    EXPECT_EQ(window->sePartCount->value(), 7);
    EXPECT_EQ(ini.readString(u"Option", u"PartCount", u""), u"7");
}

// A folder at ZulUpdate.Ini's path makes the configuration write fail, and the error box names
// that path.
TEST_F(WindowTest, RefusedConfigurationWriteShowsTheErrorAndLeavesTheWindowIdle) {
    // ZulUpdate.Ini cannot be written when a folder stands in its place (root included).
    std::filesystem::create_directories(iniPath());
    // "1.2.3" is not a valid version, yet no argument fault appears, because the refused write
    // ends the start-up before the arguments are read.
    auto window = start({QStringLiteral("1.2.3"), QStringLiteral("app.exe")});
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, "error");
    EXPECT_NE(
        QString::fromStdU16String(boxes.shown[0].text).indexOf(QString::fromStdString(iniPath())),
        -1);
    // The command line was not looked at: no re-run script, no fault message, no run armed.
    EXPECT_FALSE(std::filesystem::exists(rerunPath(cwd())));
    EXPECT_FALSE(window->tmrAutoRun->isActive());
    EXPECT_EQ(terminations, 0);
    // The refused write also ends the start-up before the database settings are written.
    EXPECT_FALSE(std::filesystem::exists(updaterDir() + "ZulUpdateDataBase.Ini"));
}

// A refused write inside a settings handler that the loading of the settings runs ends the
// start-up like any other refused configuration write.
TEST_F(WindowTest, RefusedWriteOfASettingsHandlerWhileLoadingEndsTheStartUp) {
    ZUL_REQUIRE_IMMUTABLE_ATTRIBUTE();
    // Every default is there, so only the handlers write: IfResume (absent: the box is unticked)
    // and PartCount (20 is held at 16).
    writeFile(iniPath(),
              CodePage("CP936").encode(
                  u"[Option]\r\nUpdateType=Client\r\nHttpServer=http://127.0.0.1/\r\n"
                  u"ClientUpdateRARName=client.rar\r\nDataSnapUpdateRARName=datasnap.rar\r\n"
                  u"MiddleWareUpdateRARName=middleware.rar\r\n"
                  u"DataSnapFileName=斐络Snap服务器.exe\r\nPartCount=20\r\n"));
    // These bytes show afterwards that neither handler's write reached the locked file.
    const std::string before = readFile(iniPath());
    std::unique_ptr<TfrmMain> window;
    {
        // The lock lasts only for this block, so it is lifted before the checks.
        ImmutablePath locked(iniPath());
        window = start({QStringLiteral("1.2.3.4"), QStringLiteral("app.exe")});
    }
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, "error");
    EXPECT_NE(
        QString::fromStdU16String(boxes.shown[0].text).indexOf(QString::fromStdString(iniPath())),
        -1);
    EXPECT_EQ(readFile(iniPath()), before);
    EXPECT_FALSE(std::filesystem::exists(rerunPath(cwd())));
    EXPECT_FALSE(window->tmrAutoRun->isActive());
    EXPECT_FALSE(window->FIsAutoRun);
    // An empty UpdateVersion shows that the first argument was never read.
    EXPECT_TRUE(window->UpdateVersion.isEmpty());  // no argument read
    EXPECT_EQ(terminations, 0);
    EXPECT_FALSE(std::filesystem::exists(updaterDir() + "ZulUpdateDataBase.Ini"));
}

// Where the current folder takes no new files, the existing script is rewritten in place.
TEST_F(WindowTest, AnExistingRerunScriptIsRewrittenInAFolderThatTakesNoNewFiles) {
    ZUL_REQUIRE_IMMUTABLE_ATTRIBUTE();
    // An old script is planted so that its full replacement can be checked.
    writeFile(rerunPath(cwd()), "#!/bin/sh\n'old' 'start'\n");
    std::unique_ptr<TfrmMain> window;
    {
        // With the folder locked, the start-up still ends normally: no box is shown and the
        // automatic run is armed.
        ImmutablePath locked(cwd());
        window = start({QStringLiteral("1.2.3.4"), QStringLiteral("app.exe")});
    }
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(readFile(rerunPath(cwd())), "#!/bin/sh\n'/opt/zul/ZulUpdate' '1.2.3.4' 'app.exe'\n");
    EXPECT_TRUE(window->tmrAutoRun->isActive());
}

TEST_F(WindowTest, UnwritableRerunScriptLeavesTheWindowIdle) {
    // The folder makes the script write fail, and the window must then stay idle.
    std::filesystem::create_directories(rerunPath(cwd()));  // a folder in the script's place
    auto window = start({QStringLiteral("1.2.3.4"), QStringLiteral("app.exe")});
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, "error");
    // The error names the script by its file name, which is text in the code page.
    EXPECT_NE(boxes.shown[0].text.find(kRerunName), std::u16string::npos);
    // No run is armed after the failed write, and the update button stays usable.
    EXPECT_FALSE(window->tmrAutoRun->isActive());
    EXPECT_TRUE(window->btnUpdate->isEnabled());
}

// ShowLog drops texts that are only blanks. Texts with leading or trailing blanks are kept as they
// are. The replace flag changes the memo's last line but never writes to the log file.
TEST_F(WindowTest, ShowLogDropsBlankTextsAndReplacesTheLastLineWithoutSaving) {
    auto window =
        start({QStringLiteral("1.2.3.4"), QStringLiteral("app.exe"), QStringLiteral("5")});
    // The log's name is the update folder, then ZulUpdate, then today's date in yyyyMd form. The
    // name is built again here so that the test reads the same file.
    const std::string logFile =
        window->GetUpdateDir() + "ZulUpdate" +
        QDate::currentDate().toString(QStringLiteral("yyyyMd")).toStdString() + ".Log";
    // Only the bytes added after this point are checked.
    const std::string before = readFile(logFile);
    window->ShowLog(QStringLiteral("  \t"));
    window->ShowLog(QStringLiteral(" padded "));
    window->ShowLog(QStringLiteral("progress 1"));
    window->ShowLog(QStringLiteral("progress 2"), true);
    QStringList texts = memoTexts(*window);
    EXPECT_EQ(texts.mid(texts.size() - 2),
              QStringList({QStringLiteral(" padded "), QStringLiteral("progress 2")}));
    std::string added = readFile(logFile).substr(before.size());
    // The text is saved with its own spaces, after whatever the log puts in front of it, and ends
    // in CRLF.
    EXPECT_NE(added.find("   padded \r\n"), std::string::npos);
    EXPECT_NE(added.find("progress 1\r\n"), std::string::npos);
    // "progress 2" only replaced the memo's last line, so the file still holds "progress 1" and
    // not "progress 2".
    EXPECT_EQ(added.find("progress 2"), std::string::npos);
}

TEST_F(WindowTest, ALogLineThatCannotBeSavedIsShownAndRaised) {
    auto window =
        start({QStringLiteral("1.2.3.4"), QStringLiteral("app.exe"), QStringLiteral("5")});
    // Removing the whole update folder, the day's log with it, lets a folder take the log's place.
    std::filesystem::remove_all(window->GetUpdateDir());
    std::filesystem::create_directories(
        window->GetUpdateDir() + "ZulUpdate" +
        QDate::currentDate().toString(QStringLiteral("yyyyMd")).toStdString() + ".Log");
    // The save fails and LogFileError is thrown, but the line has already been added to the memo.
    EXPECT_THROW(window->ShowLog(QStringLiteral("held")), LogFileError);
    EXPECT_EQ(memoTexts(*window).last(), QStringLiteral("held"));
}

// WriteSmallVersion(true) writes SystemSVersion and false writes ShopSVersion, both from argument
// 3 ("7"). Existing keys keep their place and new keys are added at the end of the section.
TEST_F(WindowTest, SmallVersionRecordAndCallerRelaunch) {
    auto window =
        start({QStringLiteral("1.2.3.4"), QStringLiteral("app.exe"), QStringLiteral("7")});
    writeFile(updaterDir() + "Version.ini", "[Ver]\r\nShopSVersion=3\r\n");
    window->WriteSmallVersion(true);
    EXPECT_EQ(readFile(updaterDir() + "Version.ini"),
              "[Ver]\r\nShopSVersion=3\r\nSystemSVersion=7\r\n");
    window->WriteSmallVersion(false);
    EXPECT_EQ(readFile(updaterDir() + "Version.ini"),
              "[Ver]\r\nShopSVersion=7\r\nSystemSVersion=7\r\n");

    // RelaunchCaller starts argument 2 in the updater's folder and logs the given prefix, then the
    // name, then "]...".
    window->RelaunchCaller(QStringLiteral("运行原始调用程序["));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], std::make_pair(std::string("app.exe"), updaterDir()));
    EXPECT_EQ(memoTexts(*window).last(), QStringLiteral("运行原始调用程序[app.exe]..."));
    // With the caller's name cleared, RelaunchCaller starts nothing.
    window->RunProjectName.clear();
    window->RelaunchCaller(QStringLiteral("x["));
    EXPECT_EQ(started.size(), 1u);
}
