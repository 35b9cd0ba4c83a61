// The result of an automatic run: its exit code, the back-off after failures, the status record
// that carries both from one run to the next, and the version text the server names.
#include <gtest/gtest.h>

#include <set>

#include "run_outcome.h"
#include "status_record.h"
#include "temp_dir.h"
#include "version_text.h"

using namespace zul;
using namespace zul::test;
using namespace std::chrono_literals;

// Three results exit with 0. Every other result has its own code from 2 to 14, and only the four
// results with codes 4 to 7 count as failures.
TEST(RunOutcome, ZeroOnlyForAFinishedUpdateAndADistinctCodeForEveryOtherClass) {
    const struct {
        RunResult result;
        int exitCode;
        bool failure;
    } cases[] = {{RunResult::Updated, 0, false},
                 {RunResult::UpdatedNotStarted, 0, false},
                 {RunResult::NothingToDo, 0, false},
                 {RunResult::BadCommandLine, 2, false},
                 {RunResult::AnotherUpdaterRunning, 3, false},
                 {RunResult::NetworkOrServer, 4, true},
                 {RunResult::PackageRejected, 5, true},
                 {RunResult::LocalFiles, 6, true},
                 {RunResult::Migration, 7, true},
                 {RunResult::Deferred, 8, false},
                 {RunResult::Interrupted, 9, false},
                 {RunResult::NewUpdaterDownloaded, 10, false},
                 {RunResult::NotYet, 11, false},
                 {RunResult::RolledBack, 12, false},
                 {RunResult::Revoked, 13, false},
                 {RunResult::NoRollbackSet, 14, false}};
    // insert().second is false for a name already in the set, so any two results sharing a name
    // would fail the test.
    std::set<std::string_view> names;
    for (const auto& c : cases) {
        SCOPED_TRACE(resultName(c.result));
        EXPECT_EQ(exitCodeOf(c.result), c.exitCode);
        EXPECT_EQ(isFailure(c.result), c.failure);
        EXPECT_TRUE(names.insert(resultName(c.result)).second);
    }
    // This text is what the status record writes on its Result line, as the file test further down
    // shows.
    EXPECT_EQ(resultName(RunResult::AnotherUpdaterRunning), "another updater running");
    // A shop held back by a rollout keeps its failures; a rollback is a finished run.
    EXPECT_FALSE(clearsFailures(RunResult::NotYet));
    EXPECT_TRUE(clearsFailures(RunResult::RolledBack));
}

TEST(RunOutcome, TheBackOffDoublesFromOneMinuteToSixHoursWithinItsJitter) {
    const struct {
        int failures;
        std::chrono::seconds low, high;  // jitter 0 and 1
    } cases[] = {{1, 45s, 75s},    {2, 90s, 150s},   {3, 180s, 300s},   {9, 11520s, 19200s},
                 {10, 16200s, 6h}, {11, 16200s, 6h}, {1000, 16200s, 6h}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failures);
        EXPECT_EQ(backoffDelay(c.failures, 0.0), c.low);
        EXPECT_EQ(backoffDelay(c.failures, 1.0), c.high);
        EXPECT_GT(backoffDelay(c.failures, 0.5), c.low);
        EXPECT_LE(backoffDelay(c.failures, 0.5), c.high);
    }
}

namespace {

// A fixed moment keeps the expected times in the records exact.
const QDateTime kNoon(QDate(2026, 12, 13), QTime(12, 0, 0));

// The summary ends minutesAfterNoon after kNoon and starts 5 s earlier, with an empty small
// version and a fixed last line.
RunSummary runOf(const QString& version, RunResult result, int minutesAfterNoon = 0) {
    const QDateTime end = kNoon.addSecs(60 * minutesAfterNoon);
    return {version, QString(), result, QStringLiteral("[错误]某一行"), end.addSecs(-5), end};
}

}  // namespace

