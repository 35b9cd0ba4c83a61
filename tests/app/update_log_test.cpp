/*
 * Checks UpdateLog, which stamps memo lines with the regional date and time and appends lines to a
 * daily file under the installation's Update folder. logAt injects a clock that always returns the
 * same moment, together with the CP936 code page and fixed yyyy/M/d and H:mm:ss formats, so every
 * stamp and file name below follows from kNinthOfMarch. The later tests check how saveLine copes
 * with a file held open, unwritable, replaced by a link, or moved between lines, and that it
 * reopens the path it names on each line.
 */
#include "update_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "temp_dir.h"

using namespace zul;

namespace {

RegionalSettings chineseSettings() {
    RegionalSettings settings;
    settings.shortDateFormat = QStringLiteral("yyyy/M/d");
    settings.longTimeFormat = QStringLiteral("H:mm:ss");
    return settings;
}

// The clock lambda returns the captured moment on every call, so results do not depend on when the
// test runs.
UpdateLog logAt(const std::string& dir, QDateTime when, CodePage codePage = CodePage("CP936"),
                RegionalSettings settings = chineseSettings()) {
    return UpdateLog(dir, codePage, settings, [when] { return when; });
}

const QDateTime kNinthOfMarch(QDate(2017, 3, 9), QTime(14, 5, 33));

}  // namespace

TEST(UpdateLog, MemoLineHasTheTimeStampAndKeepsSurroundingBlanks) {
    test::TempDir dir;
    UpdateLog log = logAt(dir.dir(), kNinthOfMarch);
    EXPECT_EQ(log.memoLine(QStringLiteral("[信息]文件名:[17.2.100client.rar]")).value(),
              QStringLiteral("2017/3/9 14:05:33  [信息]文件名:[17.2.100client.rar]"));
    // The stamp is followed by two spaces and the text exactly as given, leading and trailing
    // blanks included.
    EXPECT_EQ(log.memoLine(QStringLiteral("  x ")).value(),
              QStringLiteral("2017/3/9 14:05:33    x "));
    // Text made only of white space or control characters yields no line at all.
    for (const char* blank : {"", "   ", "\t\r\n", "\x01 \x1f"})
        EXPECT_FALSE(log.memoLine(QString::fromLatin1(blank)).has_value()) << blank;
    UpdateLog midnight = logAt(dir.dir(), QDateTime(QDate(2017, 3, 9), QTime(0, 0)));
    // At midnight the time part is left out and only the date precedes the two spaces.
    EXPECT_EQ(midnight.memoLine(QStringLiteral("a")).value(), QStringLiteral("2017/3/9  a"));
}

TEST(UpdateLog, DailyFileNamedByTheShortDateWithoutSlashes) {
    test::TempDir dir;
    UpdateLog log = logAt(dir.file("deep/er") + "/", kNinthOfMarch);
    // The name is ZulUpdate, then the formatted short date with its slashes dropped (no zero
    // padding under yyyy/M/d), then .Log.
    EXPECT_EQ(log.todaysFile(), dir.file("deep/er/Update/ZulUpdate201739.Log"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("deep/er/Update")));  // parents made too
    RegionalSettings iso = chineseSettings();
    iso.shortDateFormat = QStringLiteral("yyyy-MM-dd");
    EXPECT_EQ(logAt(dir.dir(), kNinthOfMarch, CodePage("CP936"), iso).todaysFile(),
              dir.file("Update/ZulUpdate2017-03-09.Log"));
}

TEST(UpdateLog, LinesAreAppendedInTheCodePageWithCrLf) {
    test::TempDir dir;
    UpdateLog log = logAt(dir.dir(), kNinthOfMarch);
    test::writeFile(log.todaysFile(), "earlier run\r\n");
    // The emoji has no CP936 form and becomes a single question mark; the earlier run's content
    // stays because lines are appended.
    log.saveLine(QStringLiteral("更新 \U0001F600"));
    log.saveLine(QStringLiteral("second"));
    EXPECT_EQ(test::readFile(log.todaysFile()),
              "earlier run\r\n" + CodePage("CP936").encode(u"更新 ") + "?\r\nsecond\r\n");
}

