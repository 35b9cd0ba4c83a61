// Whether the calling program still runs, before it is started again: as a program of its own,
// or as a script run by its interpreter.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "program_running.h"
#include "running_program.h"
#include "temp_dir.h"

using namespace zul;
using namespace zul::test;

namespace {

bool becomes(bool expected, const std::string& program) {
    for (int i = 0; i < 200; ++i) {
        if (programRunning(program) == expected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

TEST(ProgramRunning, AProgramOrAScriptIsFoundWhileItRunsAndNotAfter) {
    TempDir dir;
    const std::string program = copySleepProgram(dir.file("caller"));
    EXPECT_FALSE(programRunning(program));
    {
        RunningProgram running(program);
        EXPECT_TRUE(programRunning(program));
        EXPECT_FALSE(programRunning(dir.file("other")));
    }
    EXPECT_TRUE(becomes(false, program));

    const std::string script = dir.file("caller.sh");
    writeFile(script, "#!/bin/sh\nsleep 60\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    char* const argv[] = {const_cast<char*>(script.c_str()), nullptr};
    // In a process group of its own, so that its sleep ends with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, script.c_str(), nullptr, &attributes, argv, environ), 0);
    posix_spawnattr_destroy(&attributes);
    EXPECT_TRUE(becomes(true, script)) << "a script runs as its interpreter's argument";
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_TRUE(becomes(false, script));
    EXPECT_FALSE(programRunning(""));
}
