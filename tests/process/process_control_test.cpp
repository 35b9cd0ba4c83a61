#include "process_control.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "running_program.h"
#include "scripted_process_table.h"
#include "temp_dir.h"

using zul::FindProcessByPath;
using zul::GetProcessImagePath;
using zul::KillProcessByName;
using zul::ProcProcessTable;
using zul::ReplaceRunningFile;
using zul::test::copySleepProgram;
using zul::test::readFile;
using zul::test::RunningProgram;
using zul::test::ScriptedProcessTable;
using zul::test::TempDir;
using zul::test::writeFile;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

// Program names unique to this test process, so that no other process on the machine matches.
std::string uniqueName(const std::string& name) {
    return "zul" + std::to_string(::getpid()) + "-" + name;
}

}  // namespace

// A root run must not end another user's program that merely shares the name.
TEST(KillProcessByName, EndsOnlyProgramsOfThatNameInsideTheInstallation) {
    TempDir dir;
    const std::string installation = dir.file("install") + "/";
    const std::string name = uniqueName("server.exe");
    RunningProgram inside(copySleepProgram(installation + name));
    RunningProgram deeper(copySleepProgram(installation + "bin/" + name));
    RunningProgram outside(copySleepProgram(dir.file("elsewhere/" + name)));
    RunningProgram sibling(copySleepProgram(dir.file("install-old/" + name)));
    RunningProgram otherName(copySleepProgram(installation + uniqueName("other.exe")));
    RunningProgram longer(copySleepProgram(installation + name + ".bak"));

    // The programs are this test's children: a table that guards no process tree ends them.
    ProcProcessTable others("/proc", 0);
    EXPECT_FALSE(KillProcessByName(installation + name, installation, others));  // no folder part
    EXPECT_FALSE(KillProcessByName(uniqueName("nobody-runs-this"), installation, others));
    EXPECT_FALSE(KillProcessByName("", installation, others));
    EXPECT_FALSE(KillProcessByName(name, dir.file("install"), others));  // a folder ends in "/"
    EXPECT_TRUE(inside.running());

    EXPECT_TRUE(KillProcessByName(name, installation, others));
    EXPECT_TRUE(inside.killedBySigkill());
    EXPECT_TRUE(deeper.killedBySigkill());
    EXPECT_TRUE(outside.running());
    EXPECT_TRUE(sibling.running());
    EXPECT_TRUE(otherName.running());
    EXPECT_TRUE(longer.running());
}

// The updater never ends itself nor a process it started (a shell of the console runner, say),
// whatever file they run: on this machine's table the test process stands for the updater.
TEST(KillProcessByName, NeverEndsTheUpdaterNorAProcessItStarted) {
    TempDir dir;
    const std::string installation = dir.file("install") + "/";
    const std::string name = uniqueName("tool.exe");
    RunningProgram child(copySleepProgram(installation + name));
    EXPECT_FALSE(KillProcessByName(name, installation));
    EXPECT_TRUE(child.running());

    // The same on a table of our own: the updater (40), its child (41) and grandchild (42) are
    // left, a program of the same name that the updater did not start (43) is ended.
    ScriptedProcessTable table;
    table.own = 40;
    table.entries = {
        {1, "init", 0}, {40, "ZulUpdate", 1}, {41, "sh", 40}, {42, "app", 41}, {43, "app", 1}};
    for (uint32_t pid : {40u, 41u, 42u, 43u}) table.paths[pid] = "/opt/zul/app";
    table.terminationSucceeds = {{43, true}};
    EXPECT_TRUE(KillProcessByName("app", "/opt/zul/", table));
    EXPECT_EQ(table.terminated, std::vector<uint32_t>{43});
    table.entries[1].executableName = "app";  // the updater's own file has the name looked for
    table.terminated.clear();
    EXPECT_TRUE(KillProcessByName("app", "/opt/zul/", table));
    EXPECT_EQ(table.terminated, std::vector<uint32_t>{43});
}

