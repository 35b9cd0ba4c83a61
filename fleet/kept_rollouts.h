#pragma once
// The newest rollout record a shop has accepted for each package path, kept in the installation
// ("Update/ZulUpdate.rollout") so that an older record served again cannot undo a later one: the
// 100 percent record re-served after a halt to 0 percent, or a server that answers 404 for a
// path it once had a record for. A text of lines "<path>\t<percent>\t<serial>" after a header
// line; the newest kept last, at most kMaxKeptRollouts of them.
#include <optional>
#include <string>
#include <vector>

#include "rollout_record.h"

namespace zul {

inline constexpr char kKeptRolloutsName[] = "ZulUpdate.rollout";
inline constexpr size_t kMaxKeptRollouts = 32;

// The kept records; none when the file is missing. Throws RolloutRecordError for a file that is
// not such a list (not a regular file, too large, garbled): the caller says so and starts afresh.
std::vector<RolloutRecord> readKeptRollouts(const std::string& file);

// Writes the list whole (a temporary renamed over it). Throws std::system_error naming the file.
void writeKeptRollouts(const std::string& file, const std::vector<RolloutRecord>& records);

// `records` with `record` as the newest, in place of the one kept for its path; the oldest are
// dropped beyond kMaxKeptRollouts.
std::vector<RolloutRecord> withKeptRollout(std::vector<RolloutRecord> records,
                                           const RolloutRecord& record);

// The record kept for `path`.
std::optional<RolloutRecord> keptRolloutFor(const std::vector<RolloutRecord>& records,
                                            const std::string& path);

// What a run goes by, given the record the server served (nothing for none) and the one kept.
struct RolloutChoice {
    std::optional<RolloutRecord> record;  // nothing: no record at all, open to every shop
    bool servedIsNewer = false;           // the served record is to be kept
    bool servedIsOlder = false;           // an older record, or another with the same serial
};

// A served record counts only when its serial is higher than the kept one's (or it is the kept
// one itself); otherwise the kept one counts, also when the server serves none.
RolloutChoice chooseRollout(const std::optional<RolloutRecord>& served,
                            const std::optional<RolloutRecord>& kept);

}  // namespace zul
