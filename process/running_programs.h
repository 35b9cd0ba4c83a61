#pragma once
// The programs running at one moment, by the path of their executable: the process table is read
// once, then asked about many paths. An unpacking asks about every file it replaces; reading the
// whole table for each of them costs more than unpacking a small file.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "process_table.h"

namespace zul {

class RunningPrograms {
public:
    // The table's own process and those started from it are left out: they are never ended.
    explicit RunningPrograms(const ProcessTable& processes);

    // The first process (in process ID order) that ran exactly the executable `path` when the
    // table was read; none for a path no process ran, or an empty one. The process may have ended
    // since, and its ID may have been reused: end it only through a handle whose path is checked.
    std::optional<uint32_t> find(const std::string& path) const;

private:
    std::unordered_map<std::string, uint32_t> firstByPath_;
};

}  // namespace zul
