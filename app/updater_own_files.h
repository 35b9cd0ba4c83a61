#pragma once
// Files below the updater's folder that are the updater's own: a package may not write them, so
// that no release can change what they say (the shop's identity stays the shop's).
#include <string>
#include <string_view>

namespace zul {

// True when the entry path (relative, "/" separated, as an archive names it) would write one of
// the updater's own files: compared component by component, empty and "." components dropped.
bool isUpdaterOwnFile(std::string_view entryPath);

}  // namespace zul
