#pragma once
// The updater's own process and every process started from it (its children, their children):
// the updater never ends one of them, not even when it runs a file that a package replaces. A
// package may well hold the updater itself, whose file is replaced like any other (a running
// program's file can be renamed over here); ending the updater would end every run there.
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "process_table.h"

namespace zul {

// The process `self` and its descendants among `entries` (found through their parents); none
// for `self` 0.
std::unordered_set<uint32_t> ownProcessTree(const std::vector<ProcessEntry>& entries,
                                            uint32_t self);

}  // namespace zul
