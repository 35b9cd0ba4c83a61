#pragma once
// The index of a rollback set, "index" in the set's folder: the versions before and after the
// update the set undoes, and every file the update touched. Text lines, fields separated by one
// tab, the path always last (it may hold a tab, never a line break):
//
//   ZulUpdate-Rollback  1
//   before              1.2.3.4        the installed-version record before the update ("-": none)
//   after               1.2.3.5        the version the update installed
//   replaced            <size>  <sha256>  <path>   an installed file the update replaced; the
//                                                  size and digest are of the new file
//   removed             <path>                     an installed file the update removed
//   added               <size>  <sha256>  <path>   a file the update added
//   end
//
// The set's files lie below "files/" under their paths. The closing "end" line tells that the
// index was written to its end: the index is written last, so a set is complete only with it.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zul {

enum class RollbackChange { Replaced, Removed, Added };

struct RollbackEntry {
    RollbackChange change = RollbackChange::Replaced;
    std::string path;  // relative, "/" between names, as the package names the file
    // Of the file the update put there (replaced, added): how to tell it from one the shop
    // changed since.
    uint64_t newSize = 0;
    std::string newSha256;

    bool operator==(const RollbackEntry&) const = default;
};

struct RollbackIndex {
    std::optional<std::string> versionBefore;
    std::string versionAfter;
    std::vector<RollbackEntry> entries;

    bool operator==(const RollbackIndex&) const = default;
};

class RollbackIndexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws RollbackIndexError for a path with a line break or that is not a safe relative path.
std::string writeRollbackIndex(const RollbackIndex& index);

// Throws RollbackIndexError naming the fault: another format, a missing end, a bad version,
// size, digest or path, an unknown line.
RollbackIndex parseRollbackIndex(std::string_view text);

// A path below the installation: relative, no empty, "." or ".." name, no line break or zero.
bool isRollbackPath(std::string_view path);

}  // namespace zul
