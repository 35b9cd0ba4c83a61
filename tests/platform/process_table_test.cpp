/*
 * Tests ProcProcessTable, which lists processes and their image paths by reading a proc-style
 * directory tree, either a fake root laid out by fakeProcess or the real /proc. Each process
 * directory may hold an exe link and a comm file; the expectations show the name comes from the
 * link's file name when there is one and from comm otherwise, that a " (deleted)" suffix on the
 * link target is dropped unless a file of exactly that name exists, and that only plain decimal
 * directory names in range count as processes. Live child processes check snapshot, imagePath and
 * terminate against the real /proc.
 */
#include "process_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "running_program.h"
#include "temp_dir.h"

using zul::ProcessEntry;
using zul::ProcProcessTable;
using zul::test::copySleepProgram;
using zul::test::RunningProgram;
using zul::test::TempDir;
using zul::test::writeFile;
namespace fs = std::filesystem;

namespace {

void fakeProcess(const TempDir& root, const std::string& pid, const std::string& exeTarget,
                 const std::string& comm) {
    fs::create_directories(root.path() / pid);
    // Empty arguments leave out the link or the comm file, modelling kernel threads and processes
    // that ended while being read.
    if (!exeTarget.empty()) fs::create_symlink(exeTarget, root.path() / pid / "exe");
    if (!comm.empty()) writeFile(root.file(pid + "/comm"), comm + "\n");
}

std::optional<std::string> nameIn(const std::vector<ProcessEntry>& entries, uint32_t pid) {
    for (const ProcessEntry& entry : entries)
        if (entry.pid == pid) return entry.executableName;
    return std::nullopt;
}

}  // namespace

TEST(ProcessTable, ReadsALaidOutProcRoot) {
    TempDir root;
    TempDir files;
    writeFile(files.file("keep (deleted)"), "a file that is really called so");
    fakeProcess(root, "12", "/opt/app/tool", "tool");
    fakeProcess(root, "9", "/opt/其他/服务器.exe", "wine");
    fakeProcess(root, "13", "", "kworker/0:1");                 // no link: name from comm
    fakeProcess(root, "14", "/opt/gone/old (deleted)", "old");  // replaced while it ran
    fakeProcess(root, "16", files.file("keep (deleted)"), "keep");
    fakeProcess(root, "15", "", "");  // ended while being read
    // Not processes: letters, zero with and without a leading zero, digits with a suffix, a value
    // just above the signed 32-bit range, and self.
    for (const char* notAProcess : {"abc", "0", "00", "15x", "2147483648", "self"})
        fs::create_directories(root.path() / notAProcess);

    ProcProcessTable table(root.path().string());
    std::vector<ProcessEntry> expected{
        {9, "服务器.exe"}, {12, "tool"}, {13, "kworker/0:1"}, {14, "old"}, {16, "keep (deleted)"}};
    EXPECT_EQ(table.snapshot(), expected);
    EXPECT_EQ(table.imagePath(12), "/opt/app/tool");
    EXPECT_EQ(table.imagePath(13), "");
    EXPECT_EQ(table.imagePath(14), "/opt/gone/old");
    EXPECT_EQ(table.imagePath(16), files.file("keep (deleted)"));
    EXPECT_EQ(table.imagePath(99), "");
    // A root that does not exist gives an empty snapshot rather than an error.
    EXPECT_TRUE(ProcProcessTable(root.file("missing")).snapshot().empty());
}

TEST(ProcessTable, SeesRealProcessesEvenAfterTheirFileIsDeleted) {
    TempDir dir;
    // The name has a space, non-ASCII letters and more than 15 bytes, so it must come from the exe
    // link intact rather than from comm, which Linux cuts short.
    const std::string path = copySleepProgram(dir.file("zul 进程 sleeper"));
    RunningProgram program(path);
    ProcProcessTable table;
    EXPECT_EQ(nameIn(table.snapshot(), program.id()), "zul 进程 sleeper");
    EXPECT_EQ(table.imagePath(program.id()), path);
    EXPECT_EQ(nameIn(table.snapshot(), static_cast<uint32_t>(::getpid())),
              fs::read_symlink("/proc/self/exe").filename().string());

    // After removal the kernel's exe link ends in " (deleted)"; both results show that suffix is
    // dropped.
    fs::remove(path);
    EXPECT_EQ(table.imagePath(program.id()), path);
    EXPECT_EQ(nameIn(table.snapshot(), program.id()), "zul 进程 sleeper");
}

TEST(ProcessTable, KernelThreadsHaveANameButNoImagePath) {
    std::ifstream comm("/proc/2/comm");
    std::string name;
    if (!std::getline(comm, name) || name != "kthreadd")
        GTEST_SKIP() << "NO KERNEL THREAD AT PID 2 IN THIS PID NAMESPACE: unreadable image paths "
                        "are covered by ProcessTable.ReadsALaidOutProcRoot only";
    ProcProcessTable table;
    EXPECT_EQ(table.imagePath(2), "");
    EXPECT_EQ(nameIn(table.snapshot(), 2), "kthreadd");
}

TEST(ProcessTable, TerminateEndsTheProcessAndFailsOtherwise) {
    TempDir dir;
    RunningProgram program(copySleepProgram(dir.file("victim")));
    ProcProcessTable table;
    EXPECT_TRUE(table.terminate(program.id()));
    // killedBySigkill shows terminate ends the process with SIGKILL.
    EXPECT_TRUE(program.killedBySigkill());
    EXPECT_FALSE(table.terminate(program.id()));  // reaped: no such process any more
    // 0 would address our own process group; the test process must survive it.
    EXPECT_FALSE(table.terminate(0));
    // As a signed pid this value is negative, and a negative pid addresses a process group, so it
    // must fail too.
    EXPECT_FALSE(table.terminate(0x80000000u));
}
