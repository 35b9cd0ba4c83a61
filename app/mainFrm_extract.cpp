// Package extraction: comes with the archive component; until then no package can be unpacked.
#include "mainFrm.h"

namespace zul {

bool TfrmMain::ExtractPackage(const std::string&, const std::string&) { return false; }

}  // namespace zul
