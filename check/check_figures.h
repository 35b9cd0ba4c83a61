#pragma once
// The lines a check reports its figures in, in the log's style: sizes, the rebuild's plan, the
// installed files against the manifest, and what a fault means for an update.
#include <cstdint>
#include <string>
#include <vector>

#include "check_verdict.h"
#include "installed_files.h"
#include "package_rebuild.h"

namespace zul {

// "1.50 MB (1572864字节)"; below 1 KB only the bytes.
std::string byteText(uint64_t bytes);
std::vector<std::string> rebuildPlanLines(const RebuildPlan& plan);
std::vector<std::string> installedFileLines(const InstalledFiles& files);
std::string faultSummary(CheckVerdict verdict);

}  // namespace zul
