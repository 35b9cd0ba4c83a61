#pragma once
// Whether a program is running: a process whose executable is the program's file, or which runs
// the program as a script (an interpreter whose first argument, after its options, is the file).
// Used before the calling program is started again after a failed run: a caller that still runs
// must not be started twice.
#include <string>

namespace zul {

// `program` is a full path. Processes that cannot be read (other users') are not looked at; the
// calling process itself is never counted.
bool programRunning(const std::string& program, const std::string& procRoot = "/proc");

}  // namespace zul