TEST(UpdateLog, ALogFileHeldOpenByAnotherReaderStillGetsEveryLine) {
    test::TempDir dir;
    UpdateLog log = logAt(dir.dir(), kNinthOfMarch);
    log.saveLine(QStringLiteral("first"));
    // A second open handle on the file must not stop the next append.
    std::ifstream reader(log.todaysFile(), std::ios::binary);  // held open read-only meanwhile
    ASSERT_TRUE(reader.is_open());
    log.saveLine(QStringLiteral("second"));
    EXPECT_EQ(test::readFile(log.todaysFile()), "first\r\nsecond\r\n");
}

TEST(UpdateLog, UnwritableLogFileRaisesAnErrorNamingIt) {
    test::TempDir dir;
    UpdateLog log = logAt(dir.dir(), kNinthOfMarch);
    // A folder in the log file's place cannot be opened for appending, not even by root.
    std::filesystem::create_directories(log.todaysFile());
    try {
        log.saveLine(QStringLiteral("x"));
        FAIL() << "no error";
    } catch (const LogFileError& error) {
        // The message names the log file, so the failure can be traced to its path.
        EXPECT_NE(std::string(error.what()).find("ZulUpdate201739.Log"), std::string::npos);
    }
}

// A link planted at today's log file, whether it points inside the installation or out of it,
// is refused: the line is not appended through it.
TEST(UpdateLog, LinkAtTheLogFileIsRefusedAndItsTargetLeftAlone) {
    test::TempDir dir;
    UpdateLog log = logAt(dir.file("app") + "/", kNinthOfMarch);
    const std::string logFile = log.todaysFile();  // makes app/Update/
    for (const std::string& target : {dir.file("app/victim.txt"), dir.file("outside.txt")}) {
        test::writeFile(target, "keep");
        // Removing first lets create_symlink succeed in the second round, where the previous link
        // is still there; remove on a missing path just returns false.
        std::filesystem::remove(logFile);
        std::filesystem::create_symlink(target, logFile);
        try {
            log.saveLine(QStringLiteral("x"));
            ADD_FAILURE() << "no error for a link to " << target;
        } catch (const LogFileError& error) {
            EXPECT_NE(std::string(error.what()).find("symbolic link"), std::string::npos);
            EXPECT_NE(std::string(error.what()).find("ZulUpdate201739.Log"), std::string::npos);
        }
        EXPECT_EQ(test::readFile(target), "keep");
    }
}

// The file stays open between lines, yet a line always lands in the file now at today's path:
// removed, renamed away or replaced meanwhile, it is opened anew; a link put there is refused.
TEST(UpdateLog, LineAfterTheFileWasMovedLandsAtTodaysPath) {
    test::TempDir dir;
    UpdateLog log = logAt(dir.file("app") + "/", kNinthOfMarch);
    const std::string logFile = log.todaysFile();
    log.saveLine(QStringLiteral("first"));
    std::filesystem::rename(logFile, dir.file("renamed.log"));
    log.saveLine(QStringLiteral("after rename"));
    // Only the new line is at today's path, so the log did not go on writing through its handle to
    // the renamed file.
    EXPECT_EQ(test::readFile(logFile), "after rename\r\n");
    EXPECT_EQ(test::readFile(dir.file("renamed.log")), "first\r\n");

    std::filesystem::remove_all(dir.file("app/Update"));
    // The whole Update folder is gone, so saveLine has to make it again before the line can land.
    log.saveLine(QStringLiteral("after removal"));
    EXPECT_EQ(test::readFile(logFile), "after removal\r\n");

    test::writeFile(dir.file("replacement"), "other\r\n");
    std::filesystem::rename(dir.file("replacement"), logFile);
    log.saveLine(QStringLiteral("after replacement"));
    // The replacement's own content stays ahead of the line, so reopening appends and does not
    // truncate.
    EXPECT_EQ(test::readFile(logFile), "other\r\nafter replacement\r\n");

    test::writeFile(dir.file("victim.txt"), "keep");
    std::filesystem::remove(logFile);
    std::filesystem::create_symlink(dir.file("victim.txt"), logFile);
    EXPECT_THROW(log.saveLine(QStringLiteral("through a link")), LogFileError);
    EXPECT_EQ(test::readFile(dir.file("victim.txt")), "keep");
}
