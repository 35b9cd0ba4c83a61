// The migration run against a stand-in tool: the log, the judgement, the masking, the
// password's way into the tool and the quoting of every value.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "migration_fixture.h"

using zul::CodePage;
using zul::test::MigrationFixture;
using zul::test::readFile;
using zul::test::storedPassword;
using Log = std::vector<std::u16string>;

namespace {

std::u16string text(const std::string& utf8) {
    return zul::utf8ToUtf16(utf8);
}

// Returns the last count entries, or the whole log when it is shorter.
Log tailOf(const Log& log, size_t count) {
    return count <= log.size() ? Log(log.end() - count, log.end()) : log;
}

}  // namespace

TEST(RunCommand, SuccessfulRunLogsInOrderAndHandsOverThePassword) {
    MigrationFixture f;
    f.writeDatabaseSettings({{u"DBPwd", storedPassword("Sa@Zul2024!")}});
    f.installStandIn("echo 'Successfully applied 2 migrations'; exit 0");

    EXPECT_TRUE(f.buildAndRun());

    const std::u16string batch = f.toolFolder + u"RunSQL.bat";
    // The command is echoed as the batch file holds it, as the first line of the output.
    std::string command = readFile(f.bytesOf(batch));
    // The batch file ends in one newline, which the echoed log line lacks.
    ASSERT_EQ(command.back(), '\n');
    command.pop_back();
    // In the batch file the user is single-quoted and the password is absent.
    EXPECT_NE(command.find("-user='sa'"), std::string::npos) << command;
    EXPECT_EQ(command.find("Sa@Zul2024!"), std::string::npos) << command;
    // The order is: the built batch path, the run announcement, the exit code, the echoed command,
    // the tool's output, then the success line.
    EXPECT_EQ(f.log, (Log{batch, u"执行命令:" + batch, u"ExitCode:0", text(command),
                          u"Successfully applied 2 migrations", u"执行命令成功."}));
    // The shell strips the quotes, so the tool sees each value bare as a single argument.
    EXPECT_EQ(f.recordedArguments(),
              (std::vector<std::string>{
                  "-url=jdbc:jtds:sqlserver://127.0.0.1:1433/ZULSTOREDB", "-user=sa",
                  "-baselineOnMigrate=true", "-encoding=GBK",
                  "-locations=filesystem:" + f.temp.dir() + "server $HOME 'dir'/sql",
                  "-sqlMigrationSuffix=txt", "migrate"}));
    // The password reaches the tool through FLYWAY_PASSWORD, not through the command line.
    EXPECT_EQ(f.recordedPassword(), "Sa@Zul2024!");
}