TEST(KillProcessByName, TriesEveryMatchThroughItsHandleAndReportsTheLastAttempt) {
    struct Case {
        bool firstSucceeds;
        bool lastSucceeds;
    };
    for (const Case& c : {Case{false, true}, Case{true, false}, Case{true, true}}) {
        ScriptedProcessTable table;
        table.entries = {{5, "app.exe"}, {6, "tool.exe"}, {7, "app.exe"}, {8, "app.exe"}};
        // Process 8's path cannot be read (or it ended after the snapshot): it is not ended.
        table.paths = {
            {5, "/opt/zul/app.exe"}, {6, "/opt/zul/tool.exe"}, {7, "/opt/zul/a/app.exe"}};
        table.terminationSucceeds = {{5, c.firstSucceeds}, {7, c.lastSucceeds}};
        EXPECT_EQ(KillProcessByName("app.exe", "/opt/zul/", table), c.lastSucceeds);
        EXPECT_EQ(table.terminated, (std::vector<uint32_t>{5, 7}));
    }
}

// The handle stays with its process: once that process has ended and been reaped, nothing
// is read or signalled through it, whatever process now has the ID.
TEST(ProcessHandle, OutlivedHandleReachesNoProcess) {
    TempDir dir;
    RunningProgram program(copySleepProgram(dir.file(uniqueName("short.exe"))));
    ProcProcessTable table;
    std::unique_ptr<zul::ProcessHandle> handle = table.open(program.id());
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->imagePath(), fs::canonical(dir.file(uniqueName("short.exe"))).string());
    ASSERT_EQ(::kill(program.pid(), SIGKILL), 0);
    ASSERT_TRUE(program.killedBySigkill());
    EXPECT_EQ(handle->imagePath(), "");
    EXPECT_FALSE(handle->terminate());
}

TEST(GetProcessImagePath, GivesTheFullPathOrNothing) {
    TempDir dir;
    const std::string path = copySleepProgram(dir.file("目录/" + uniqueName("服务器.exe")));
    RunningProgram program(path);
    EXPECT_EQ(GetProcessImagePath(program.id()), path);
    EXPECT_EQ(GetProcessImagePath(0), "");
    EXPECT_EQ(GetProcessImagePath(0x7FFFFFF0), "");  // beyond any pid_max
    ASSERT_EQ(::kill(program.pid(), SIGKILL), 0);
    ASSERT_TRUE(program.killedBySigkill());
    EXPECT_EQ(GetProcessImagePath(program.id()), "");  // ended and reaped
}

// Root reads every link but a kernel thread's; another user reads no link of root's init.
TEST(GetProcessImagePath, AProcessWhoseImageCannotBeReadGivesNothing) {
    const uint32_t pid = ::geteuid() == 0 ? 2 : 1;
    std::error_code error;
    (void)fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (!error || !fs::exists("/proc/" + std::to_string(pid)))
        GTEST_SKIP() << "NO PROCESS WITH AN UNREADABLE IMAGE AT PID " << pid
                     << " HERE: the case is covered by ProcessTable.ReadsALaidOutProcRoot only";
    EXPECT_EQ(GetProcessImagePath(pid), "");
}

TEST(FindProcessByPath, FindsTheFirstOtherProcessRunningExactlyThatFile) {
    TempDir dir;
    const std::string name = uniqueName("app.exe");
    const std::string path = copySleepProgram(dir.file("a/" + name));
    const std::string elsewhere = copySleepProgram(dir.file("b/" + name));
    RunningProgram first(path);
    RunningProgram second(path);
    RunningProgram other(elsewhere);
    const uint32_t lower = std::min(first.id(), second.id());
    const uint32_t higher = std::max(first.id(), second.id());

    uint32_t pid = 0;
    EXPECT_TRUE(FindProcessByPath(path, pid));
    EXPECT_EQ(pid, lower);
    EXPECT_TRUE(FindProcessByPath(path, pid));  // the one passed in is left out
    EXPECT_EQ(pid, higher);
    pid = 0;
    EXPECT_TRUE(FindProcessByPath(elsewhere, pid));
    EXPECT_EQ(pid, other.id());

    std::string upperCased = path;
    upperCased.replace(upperCased.rfind("/a/"), 3, "/A/");
    for (const std::string& notRunning : {dir.file("c/" + name), upperCased, name, std::string()}) {
        pid = 4242;
        EXPECT_FALSE(FindProcessByPath(notRunning, pid)) << notRunning;
        EXPECT_EQ(pid, 4242u);
    }
}

