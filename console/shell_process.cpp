/*
 * Starts the shell with posix_spawn and reads its merged output from a pipe. The constructor
 * builds argv and an environment from the current one, with the extra variables replacing entries
 * of the same name, spawns the child, and keeps only the pipe's read end. pumpUntilExit alternates
 * polling reads with non-blocking waitpid calls until the output has ended and the child is
 * reaped. reaped_ is shared with killGroup, which may be called from another thread, and stops a
 * reaped pid from being signalled. The destructor kills and reaps a child not yet reaped.
 */
#include "shell_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace zul {
namespace {

// The spawn settings of one start, released on scope exit.
class SpawnSettings {
public:
    explicit SpawnSettings(int outputFd) {
        posix_spawn_file_actions_init(&actions);
        // The file actions run in order: the pipe's write end becomes descriptors 1 and 2,
        // descriptor 0 is opened on /dev/null, and every descriptor from 3 up is closed.
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

        posix_spawnattr_init(&attributes);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);  // SIGPIPE ignored here is not inherited
        // Process group 0 makes the child's pid its group id, so kill(-pid_) reaches the shell and
        // every child it starts in that group.
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSettings() {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

std::vector<std::string> environmentWith(
    const std::vector<std::pair<std::string, std::string>>& extra) {
    auto replaced = [&](std::string_view entry) {
        // An entry without '=' makes find return npos, so its whole text is compared as the name.
        const std::string_view name = entry.substr(0, entry.find('='));
        for (const auto& [extraName, value] : extra)
            if (name == extraName) return true;
        return false;
    };
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry)
        if (!replaced(*entry)) entries.emplace_back(*entry);
    for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
    return entries;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& text : strings) pointers.push_back(text.data());
    // The null entry ends the list as argv and envp require. The pointers stay valid only while
    // `strings` lives unchanged.
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ShellProcess::ShellProcess(const ShellCommand& command) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    std::vector<std::string> environment = environmentWith(command.extraEnvironment);
    std::vector<char*> envp = pointersTo(environment);
    std::vector<std::string> arguments{command.shell, "-c", command.commandLine};
    std::vector<char*> argv = pointersTo(arguments);
    int rc;
    {
        SpawnSettings settings(pipeFds[1]);
        rc = posix_spawn(&pid_, command.shell.c_str(), &settings.actions, &settings.attributes,
                         argv.data(), envp.data());
    }
    ::close(pipeFds[1]);  // the child holds the only write end now
    if (rc != 0) {
        ::close(pipeFds[0]);
        // Marking the process reaped keeps the destructor from killing or waiting on a pid that
        // was never started.
        reaped_ = true;
        throw std::system_error(rc, std::generic_category(), "cannot start " + command.shell);
    }
    outputFd_ = pipeFds[0];
}

ShellProcess::~ShellProcess() {
    if (outputFd_ >= 0) ::close(outputFd_);
    if (!reaped_) {  // never leave a zombie behind
        killGroup();
        int status;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

void ShellProcess::killGroup() {
    if (!reaped_) ::kill(-pid_, SIGKILL);
}

bool ShellProcess::readAvailable(int timeoutMs,
                                 const std::function<void(std::string_view)>& onOutput,
                                 bool& endOfOutput) {
    pollfd waitFor{outputFd_, POLLIN, 0};
    // A timeout or a poll error returns false with nothing read.
    if (poll(&waitFor, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    const ssize_t count = ::read(outputFd_, buffer, sizeof buffer);
    if (count > 0) {
        onOutput(std::string_view(buffer, static_cast<size_t>(count)));
        return true;
    }
    // EINTR and EAGAIN are not the end of the output; any other failure, or a read of 0, is.
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) return false;
    endOfOutput = true;  // every write end is closed (or the pipe failed)
    return true;
}

int32_t ShellProcess::pumpUntilExit(const std::function<void(std::string_view)>& onOutput) {
    int status = 0;
    bool lost = false;
    bool endOfOutput = false;
    while (!endOfOutput) {
        if (reaped_) {
            // Once the child is reaped, the loop stops after 100 ms pass with no output.
            if (!readAvailable(100, onOutput, endOfOutput)) break;  // quiet after the end
            continue;
        }
        // The 50 ms poll timeout sets how often the child's exit is checked while output is quiet.
        readAvailable(50, onOutput, endOfOutput);
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        // ECHILD means the child was reaped elsewhere, so its status is reported as lost.
        if (done == pid_ || (done < 0 && errno == ECHILD)) {
            lost = done < 0;
            reaped_ = true;
        }
    }
    // The output ended before the child was reaped, so this blocks until the child exits.
    if (!reaped_) {
        pid_t done;
        while ((done = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
        }
        lost = done < 0;
        reaped_ = true;
    }
    return lost ? kExitStatusLost : exitCodeFromWaitStatus(status);
}

int32_t exitCodeFromWaitStatus(int status) {
    // Examples: an exit status of 3 gives 3, an end by SIGKILL gives -9, and any other status
    // gives kExitStatusLost.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return kExitStatusLost;
}

}  // namespace zul
