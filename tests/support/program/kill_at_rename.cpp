// Put in front of the C library (LD_PRELOAD) of a program under test: the Nth call of rename,
// renameat or renameat2 (counted together, N from the environment variable ZUL_KILL_AT_RENAME)
// sends SIGKILL to the process before it renames anything, so a test can kill the program at
// each point of its renames in turn.
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<long> calls{0};

void countCall() {
    static const long killAt = [] {
        const char* text = std::getenv("ZUL_KILL_AT_RENAME");
        return text ? std::atol(text) : 0L;
    }();
    if (killAt > 0 && ++calls == killAt) ::kill(::getpid(), SIGKILL);
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
    countCall();
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    return real(from, to);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    countCall();
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    return real(fromFolder, from, toFolder, to);
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
    countCall();
    static const auto real =
        next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return real(fromFolder, from, toFolder, to, flags);
}

}  // extern "C"