// ReplaceRunningFile works on the files of an updater folder that is not the current directory.
class ReplaceRunningFileTest : public ::testing::Test {
protected:
    std::string inFolder(const std::string& name) const { return folder_.dir() + name; }
    void replace(const std::string& source, const std::string& target) {
        ProcProcessTable processes("/proc", 0);  // the test's own programs may be ended
        ReplaceRunningFile(source, target, folder_.dir(), processes,
                           [this](milliseconds pause) { pauses_.push_back(pause); });
    }

    TempDir folder_;
    std::vector<milliseconds> pauses_;
};

TEST_F(ReplaceRunningFileTest, EndsTheTargetsProcessesPausesAndMovesTheSourceOntoIt) {
    const std::string target = uniqueName("服务器.exe");
    const std::string source = "斐络Snap服务器.exe";
    RunningProgram running(copySleepProgram(inFolder(target)));
    RunningProgram sameNameElsewhere(copySleepProgram(folder_.file("other/" + target)));
    writeFile(inFolder(source), "new server");

    replace(source, target);
    EXPECT_TRUE(running.killedBySigkill());
    EXPECT_TRUE(sameNameElsewhere.killedBySigkill());  // inside the updater's folder tree too
    EXPECT_EQ(pauses_, std::vector<milliseconds>{milliseconds(500)});
    EXPECT_EQ(readFile(inFolder(target)), "new server");
    EXPECT_FALSE(fs::exists(inFolder(source)));
}

TEST_F(ReplaceRunningFileTest, AMissingSourceChangesNothingEvenWhileTheTargetRuns) {
    const std::string target = uniqueName("server.exe");
    const std::string path = copySleepProgram(inFolder(target));
    RunningProgram running(path);
    const std::string before = readFile(path);

    replace("missing.exe", target);
    EXPECT_TRUE(running.running());
    EXPECT_TRUE(pauses_.empty());
    EXPECT_EQ(readFile(path), before);
}

TEST_F(ReplaceRunningFileTest, AMissingTargetIsCreatedWithoutEndingAnythingOrPausing) {
    const std::string target = uniqueName("server.exe");
    RunningProgram sameNameElsewhere(copySleepProgram(folder_.file("other/" + target)));
    writeFile(inFolder("new.exe"), "new server");

    replace("new.exe", target);
    EXPECT_TRUE(sameNameElsewhere.running());
    EXPECT_TRUE(pauses_.empty());
    EXPECT_EQ(readFile(inFolder(target)), "new server");
    EXPECT_FALSE(fs::exists(inFolder("new.exe")));
}

// Files of the same names in the current directory play no part: only the updater's folder
// counts, so its target is never ended and deleted for a source it does not have.
TEST_F(ReplaceRunningFileTest, LooksForTheFilesInTheUpdaterFolderOnly) {
    TempDir current;
    const fs::path oldDirectory = fs::current_path();
    fs::current_path(current.path());
    writeFile(current.file("new.exe"), "elsewhere");
    writeFile(current.file("server.exe"), "elsewhere");
    writeFile(inFolder("server.exe"), "old server");

    replace("new.exe", "server.exe");
    fs::current_path(oldDirectory);
    EXPECT_TRUE(pauses_.empty());
    EXPECT_EQ(readFile(inFolder("server.exe")), "old server");
    EXPECT_FALSE(fs::exists(inFolder("new.exe")));
    EXPECT_EQ(readFile(current.file("new.exe")), "elsewhere");
}

TEST_F(ReplaceRunningFileTest, AFailedMoveLeavesTheTargetInPlace) {
    fs::create_directories(inFolder("new.exe"));  // a folder, no file: not a source
    writeFile(inFolder("server.exe"), "old server");
    replace("new.exe", "server.exe");
    EXPECT_EQ(readFile(inFolder("server.exe")), "old server");

    fs::remove(inFolder("new.exe"));
    writeFile(inFolder("new.exe"), "new server");
    fs::remove(inFolder("server.exe"));
    fs::create_directories(inFolder("server.exe/inside"));  // the move onto it fails
    replace("new.exe", "server.exe");
    EXPECT_EQ(readFile(inFolder("new.exe")), "new server");
    EXPECT_TRUE(fs::is_directory(inFolder("server.exe/inside")));
}
