/*
 * Runs shell command lines through TDosCommand and checks what returns: output split at CR, LF or
 * CR LF, error output merged in order, exit codes with signals as negated numbers, and text
 * converted through the given code page. Each test sets a command line and an output list before
 * Execute2, which waits in a nested event loop, so a QCoreApplication must exist first. Further
 * tests check the child's environment, descriptors and process group, that NewLine signals and
 * timers arrive during the wait, and that a background child does not delay the return.
 */
#include "dos_command.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QThread>
#include <QTimer>
#include <filesystem>

#include "qt_application.h"
#include "temp_dir.h"

using zul::CodePage;
using zul::TDosCommand;

namespace {

struct Finished {
    int32_t exitCode;
    QStringList lines;
};

// Builds a fresh command per call and checks that Execute2's result equals ExitCode and that
// LastError stays empty, so any test using it also fails when the shell cannot start.
Finished run(const QString& commandLine, CodePage codePage = CodePage("UTF-8")) {
    zul::test::ensureQtApplication();
    TDosCommand command(std::move(codePage));
    QStringList lines;
    command.SetCommandLine(commandLine);
    command.SetOutputLines(&lines);
    const int32_t exitCode = command.Execute2();
    EXPECT_EQ(command.ExitCode(), exitCode);
    EXPECT_TRUE(command.LastError().isEmpty());
    return {exitCode, lines};
}

}  // namespace

TEST(TDosCommand, SplitsOutputAtCrLfAndBoth) {
    const Finished result = run("printf 'a\\nb\\r\\nc\\rd\\n\\ne'");
    EXPECT_EQ(result.lines, (QStringList{"a", "b", "c", "d", "", "e"}));
    EXPECT_EQ(result.exitCode, 0);
}

TEST(TDosCommand, MergesErrorOutputInOrder) {
    EXPECT_EQ(run("echo out; echo err >&2; echo out2").lines, (QStringList{"out", "err", "out2"}));
}

