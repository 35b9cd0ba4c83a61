#pragma once
// A command run by the shell as a child process: standard input from /dev/null, standard
// output and error into one pipe, its own process group, the signal mask and dispositions
// reset to the defaults, no other descriptor inherited. Free of Qt; TDosCommand drives it.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zul {

struct ShellCommand {
    std::string shell = "/bin/sh";  // started as: shell -c commandLine
    std::string commandLine;        // bytes in the code page
    // Added to (or replacing in) the current process's environment.
    std::vector<std::pair<std::string, std::string>> extraEnvironment;
};

class ShellProcess {
public:
    // Starts the command; raises std::system_error when the shell cannot be started.
    explicit ShellProcess(const ShellCommand& command);
    ~ShellProcess();
    ShellProcess(const ShellProcess&) = delete;
    ShellProcess& operator=(const ShellProcess&) = delete;

    // Hands every chunk of output to `onOutput` until the process has ended and its output is
    // read to the end, then returns its exit code (see exitCodeFromWaitStatus). Output that
    // a left-behind background process keeps writing after the shell has ended is read only
    // while it keeps coming without a pause of 100 ms, so such a process cannot hold the
    // caller forever.
    int32_t pumpUntilExit(const std::function<void(std::string_view)>& onOutput);

    // Sends SIGKILL to the process group (used when the owner goes away mid-run).
    void killGroup();

private:
    bool readAvailable(int timeoutMs, const std::function<void(std::string_view)>& onOutput,
                       bool& endOfOutput);

    pid_t pid_ = -1;
    int outputFd_ = -1;
    std::atomic<bool> reaped_ = false;
};

// The exit code as a signed 32-bit number: the shell's exit status (0 to 255), or the negated
// signal number (-9 for SIGKILL) when the process was ended by a signal. A negative code is
// what a crashed process gives on Windows too, and it cannot be mistaken for a status the
// shell reports itself (128 + n for a child of the shell that a signal ended).
int32_t exitCodeFromWaitStatus(int status);

// Returned when the status was lost: the child was reaped elsewhere (SIGCHLD ignored).
inline constexpr int32_t kExitStatusLost = -256;

}  // namespace zul