TEST(RunCommand, JudgesExitCodeAndErrorText) {
    // Uppercase ERROR anywhere in stdout or stderr fails the run even at exit 0, and the success
    // line is still logged before the error line. Lowercase or mixed case does not count. A
    // nonzero exit fails with neither line.
    const struct {
        const char* answer;
        bool success;
        Log tail;
    } cases[] = {
        {"echo 'ERROR: Validate failed'; exit 0",
         false,
         {u"ExitCode:0", u"ERROR: Validate failed", u"执行命令成功.", u"SQL执行行错误..."}},
        {"echo 'error: lower case, Error mixed'; exit 0",
         true,
         {u"ExitCode:0", u"error: lower case, Error mixed", u"执行命令成功."}},
        {"echo 'no such table'; exit 1", false, {u"ExitCode:1", u"no such table"}},
        {"echo 'xERRORx' >&2; exit 2", false, {u"ExitCode:2", u"xERRORx", u"SQL执行行错误..."}},
        // The whole process group is killed: the runner reports the negated signal number.
        {"echo 'going down'; kill -KILL 0", false, {u"ExitCode:-9", u"going down"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        MigrationFixture f;
        f.writeDatabaseSettings({{u"DBPwd", storedPassword("pw")}});
        f.installStandIn(c.answer);
        EXPECT_EQ(f.buildAndRun(), c.success);
        // The exit code, the echoed command, then the tool's output and the judgement.
        Log expected = c.tail;
        // The echoed command depends on the temporary folder's path, so it is taken from the log
        // and placed after the exit code.
        expected.insert(expected.begin() + 1, f.log.at(3));
        EXPECT_EQ(tailOf(f.log, expected.size()), expected);
        // rfind from position 0 tests for a prefix: the quoted tool path, two blanks, then -url=.
        EXPECT_EQ(f.log.at(3).rfind(u"'" + f.toolFolder + u"flyway/flyway'  -url=", 0), 0u)
            << zul::utf16ToUtf8(f.log.at(3));
    }
}

TEST(RunCommand, MasksTheFixedTextAndTheRealPassword) {
    // With lantrix as the password, the fixed text and the real password are the same string.
    for (const std::string password : {"Sa@Zul2024!", "lantrix"}) {
        SCOPED_TRACE(password);
        MigrationFixture f;
        f.writeDatabaseSettings({{u"DBPwd", storedPassword(password)}});
        f.installStandIn("echo \"-password=$FLYWAY_PASSWORD fixed=lantrix Lantrix\"");
        EXPECT_TRUE(f.buildAndRun());
        EXPECT_EQ(f.recordedPassword(), password);
        // The tool's line just before the success line: the password and lantrix both become the
        // mask text, while Lantrix in another case stays.
        EXPECT_EQ(tailOf(f.log, 2)[0], u"-password=密码不给看 fixed=密码不给看 Lantrix");
        for (const auto& line : f.log) EXPECT_EQ(line.find(text(password)), std::u16string::npos);
        EXPECT_EQ(readFile(f.bytesOf(f.toolFolder + u"RunSQL.bat")).find(password),
                  std::string::npos);
    }
}

TEST(RunCommand, ShortStoredPasswordGivesAnEmptyPassword) {
    ::setenv("FLYWAY_PASSWORD", "inherited", 1);  // the updater's own value must not leak in
    MigrationFixture f;
    // Eight hex digits decode to 4 bytes, less than one 8-byte block.
    f.writeDatabaseSettings({{u"DBPwd", u"3D58A0F4"}});
    f.installStandIn("exit 0");
    EXPECT_TRUE(f.buildAndRun());
    ::unsetenv("FLYWAY_PASSWORD");
    // The variable was removed just before these checks so later tests do not inherit it. Set but
    // empty means the inherited value was replaced.
    EXPECT_TRUE(f.passwordVariableWasSet());
    EXPECT_EQ(f.recordedPassword(), "");
}

TEST(RunCommand, ShellCharactersInValuesStayLiteralSingleArguments) {
    MigrationFixture f;
    const std::string root = f.temp.dir();
    // Each value tries a different shell construct, and a marker file under the temporary folder
    // would appear if any of them ran.
    const std::string host = "db host;touch " + root + "host-ran";
    const std::string user = "o'brien $(touch " + root + "user-ran) `touch " + root + "tick-ran`";
    const std::string password = "p w'\"$HOME;`touch " + root + "password-ran`";
    f.writeDatabaseSettings(
        {{u"DBHost", text(host)}, {u"DBUser", text(user)}, {u"DBPwd", storedPassword(password)}});
    f.installStandIn("exit 0");

    EXPECT_TRUE(f.buildAndRun());

    const std::vector<std::string> arguments = f.recordedArguments();
    // Seven arguments mean no value was split at blanks or semicolons.
    ASSERT_EQ(arguments.size(), 7u);
    EXPECT_EQ(arguments[0], "-url=jdbc:jtds:sqlserver://" + host);
    EXPECT_EQ(arguments[1], "-user=" + user);
    EXPECT_EQ(arguments[4], "-locations=filesystem:" + root + "server $HOME 'dir'/sql");
    EXPECT_EQ(f.recordedPassword(), password);
    for (const char* ran : {"host-ran", "user-ran", "tick-ran", "password-ran"})
        EXPECT_FALSE(std::filesystem::exists(root + ran)) << ran;
}

TEST(RunCommand, BatchFileAndOutputInCodePage936) {
    // With code page 936 the settings file, the batch file and the tool's output are all handled
    // as CP936 bytes.
    MigrationFixture f{CodePage("CP936")};
    f.writeDatabaseSettings({{u"DBUser", u"用户"}, {u"DBPwd", storedPassword("\xC3\xDC")}});
    f.installStandIn("printf '\\326\\320\\316\\304 done\\n'; exit 0");  // 中文 in code page 936

    EXPECT_TRUE(f.buildAndRun());

    EXPECT_EQ(tailOf(f.log, 2), (Log{u"中文 done", u"执行命令成功."}));
    // The user name arrives as its CP936 bytes, not as UTF-8.
    EXPECT_EQ(f.recordedArguments().at(1), "-user=" + f.codePage.encode(u"用户"));
    EXPECT_EQ(f.recordedPassword(), "\xC3\xDC");  // 密 in code page 936, passed as it is
    EXPECT_EQ(f.log.front(), f.toolFolder + u"RunSQL.bat");
}

TEST(RunCommand, MissingToolFails) {
    MigrationFixture f;
    f.writeDatabaseSettings({{u"DBPwd", storedPassword("pw")}});
    EXPECT_FALSE(f.buildAndRun());
    EXPECT_EQ(f.log.at(2), u"ExitCode:127");
    EXPECT_FALSE(f.standInRan());
}

TEST(RunCommand, FailureWhileLoggingIsARunError) {
    MigrationFixture f;
    f.writeDatabaseSettings({{u"DBPwd", storedPassword("pw")}});
    f.installStandIn("echo fine; exit 0");
    // Logging the exit-code line throws. The run returns false and logs the run-error prefix with
    // the exception's message.
    f.failLogLinesStartingWith = u"ExitCode:";
    EXPECT_FALSE(f.buildAndRun());
    EXPECT_EQ(tailOf(f.log, 1), Log{u"运行错误:log file locked"});
}

// Another local user could have put a program into a tool folder that is not the updater's
// own: nothing is written into it and nothing is run from it, whichever place on the way up to
// the mount point is open to others.
TEST(RunCommand, UntrustedToolFolderRunsNothing) {
    struct Case {
        const char* what;
        bool batchWritten;  // the tool folder itself passed, only what is run did not
        std::function<std::string(MigrationFixture&)> spoil;  // returns the path named
    } cases[] = {
        {"tool folder writable by others", false,
         [](MigrationFixture& f) {
             std::string folder = f.bytesOf(f.toolFolder);
             ::chmod(folder.c_str(), 0777);
             // Drops the trailing slash so the path matches the one named in the error line.
             folder.pop_back();
             return folder;
         }},
        {"start script writable by group", true,
         [](MigrationFixture& f) {
             const std::string script = f.bytesOf(f.toolFolder + u"flyway/flyway");
             ::chmod(script.c_str(), 0770);
             return script;
         }},
        {"tool folder of another user", false,
         [](MigrationFixture& f) {
             std::string folder = f.bytesOf(f.toolFolder);
             folder.pop_back();
             // Giving the folder to another owner needs root, so an empty path marks the case as
             // skipped.
             if (::chown(folder.c_str(), 65534, 65534) != 0) return std::string();
             return folder;
         }},
        {"mount point writable by others", false,
         [](MigrationFixture& f) {
             ::chmod(f.temp.dir().c_str(), 01777);
             std::string top = f.temp.dir();
             while (top.size() > 1 && top.back() == '/') top.pop_back();
             return top;
         }},
    };
    for (const Case& c : cases) {
        MigrationFixture f;
        f.writeDatabaseSettings({{u"DBPwd", storedPassword("pw")}});
        f.installStandIn("exit 0");
        const std::string named = c.spoil(f);
        if (named.empty()) {
            std::printf("*** %s: NOT CHECKED, giving a folder away needs root ***\n", c.what);
            continue;
        }
        EXPECT_FALSE(f.buildAndRun()) << c.what;
        EXPECT_FALSE(f.standInRan()) << c.what;
        EXPECT_EQ(std::filesystem::exists(f.bytesOf(f.toolFolder + u"RunSQL.bat")), c.batchWritten)
            << c.what;
        ASSERT_FALSE(f.log.empty()) << c.what;
        EXPECT_TRUE(f.log.back().starts_with(u"[错误]Flyway文件夹不安全,不写入也不执行:" +
                                             f.codePage.decode(named)))
            << c.what;
        // No line announces a command run, so the run step was never reached.
        for (const auto& line : f.log) EXPECT_FALSE(line.starts_with(u"执行命令:")) << c.what;
        ::chmod(f.temp.dir().c_str(), 0700);
    }
}
