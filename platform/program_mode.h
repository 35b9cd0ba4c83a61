#pragma once
// The permission bits a program file gets here: 0755 less the process's umask, as a compiler or
// an installer would give it.
#include <sys/types.h>

namespace zul {

// The process's umask, read without changing it (from /proc/self/status; where that line is
// missing, umask() is set and set back).
mode_t currentUmask();

// 0755 less the umask.
mode_t programFileMode();

}  // namespace zul
