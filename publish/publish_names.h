#pragma once
// The names a publication puts on the server, checked before anything is written: the updater
// reads version folders and file names straight into its URLs, so a name that it would refuse or
// that climbs out of the tree is refused here.
#include <string>

namespace zul {

// Four decimal fields joined by ".", e.g. "1.2.3.4" (what the updater accepts as a version).
bool isFourFieldVersion(const std::string& text);

// A version folder: four fields, or four fields and a small-version number ("1.2.3.4.7").
bool isVersionFolder(const std::string& text);

// One plain file name: not empty, not "." or "..", no "/" or "\", no control characters.
bool isPlainFileName(const std::string& name);

// The package name the configuration gives an installation type by default ("client",
// "datasnap", "middleware", any letter case); empty for an unknown type.
std::string defaultPackageName(const std::string& type);

}  // namespace zul
