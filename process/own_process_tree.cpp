/*
 * Collects a process and all its descendants by indexing each entry under its parent ID and
 * walking down from `self` with a stack; for self 10 and entries 11 (parent 10), 12 (parent 11)
 * and 13 (parent 1) the result is {10, 11, 12}.
 */
#include "own_process_tree.h"

#include <unordered_map>

namespace zul {

std::unordered_set<uint32_t> ownProcessTree(const std::vector<ProcessEntry>& entries,
                                            uint32_t self) {
    if (self == 0) return {};
    std::unordered_multimap<uint32_t, uint32_t> children;
    for (const ProcessEntry& entry : entries)
        if (entry.parentPid != 0) children.emplace(entry.parentPid, entry.pid);
    std::unordered_set<uint32_t> tree{self};
    std::vector<uint32_t> pending{self};
    while (!pending.empty()) {
        const uint32_t parent = pending.back();
        pending.pop_back();
        const auto [first, last] = children.equal_range(parent);
        for (auto child = first; child != last; ++child)
            if (tree.insert(child->second).second) pending.push_back(child->second);
    }
    return tree;
}

}  // namespace zul
