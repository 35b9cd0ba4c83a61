#pragma once
// The rollout record published beside a package ("<package>.rollout", signed as
// "<package>.rollout.sig"): the share of shops the vendor lets take that package now. Raising or
// lowering the share writes a new record with a higher serial, so that a shop can tell an old
// record served again from the newest one. UTF-8 lines (LF or CRLF), fields separated by one tab:
//
//   ZulUpdate-Rollout  1
//   path               1.2.3.4/client.rar   the package's path in the tree
//   percent            25                   0 (halted) to 100 (every shop)
//   serial             1797245123           grows with every record written for the path
//
// Each known line exactly once; lines of another kind are ignored. A format number with another
// first digit is not read.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zul {

inline constexpr char kRolloutSuffix[] = ".rollout";
// A record is a few dozen bytes; an answer larger than this is no record.
inline constexpr size_t kMaxRolloutRecordBytes = 4096;

struct RolloutRecord {
    std::string path;
    int percent = 100;
    uint64_t serial = 1;

    bool operator==(const RolloutRecord&) const = default;
};

class RolloutRecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string writeRolloutRecord(const RolloutRecord& record);

// Throws RolloutRecordError naming the fault: another format, a line missing, repeated or
// without its value, a path that is not a plain relative path of the tree, a percent outside
// 0-100, a serial that is no number from 1.
RolloutRecord parseRolloutRecord(std::string_view text);

}  // namespace zul