// A child ended by a signal reports the negated signal number, e.g. kill -TERM $$ gives -SIGTERM.
TEST(TDosCommand, ReportsExitCodesAndSignals) {
    const struct {
        const char* command;
        int32_t exitCode;
    } cases[] = {
        {"true", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        {"kill -TERM $$", -SIGTERM},
        {"kill -KILL $$", -SIGKILL},
        {"/nonexistent/program", 127},  // the shell's own "not found"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(run(c.command).exitCode, c.exitCode);
    }
    // The shell's own message reaches the lines only because error output is merged into them.
    EXPECT_TRUE(run("/nonexistent/program").lines.join("\n").contains("not found"));
}

// The third constructor argument names the shell; when it cannot start, the 127 matches the
// shell's not-found code, and only the set LastError and empty lines tell the two apart.
TEST(TDosCommand, ShellThatCannotStartGives127) {
    zul::test::ensureQtApplication();
    TDosCommand command(CodePage("UTF-8"), nullptr, "/nonexistent/sh");
    QStringList lines;
    command.SetCommandLine("echo never");
    command.SetOutputLines(&lines);
    EXPECT_EQ(command.Execute2(), 127);
    EXPECT_EQ(command.ExitCode(), 127);
    EXPECT_FALSE(command.LastError().isEmpty());
    EXPECT_TRUE(lines.isEmpty());
}

TEST(TDosCommand, CommandAndOutputInTheCodePage) {
    // printf writes CP936 bytes directly while echo's text passes through the command line's
    // conversion, so both directions of the code page are checked.
    const Finished result = run("printf '\\326\\320\\316\\304\\n'; echo 文字", CodePage("CP936"));
    EXPECT_EQ(result.lines, (QStringList{u"中文"_qs, u"文字"_qs}));
}

TEST(TDosCommand, EnvironmentIsTheUpdatersPlusAdditions) {
    zul::test::ensureQtApplication();
    // Set before Execute2 so the child inherits them; AddEnvironmentVariable then overrides
    // ZUL_REPLACED, and ZUL_ADDED's $, ; and backticks must come out unexpanded.
    setenv("ZUL_INHERITED", "kept", 1);
    setenv("ZUL_REPLACED", "old", 1);
    TDosCommand command(CodePage("UTF-8"));
    QStringList lines;
    command.AddEnvironmentVariable("ZUL_REPLACED", "new");
    command.AddEnvironmentVariable("ZUL_ADDED", "a b $x;`y`");
    command.SetCommandLine(
        "printf '%s|%s|%s\\n' \"$ZUL_INHERITED\" \"$ZUL_REPLACED\" \"$ZUL_ADDED\"");
    command.SetOutputLines(&lines);
    EXPECT_EQ(command.Execute2(), 0);
    EXPECT_EQ(lines, QStringList{"kept|new|a b $x;`y`"});
    // Removed so later tests in the same process do not inherit them.
    unsetenv("ZUL_INHERITED");
    unsetenv("ZUL_REPLACED");
}

TEST(TDosCommand, ChildHasNullInputOwnGroupAndNoOtherDescriptors) {
    // $$ is the shell: field 5 of /proc stat is its process group, and ls shows the shell's
    // descriptors, not its own.
    const Finished result =
        run("readlink /proc/$$/fd/0; echo $$; cut -d' ' -f5 /proc/$$/stat; ls /proc/$$/fd");
    ASSERT_GE(result.lines.size(), 3);
    EXPECT_EQ(result.lines[0], "/dev/null");
    EXPECT_EQ(result.lines[1], result.lines[2]);  // process group id == the shell's pid
    EXPECT_EQ(result.lines.mid(3), (QStringList{"0", "1", "2"}));
}

TEST(TDosCommand, LinesReachTheOwningThreadWhileTheProcessRuns) {
    zul::test::ensureQtApplication();
    zul::test::TempDir dir;
    const std::string flag = dir.file("flag");
    // "second" only comes when the flag appears, which the test makes on receiving "first".
    const QString script = QString(
                               "echo first; i=0; while [ ! -e '%1' ] && [ $i -lt 400 ]; do "
                               "sleep 0.05; i=$((i+1)); done; "
                               "if [ -e '%1' ]; then echo second; else echo timeout; fi")
                               .arg(QString::fromStdString(flag));
    TDosCommand command(CodePage("UTF-8"));
    QStringList lines;
    QStringList seenAtSignal;
    // Writing the flag on "first" lets "second" appear only if the signal came while the process
    // still ran; otherwise the script waits 400 × 0.05 s = 20 s and prints "timeout".
    QObject::connect(&command, &TDosCommand::NewLine, [&](const QString& line) {
        EXPECT_EQ(QThread::currentThread(), command.thread());
        seenAtSignal = lines;
        if (line == "first") zul::test::writeFile(flag, "");
    });
    command.SetCommandLine(script);
    command.SetOutputLines(&lines);
    EXPECT_EQ(command.Execute2(), 0);
    EXPECT_EQ(lines, (QStringList{"first", "second"}));
    EXPECT_EQ(seenAtSignal, lines);  // each line was in the list when its signal came
}

TEST(TDosCommand, TimersFireWhileExecute2Waits) {
    zul::test::ensureQtApplication();
    zul::test::TempDir dir;
    const std::string flag = dir.file("flag");
    // The process ends early only when the timer, which can fire only inside Execute2's
    // event loop, has made the flag.
    const QString script = QString(
                               "i=0; while [ ! -e '%1' ] && [ $i -lt 400 ]; do "
                               "sleep 0.05; i=$((i+1)); done; [ -e '%1' ] && echo flagged")
                               .arg(QString::fromStdString(flag));
    // Queued before Execute2; with no other loop running here, it can fire only inside Execute2's
    // wait.
    QTimer::singleShot(0, [&] { zul::test::writeFile(flag, ""); });
    TDosCommand command(CodePage("UTF-8"));
    QStringList lines;
    command.SetCommandLine(script);
    command.SetOutputLines(&lines);
    EXPECT_EQ(command.Execute2(), 0);
    EXPECT_EQ(lines, QStringList{"flagged"});
}

TEST(TDosCommand, BackgroundProcessDoesNotHoldTheRunner) {
    // The background sleep keeps the output pipe open; Execute2 returns once the shell ends.
    const Finished result = run("sleep 60 & echo $!");
    ASSERT_EQ(result.lines.size(), 1);
    const pid_t background = result.lines[0].toInt();
    ASSERT_GT(background, 0);
    // A zero from kill with signal 0 shows the sleep still lives, so Execute2 did not wait for the
    // pipe to close; SIGKILL then ends it.
    EXPECT_EQ(::kill(background, 0), 0) << "returned only after the background process ended";
    ::kill(background, SIGKILL);
}
