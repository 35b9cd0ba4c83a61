#pragma once
// Real processes for the process and platform tests: copies of /bin/sleep under chosen names, started and
// reaped by the test. A program still running when its object goes is killed and reaped.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zul::test {

// Copies /bin/sleep to `path` (made executable) and returns its canonical path.
std::string copySleepProgram(const std::string& path);

class RunningProgram {
public:
    // Starts `path` with the arguments and waits until the process runs that file.
    explicit RunningProgram(const std::string& path, std::vector<std::string> arguments = {"60"});
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    pid_t pid() const { return pid_; }
    uint32_t id() const { return static_cast<uint32_t>(pid_); }
    // True while the process has not ended (a zombie counts as ended).
    bool running();
    // Waits (a few seconds at most) for the end and tells whether SIGKILL ended it.
    bool killedBySigkill();

private:
    bool reap(int options);

    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

}  // namespace zul::test
