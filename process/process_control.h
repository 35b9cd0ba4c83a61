#pragma once
// Routines for programs that run while their files are being replaced. Paths are bytes as the file
// system has them. Names and paths are compared exactly: Linux file systems tell letter case apart.
// No routine keeps state between calls; each one reads the process table afresh.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "process_table.h"

namespace zul {

// Waits the time given: a real sleep in the product, a recorder in tests.
using PauseFunction = std::function<void(std::chrono::milliseconds)>;
void sleepFor(std::chrono::milliseconds duration);

// Puts the file `source` of the updater's folder in place of its file `target`, ending the
// processes of the updater's folder tree that run a program named `target` first and giving them
// 500 ms to let go of it (`pause` waits; the product passes a real sleep). Both are names inside
// `updaterDirectory` (which ends with "/"). Nothing happens when there is no source. The source
// is renamed onto the target, which replaces the old file in one step: the folder is never left
// without a target, even when the move fails. Outcomes are not reported.
void ReplaceRunningFile(const std::string& source, const std::string& target,
                        const std::string& updaterDirectory, ProcessTable& processes,
                        const PauseFunction& pause);

// Ends every process whose executable name is `name` and whose executable lies inside
// `installation` (a folder ending in "/"): programs of the same name elsewhere, of any user,
// are left alone. Each process is ended through a handle taken when it was matched, so a
// process ID reused in between is never hit. The result is the success of the last attempt
// (false when no process matched). The updater's own process and those it started are never
// ended (own_process_tree.h).
bool KillProcessByName(const std::string& name, const std::string& installation);
bool KillProcessByName(const std::string& name, const std::string& installation,
                       ProcessTable& processes);

// Full path of the executable of process `pid`, or "" when it cannot be read.
std::string GetProcessImagePath(uint32_t pid);
std::string GetProcessImagePath(uint32_t pid, const ProcessTable& processes);

// Finds the first process (in process ID order) that runs the executable `path`, other than
// the process `pid` passed in; on success its ID is put into `pid`. An empty path finds
// nothing (it names no file, and every process whose path cannot be read would match it).
bool FindProcessByPath(const std::string& path, uint32_t& pid);
bool FindProcessByPath(const std::string& path, uint32_t& pid, const ProcessTable& processes);

}  // namespace zul
