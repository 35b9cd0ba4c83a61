/*
 * Loads a shared library by a name that may differ in case from the file on disk. A bare name is
 * first matched case-insensitively against the entries of updaterDirectory and opened from there.
 * If that fails, it falls back to dlopen's own search.
 */
#include "library_loader.h"

#include <dirent.h>
#include <dlfcn.h>
#include <strings.h>

#include <memory>

namespace zul {
namespace {

// The name of the first file in folder equal to name without regard to ASCII case.
std::string findIgnoringCase(const std::string& folder, const std::string& name) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()),
                                            ::closedir);
    if (!dir) return {};
    std::string exact;
    std::string other;
    while (dirent* entry = ::readdir(dir.get())) {
        if (name == entry->d_name)
            exact = entry->d_name;
        else if (other.empty() && ::strcasecmp(name.c_str(), entry->d_name) == 0)
            other = entry->d_name;
    }
    // An exact match wins over a case-insensitive one. Among several case-insensitive matches, the
    // first that readdir returns is kept.
    return exact.empty() ? other : exact;
}

}  // namespace

void* loadLibraryByName(const std::string& name, const std::string& updaterDirectory) {
    if (name.empty()) return nullptr;
    // A name with a slash is never searched for in the directory.
    if (name.find('/') != std::string::npos) return ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    std::string found = findIgnoringCase(updaterDirectory, name);
    if (!found.empty()) {
        // The directory is prefixed as given, with no separator added, so a non-empty
        // updaterDirectory is expected to end in '/'.
        std::string path = updaterDirectory + found;
        if (void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    }
    return ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace zul
