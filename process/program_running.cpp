/*
 * Scans a snapshot of the process table under `procRoot` and matches each process either by its
 * executable path or, from its cmdline file, by the first argument after the interpreter that is
 * not an option.
 */
#include "program_running.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "process_table.h"

namespace zul {
namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty string, which runsScript reads as having no
    // arguments.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The script an interpreter runs: its first argument that is no option.
bool runsScript(const std::string& commandLine, const std::string& program) {
    // cmdline holds NUL-terminated arguments, and skipping to the first NUL passes over the
    // interpreter itself; for "python3\0-u\0/opt/x.py\0" the walk skips "-u" and compares
    // "/opt/x.py".
    size_t at = commandLine.find('\0');
    while (at != std::string::npos && at + 1 < commandLine.size()) {
        const size_t next = commandLine.find('\0', at + 1);
        const std::string argument = commandLine.substr(at + 1, next - at - 1);
        if (argument.empty() || argument[0] != '-') return argument == program;
        at = next;
    }
    return false;
}

}  // namespace

bool programRunning(const std::string& program, const std::string& procRoot) {
    if (program.empty()) return false;
    const ProcProcessTable table(procRoot);
    const uint32_t self = static_cast<uint32_t>(::getpid());
    for (const ProcessEntry& entry : table.snapshot()) {
        if (entry.pid == self) continue;
        if (table.imagePath(entry.pid) == program) return true;
        const std::string folder = procRoot + "/" + std::to_string(entry.pid);
        if (runsScript(readAll(folder + "/cmdline"), program)) return true;
    }
    return false;
}

}  // namespace zul
