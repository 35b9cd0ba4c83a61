#pragma once
// Loads a shared library by name the way the updater expects on Linux: a bare name is looked
// for in the updater's directory first, matching the file name without regard to ASCII case
// (as Windows does), then through the system's search path (dlopen). A name with a "/" is
// loaded as given.
#include <string>

namespace zul {

// A dlopen handle, or null when nothing could be loaded.
void* loadLibraryByName(const std::string& name, const std::string& updaterDirectory);

}  // namespace zul
