// The programs running at one moment, read once and asked about many paths.
#include "running_programs.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>

#include "running_program.h"
#include "temp_dir.h"

using namespace zul;
using zul::test::copySleepProgram;
using zul::test::RunningProgram;
using zul::test::TempDir;

namespace {

// A table of our own that counts how often it is read.
class CountingTable : public ProcessTable {
public:
    std::vector<ProcessEntry> entries;
    std::map<uint32_t, std::string> paths;
    mutable int snapshots = 0;
    mutable int pathReads = 0;

    std::vector<ProcessEntry> snapshot() const override {
        ++snapshots;
        return entries;
    }
    std::string imagePath(uint32_t pid) const override {
        ++pathReads;
        auto found = paths.find(pid);
        return found == paths.end() ? std::string() : found->second;
    }
    bool terminate(uint32_t) override { return false; }
    std::unique_ptr<ProcessHandle> open(uint32_t) const override { return nullptr; }
};

}  // namespace

TEST(RunningPrograms, TheTableIsReadOnceForAnyNumberOfPaths) {
    CountingTable table;
    table.entries = {{3, "kthread"}, {7, "app"}, {9, "app"}, {12, "tool"}};
    table.paths = {{7, "/opt/i/app"}, {9, "/opt/i/app"}, {12, "/opt/i/bin/tool"}};
    const RunningPrograms programs(table);
    struct Case {
        std::string path;
        std::optional<uint32_t> pid;
    };
    for (int round = 0; round < 500; ++round) {
        for (const Case& c :
             {Case{"/opt/i/app", 7},  // the first in process ID order
              Case{"/opt/i/bin/tool", 12}, Case{"/opt/i/App", std::nullopt},
              Case{"app", std::nullopt}, Case{"/opt/i/bin/", std::nullopt},
              Case{"", std::nullopt}})  // process 3's unreadable path matches nothing
            ASSERT_EQ(programs.find(c.path), c.pid) << c.path;
    }
    EXPECT_EQ(table.snapshots, 1);
    EXPECT_EQ(table.pathReads, 4);
}

TEST(RunningPrograms, FindsAProgramRunningOnThisMachine) {
    TempDir dir;
    const std::string path =
        copySleepProgram(dir.file("a/zul" + std::to_string(::getpid()) + "-app.exe"));
    RunningProgram running(path);
    const RunningPrograms programs{ProcProcessTable("/proc", 0)};
    EXPECT_EQ(programs.find(path), running.id());
    // Started by this process: on a table that guards this process's tree it is not found, so
    // nothing ends it.
    EXPECT_EQ(RunningPrograms{ProcProcessTable()}.find(path), std::nullopt);
    EXPECT_EQ(programs.find(dir.file("b/app.exe")), std::nullopt);
}
