#include "shell_open.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zul {
namespace {

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::string searchPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    size_t start = 0;
    for (;;) {
        size_t end = folders.find(':', start);
        std::string folder = folders.substr(start, end - start);
        // An empty PATH element means the current directory, which was tried already.
        if (!folder.empty()) {
            std::string candidate = folder + (folder.back() == '/' ? "" : "/") + name;
            if (isExecutableFile(candidate)) return candidate;
        }
        if (end == std::string::npos) return {};
        start = end + 1;
    }
}

// In the grandchild, between fork and exec: only async-signal-safe calls.
[[noreturn]] void execDetached(const char* file, char* const argv[], int reportFd) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
    // Every other descriptor of the updater is closed by the exec.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(file, argv);
    int error = errno;
    ssize_t ignored = ::write(reportFd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

// Starts `file` in a new session and returns once the exec has happened or failed.
bool startDetached(const std::string& file, const std::string& argument, std::string* failure) {
    std::vector<char*> argv{const_cast<char*>(file.c_str()), const_cast<char*>(argument.c_str()),
                            nullptr};
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        if (failure) *failure = std::string("cannot start a process: ") + std::strerror(errno);
        return false;
    }
    pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        ::setsid();
        pid_t grandchild = ::fork();
        if (grandchild == 0) execDetached(file.c_str(), argv.data(), report[1]);
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    ::close(report[1]);
    int status = 0;
    pid_t waited = -1;
    if (child > 0) {
        do {
            waited = ::waitpid(child, &status, 0);
        } while (waited < 0 && errno == EINTR);
    }
    bool forked = waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // The write end closes at the exec (success: nothing read) or after the error number.
    int error = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (forked && got == 0) return true;
    if (failure) *failure = got > 0 ? file + ": " + std::strerror(error) : "cannot start a process";
    return false;
}

}  // namespace

std::string resolveExecutable(const std::string& program, const std::string& programFolder) {
    if (program.empty()) return {};
    if (program.find('/') != std::string::npos) return isExecutableFile(program) ? program : "";
    if (!programFolder.empty() && isExecutableFile(programFolder + program))
        return programFolder + program;
    std::string local = "./" + program;
    if (isExecutableFile(local)) return local;
    return searchPath(program);
}

bool openDetached(const std::string& program, const std::string& argument,
                  const std::string& programFolder, std::string* failure) {
    std::string executable = resolveExecutable(program, programFolder);
    if (!executable.empty()) return startDetached(executable, argument, failure);
    std::string opener = searchPath("xdg-open");
    if (opener.empty() || program.empty()) {
        if (failure) *failure = "no executable file " + program + " and no xdg-open to open it";
        return false;
    }
    // The shell passes no parameters to a document it opens; xdg-open takes the one target.
    return startDetached(opener, program, failure);
}

}  // namespace zul
