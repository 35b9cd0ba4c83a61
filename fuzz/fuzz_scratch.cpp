/*
 * Gives fuzz targets one scratch folder per process and helpers to write inputs into it and remove
 * trees. On first use, scratchFolder creates the folder with mkdtemp below TMPDIR, or /tmp when
 * TMPDIR is unset or empty, and registers an exit handler that removes it. writeScratchFile
 * overwrites its named file there on every call.
 */
#include "fuzz_scratch.h"

#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace zul::fuzz {
namespace {

// Errors are ignored and 0 keeps nftw walking; FTW_DEPTH visits contents before their folder, so
// each folder is empty when removed.
int removeOne(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}

std::string makeScratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zul-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create " + pattern);
    // The exit handler is a lambda without captures, so it reads the path from this static.
    static std::string folder;
    folder = pattern;
    std::atexit([] { removeTree(folder); });
    return pattern + "/";
}

}  // namespace

const std::string& scratchFolder() {
    static const std::string folder = makeScratchFolder();
    return folder;
}

std::string writeScratchFile(const std::string& name, const uint8_t* data, size_t size) {
    std::string path = scratchFolder() + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("cannot write " + path);
    if (size) std::fwrite(data, 1, size, file);
    std::fclose(file);
    return path;
}

void removeTree(const std::string& path) {
    ::nftw(path.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace zul::fuzz
