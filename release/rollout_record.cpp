/*
 * Writes and reads the rollout record. writeRolloutRecord emits the header, path, percent and
 * serial in a fixed order. parseRolloutRecord refuses oversized text, then hands the line handling
 * to readRecordLines with the known and required kinds, and checks each value in a callback that
 * fills the record.
 */
#include "rollout_record.h"

#include <charconv>

#include "record_lines.h"
#include "release_record.h"

namespace zul {
namespace {

constexpr char kHeader[] = "ZulUpdate-Rollout";

// Decimal digits only, no sign, no spaces, at most `maxDigits` of them.
bool parseNumber(std::string_view text, size_t maxDigits, uint64_t& value) {
    // The digit scan refuses signs, spaces and trailing text at which from_chars alone would just
    // stop; 19 digits always fit in uint64_t, so the conversion of a serial cannot overflow.
    return !text.empty() && text.size() <= maxDigits &&
           text.find_first_not_of("0123456789") == std::string_view::npos &&
           std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc();
}

}  // namespace

std::string writeRolloutRecord(const RolloutRecord& record) {
    return std::string(kHeader) + "\t1\npath\t" + record.path + "\npercent\t" +
           std::to_string(record.percent) + "\nserial\t" + std::to_string(record.serial) + "\n";
}

RolloutRecord parseRolloutRecord(std::string_view text) {
    // The size cap is checked before any line is read.
    if (text.size() > kMaxRolloutRecordBytes) throw RolloutRecordError("record too large");
    RolloutRecord record;
    readRecordLines<RolloutRecordError>(
        text, kHeader, "not a rollout record", {"path", "percent", "serial"},
        {"path", "percent", "serial"}, [&](std::string_view kind, std::string_view value) {
            uint64_t number = 0;
            if (kind == "path") {
                if (!isTreePath(value)) throw RolloutRecordError("bad path");
                record.path = value;
            } else if (kind == "percent") {
                if (!parseNumber(value, 3, number) || number > 100)
                    throw RolloutRecordError("bad percent: " + std::string(value.substr(0, 20)));
                record.percent = static_cast<int>(number);
            } else {
                // Serial 0 is refused, so a record always has a serial from 1.
                if (!parseNumber(value, 19, number) || number == 0)
                    throw RolloutRecordError("bad serial: " + std::string(value.substr(0, 24)));
                record.serial = number;
            }
        });
    return record;
}

}  // namespace zul
