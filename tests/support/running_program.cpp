/*
 * Starts real processes with posix_spawn and tracks them until they are reaped. The constructor
 * returns only once /proc shows the child running the requested file. The query methods reap
 * without blocking, and the destructor kills and reaps whatever is still alive, so no zombie
 * outlives the object.
 */
#include "running_program.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zul::test {
namespace fs = std::filesystem;

namespace {

std::string exeLink(pid_t pid) {
    char buffer[PATH_MAX];
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    // readlink adds no terminator, so the returned length builds the string; any failure yields an
    // empty path.
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : "";
}

}  // namespace

std::string copySleepProgram(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    return fs::canonical(path).string();
}

RunningProgram::RunningProgram(const std::string& path, std::vector<std::string> arguments) {
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + path);
    std::string expected = fs::canonical(path).string();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // posix_spawn may return before the exec, while the link still names another image; comparing
    // canonical paths lets relative or linked paths match.
    while (exeLink(pid_) != expected) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("process never ran " + expected);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

RunningProgram::~RunningProgram() {
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        reap(0);
    }
}

bool RunningProgram::reap(int options) {
    // A process can be waited for only once, so after a successful wait the kept status_ answers
    // every later call.
    if (reaped_) return true;
    pid_t result = ::waitpid(pid_, &status_, options);
    reaped_ = result == pid_;
    return reaped_;
}

bool RunningProgram::running() {
    return !reap(WNOHANG);
}

bool RunningProgram::killedBySigkill() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!reap(WNOHANG)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return WIFSIGNALED(status_) && WTERMSIG(status_) == SIGKILL;
}

}  // namespace zul::test