// One failure at jitter 0 sets nextTry to 45 s after the end. The run is deferred only before that
// moment (at 44 s, not at 45 s), and only for the same version and small version.
TEST(StatusRecord, FailuresOfOneTargetCountUpDeferTheNextRunAndAFinishedRunClearsThem) {
    std::optional<StatusRecord> record;
    const QString target = QStringLiteral("1.2.3.4");
    record = nextStatusRecord(record, runOf(target, RunResult::NetworkOrServer), 0.0);
    EXPECT_EQ(record->failuresInRow, 1);
    EXPECT_EQ(*record->nextTry, kNoon.addSecs(45));
    EXPECT_TRUE(runDeferred(record, target, QString(), kNoon.addSecs(44)));
    EXPECT_FALSE(runDeferred(record, target, QString(), kNoon.addSecs(45)));
    EXPECT_FALSE(runDeferred(record, target, QStringLiteral("7"), kNoon.addSecs(1)))
        << "a small version is another target";
    EXPECT_FALSE(runDeferred(record, QStringLiteral("1.2.3.5"), QString(), kNoon.addSecs(1)));

    // A deferral, a second updater and a bad command line leave the count and the wait alone.
    for (RunResult neutral :
         {RunResult::Deferred, RunResult::AnotherUpdaterRunning, RunResult::BadCommandLine}) {
        record = nextStatusRecord(record, runOf(QStringLiteral("9.9.9.9"), neutral), 0.0);
        EXPECT_EQ(record->version, target);
        EXPECT_EQ(record->failuresInRow, 1);
        EXPECT_EQ(record->result, QString::fromLatin1(resultName(neutral)));
        EXPECT_EQ(record->exitCode, exitCodeOf(neutral));
    }
    // Second failure, ending at minute 2, jitter 1: 60·2·1.25 = 150 s, so nextTry is 120 + 150 s
    // after kNoon.
    record = nextStatusRecord(record, runOf(target, RunResult::PackageRejected, 2), 1.0);
    EXPECT_EQ(record->failuresInRow, 2);
    EXPECT_EQ(*record->nextTry, kNoon.addSecs(120 + 150));
    // Another target starts counting afresh; a finished run clears the count.
    record = nextStatusRecord(record, runOf(QStringLiteral("1.2.3.5"), RunResult::Migration), 0.0);
    EXPECT_EQ(record->failuresInRow, 1);
    // A finished update clears the count and the wait, and stores exit code 0.
    record = nextStatusRecord(record, runOf(QStringLiteral("1.2.3.5"), RunResult::Updated), 0.0);
    EXPECT_EQ(record->failuresInRow, 0);
    EXPECT_FALSE(record->nextTry);
    EXPECT_EQ(record->exitCode, 0);
}

TEST(StatusRecord, IsWrittenWholeInTheCodePageAndReadBack) {
    TempDir dir;
    const StatusRecordFile file(dir.file("ZulUpdate.status"), CodePage("CP936"));
    EXPECT_FALSE(file.read());
    RunSummary run = runOf(QStringLiteral("1.2.3.4"), RunResult::NetworkOrServer);
    run.smallVersion = QStringLiteral("7");
    // The line breaks must not end up in the file, so that the value cannot start a new line or
    // section there.
    run.lastLine =
        QStringLiteral("服务器不存在文件:http://x/1.2.3.4.7/client.rar\r\n[Status]\nX=1");
    file.write(nextStatusRecord(std::nullopt, run, 0.0));

    const std::string bytes = readFile(dir.file("ZulUpdate.status"));
    // rfind(..., 0) returning 0 tests a prefix: the file begins with the section and these keys,
    // in this order.
    EXPECT_EQ(bytes.rfind("[Status]\r\nVersion=1.2.3.4\r\nSmallVersion=7\r\n"
                          "Result=network or server\r\nExitCode=4\r\n",
                          0),
              0u)
        << bytes;
    EXPECT_NE(bytes.find(CodePage("CP936").encode(u"服务器不存在文件")), std::string::npos);
    // Start and End are 5 s apart, and NextTry lies 45 s after End.
    EXPECT_NE(bytes.find("Start=2026-12-13 11:59:55\r\nEnd=2026-12-13 12:00:00\r\n"
                         "FailuresInRow=1\r\nNextTry=2026-12-13 12:00:45\r\n"),
              std::string::npos)
        << bytes;
    const std::optional<StatusRecord> back = file.read();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->smallVersion, QStringLiteral("7"));
    // When written, CRLF becomes two spaces and LF becomes one, so the value reads back on a
    // single line.
    EXPECT_EQ(back->lastLine,
              QStringLiteral("服务器不存在文件:http://x/1.2.3.4.7/client.rar  [Status] X=1"))
        << "a line break in a value stays on its line";
    EXPECT_EQ(back->failuresInRow, 1);
    EXPECT_EQ(*back->nextTry, kNoon.addSecs(45));
    EXPECT_EQ(back->end, kNoon);
    // Only the record itself is in the folder, so the whole-file write removed its temporary.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file stays behind";
}

