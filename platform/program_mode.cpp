#include "program_mode.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace zul {

mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
    }
    // Older kernels: the mask is set for a moment; a file made meanwhile by another thread would
    // get 0 as its mask, so this is the fallback only.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

mode_t programFileMode() {
    return 0755 & ~currentUmask() & 0777;
}

}  // namespace zul
