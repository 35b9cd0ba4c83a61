#include "process_table.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fstream>

#include "unique_fd.h"

namespace zul {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

// Parses a /proc folder name; only plain decimal numbers that fit a pid_t are processes.
bool parsePid(const char* name, uint32_t& pid) {
    if (!*name) return false;
    uint64_t value = 0;
    for (const char* c = name; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(*c - '0');
        if (value > INT_MAX) return false;
    }
    if (value == 0) return false;
    pid = static_cast<uint32_t>(value);
    return true;
}

std::string readLink(const std::string& link) {
    std::string buffer(PATH_MAX, '\0');
    for (;;) {
        ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
        if (length < 0) return {};
        if (static_cast<size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<size_t>(length));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The kernel marks the link of an unlinked executable with a suffix; drop it unless the text
// with the suffix is the running file itself.
std::string withoutDeletedMark(const std::string& target, const std::string& link) {
    if (target.size() <= kDeletedSuffix.size() || !target.ends_with(kDeletedSuffix)) return target;
    if (sameFile(target, link)) return target;
    return target.substr(0, target.size() - kDeletedSuffix.size());
}

int pidfdOpen(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool pidfdSignal(int pidfd, int signal) {
    return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
}

// The process behind a pidfd: the /proc entry of its ID is read, and the pidfd then tells
// whether the process still lives, that is, whether the ID was still its own during the read.
class PidfdHandle final : public ProcessHandle {
public:
    PidfdHandle(const ProcProcessTable& table, uint32_t pid, int pidfd)
        : table_(table), pid_(pid), pidfd_(pidfd) {}

    std::string imagePath() const override {
        std::string path = table_.imagePath(pid_);
        return pidfdSignal(pidfd_.get(), 0) ? path : std::string();
    }
    bool terminate() override { return pidfdSignal(pidfd_.get(), SIGKILL); }

private:
    const ProcProcessTable& table_;
    uint32_t pid_;
    UniqueFd pidfd_;
};

}  // namespace

std::string lastPathPart(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

ProcProcessTable::ProcProcessTable(std::string procRoot, uint32_t ownProcess)
    : procRoot_(std::move(procRoot)), ownProcess_(ownProcess) {}

uint32_t ProcProcessTable::thisProcess() {
    return static_cast<uint32_t>(::getpid());
}

std::string ProcProcessTable::processFolder(uint32_t pid) const {
    return procRoot_ + "/" + std::to_string(pid);
}

std::string ProcProcessTable::commandName(uint32_t pid) const {
    std::ifstream in(processFolder(pid) + "/comm", std::ios::binary);
    std::string name;
    if (!in || !std::getline(in, name)) return {};
    return name;
}

// The command name may hold blanks and parentheses: the fields after it follow its last ")".
uint32_t ProcProcessTable::parentOf(uint32_t pid) const {
    std::ifstream in(processFolder(pid) + "/stat", std::ios::binary);
    std::string stat;
    if (!in || !std::getline(in, stat)) return 0;
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    char state = 0;
    unsigned long parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %lu", &state, &parent) != 2) return 0;
    return parent <= INT_MAX ? static_cast<uint32_t>(parent) : 0;
}

std::vector<ProcessEntry> ProcProcessTable::snapshot() const {
    std::vector<uint32_t> pids;
    if (DIR* dir = ::opendir(procRoot_.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            uint32_t pid = 0;
            if (parsePid(entry->d_name, pid)) pids.push_back(pid);
        }
        ::closedir(dir);
    }
    std::sort(pids.begin(), pids.end());

    std::vector<ProcessEntry> entries;
    entries.reserve(pids.size());
    for (uint32_t pid : pids) {
        std::string path = imagePath(pid);
        std::string name = path.empty() ? commandName(pid) : lastPathPart(path);
        // A process that ended while the table was read leaves neither link nor name.
        if (!name.empty()) entries.push_back({pid, std::move(name), parentOf(pid)});
    }
    return entries;
}

std::string ProcProcessTable::imagePath(uint32_t pid) const {
    if (pid == 0 || pid > INT_MAX) return {};
    std::string link = processFolder(pid) + "/exe";
    std::string target = readLink(link);
    if (target.empty()) return {};
    return withoutDeletedMark(target, link);
}

std::unique_ptr<ProcessHandle> ProcProcessTable::open(uint32_t pid) const {
    if (pid == 0 || pid > INT_MAX || procRoot_ != "/proc") return nullptr;
    const int pidfd = pidfdOpen(static_cast<pid_t>(pid));
    if (pidfd < 0) return nullptr;
    return std::make_unique<PidfdHandle>(*this, pid, pidfd);
}

bool ProcProcessTable::terminate(uint32_t pid) {
    // 0 and values beyond pid_t would address process groups or every process.
    if (pid == 0 || pid > INT_MAX) return false;
    return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

}  // namespace zul
