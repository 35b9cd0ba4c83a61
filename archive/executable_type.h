#pragma once
// Whether a file is an executable of the kinds the Windows binary-type query names 0 to 5
// (32-bit Windows, DOS, 16-bit Windows, PIF, POSIX, 16-bit OS/2); 64-bit images do not count.
// Used to tell self-extracting archives.
#include <string>

namespace zul {

bool isExecutableFile(const std::string& path);

}  // namespace zul