// Blanks and line breaks around the text are trimmed. The text must then be four decimal fields of
// at most 65535, with no sign, no empty field, no inner blank and no other character.
TEST(ServerVersionText, BlanksAndLineBreaksAroundAreDroppedAndOnlyFourDecimalFieldsPass) {
    const struct {
        const char* text;
        const char* version;  // null: refused
    } cases[] = {{"2.0.0.0", "2.0.0.0"},
                 {"2.0.0.0\n", "2.0.0.0"},
                 {"\r\n 2.0.0.1 \r\n\t", "2.0.0.1"},
                 {"65535.0.0.1", "65535.0.0.1"},
                 {"2.0.0", nullptr},
                 {"2.0.0.0.0", nullptr},
                 {"2.0..0", nullptr},
                 {"2.0.0.0/../x", nullptr},
                 {"../../2.0.0.0", nullptr},
                 {"2.0.0.0\n2.0.0.1", nullptr},
                 {"2.0.0.\x1b", nullptr},
                 {"2.0. 0.0", nullptr},
                 {"65536.0.0.0", nullptr},
                 {"1.2.3.a", nullptr},
                 {"+1.2.3.4", nullptr},
                 {"", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<QString> version = serverUpdaterVersion(QString::fromUtf8(c.text));
        if (c.version)
            EXPECT_EQ(version, QString::fromLatin1(c.version));
        else
            EXPECT_FALSE(version);
    }
    // A NUL after valid text is not trimmed, so the text is refused.
    EXPECT_FALSE(serverUpdaterVersion(QStringLiteral("2.0.0.0") + QChar(0)));
    // Control characters are written as \x and two lower-case hex digits.
    EXPECT_EQ(printableExcerpt(QStringLiteral("2.0\x1b") + QChar(0) + QStringLiteral(".0")),
              QStringLiteral("2.0\\x1b\\x00.0"));
    // A long text is cut to 40 characters, followed by "...".
    EXPECT_EQ(printableExcerpt(QString(50, QLatin1Char('9'))),
              QString(40, QLatin1Char('9')) + "...");
}

// No record can keep a shop from updating: a NextTry further ahead than the longest back-off can
// set (a clock that was wrong, a restored record) counts as now, and a record that cannot be
// read is no record (the run's end writes a new one over it).
TEST(StatusRecord, ARecordCannotDeferAShopForEver) {
    // With 12 failures the longest back-off applies. A NextTry is honoured up to 6 h × 1.25 =
    // 27000 s ahead of now; one second more counts as due now.
    const QString target = QStringLiteral("1.2.3.4");
    StatusRecord record;
    record.version = target;
    record.failuresInRow = 12;
    const struct {
        const char* what;
        QDateTime nextTry;
        bool deferred;
    } cases[] = {
        {"within the longest back-off", kNoon.addSecs(6 * 3600), true},
        {"at the longest back-off and its spread", kNoon.addSecs(7 * 3600 + 1800), true},
        {"beyond it", kNoon.addSecs(7 * 3600 + 1801), false},
        {"in 2099", QDateTime(QDate(2099, 1, 1), QTime(0, 0)), false},
    };
    for (const auto& c : cases) {
        record.nextTry = c.nextTry;
        EXPECT_EQ(runDeferred(record, target, QString(), kNoon), c.deferred) << c.what;
    }

    TempDir dir;
    const StatusRecordFile file(dir.file("ZulUpdate.status"), CodePage("CP936"));
    const struct {
        const char* what;
        std::string bytes;
    } unreadable[] = {
        {"larger than a record",
         "[Status]\r\nVersion=1.2.3.4\r\nFailuresInRow=3\r\n" + std::string(1 << 20, ';')},
        {"garbage", std::string("\x00\xff[Sta\x01tus\r\n\x80", 12)},
    };
    for (const auto& c : unreadable) {
        writeFile(file.path(), c.bytes);
        EXPECT_FALSE(file.read()) << c.what;
    }
    std::filesystem::remove(file.path());
    // A folder in the record's place reads as no record.
    std::filesystem::create_directory(file.path());
    EXPECT_FALSE(file.read()) << "a folder in its place";
    std::filesystem::remove(file.path());

    // A count that would overflow stays a count.
    writeFile(file.path(), "[Status]\r\nVersion=1.2.3.4\r\nFailuresInRow=2147483647\r\n");
    const std::optional<StatusRecord> huge = file.read();
    ASSERT_TRUE(huge);
    const StatusRecord next =
        nextStatusRecord(huge, runOf(target, RunResult::NetworkOrServer), 0.0);
    EXPECT_GT(next.failuresInRow, 1);
    EXPECT_LE(*next.nextTry, kNoon.addSecs(6 * 3600));
}
