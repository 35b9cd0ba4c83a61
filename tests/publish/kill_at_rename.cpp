// Preloaded into zul-publish by the tests: counts the process's renames and kills it with
// SIGKILL just before the one numbered ZUL_KILL_AT_RENAME (1 is the first), as a power cut or
// an operator's kill -9 would end it there. ZUL_RENAME_COUNT names a file that receives one line
// per rename made, so a test learns how many points there are to try.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern "C" int rename(const char* from, const char* to) {
    static int count = 0;
    static const int killAt = [] {
        const char* value = std::getenv("ZUL_KILL_AT_RENAME");
        return value ? std::atoi(value) : 0;
    }();
    if (++count == killAt) ::raise(SIGKILL);
    if (const char* log = std::getenv("ZUL_RENAME_COUNT")) {
        const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            (void)::write(fd, "rename\n", 7);
            ::close(fd);
        }
    }
    using Rename = int (*)(const char*, const char*);
    static const Rename real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
    return real(from, to);
}
