#include "rollout_record.h"

#include <charconv>
#include <set>
#include <vector>

#include "release_record.h"

namespace zul {
namespace {

constexpr char kHeader[] = "ZulUpdate-Rollout";

std::vector<std::string_view> splitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (true) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos) return fields;
        start = tab + 1;
    }
}

// Decimal digits only, no sign, no spaces, at most `maxDigits` of them.
bool parseNumber(std::string_view text, size_t maxDigits, uint64_t& value) {
    return !text.empty() && text.size() <= maxDigits &&
           text.find_first_not_of("0123456789") == std::string_view::npos &&
           std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc();
}

void checkFormatLine(std::string_view line) {
    const std::vector<std::string_view> fields = splitTabs(line);
    if (fields.size() < 2 || fields[0] != kHeader) throw RolloutRecordError("not a rollout record");
    if (fields[1].substr(0, fields[1].find('.')) != "1")
        throw RolloutRecordError("unknown record format");
}

}  // namespace

std::string writeRolloutRecord(const RolloutRecord& record) {
    return std::string(kHeader) + "\t1\npath\t" + record.path + "\npercent\t" +
           std::to_string(record.percent) + "\nserial\t" + std::to_string(record.serial) + "\n";
}

RolloutRecord parseRolloutRecord(std::string_view text) {
    if (text.size() > kMaxRolloutRecordBytes) throw RolloutRecordError("record too large");
    RolloutRecord record;
    std::set<std::string_view> seen;
    bool first = true;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (first) {
            checkFormatLine(line);
            first = false;
            continue;
        }
        const std::vector<std::string_view> fields = splitTabs(line);
        const std::string_view kind = fields[0];
        if (kind != "path" && kind != "percent" && kind != "serial") continue;
        if (fields.size() < 2) throw RolloutRecordError("no value: " + std::string(kind));
        if (!seen.insert(kind).second) throw RolloutRecordError("twice: " + std::string(kind));
        const std::string_view value = fields[1];
        uint64_t number = 0;
        if (kind == "path") {
            if (!isTreePath(value)) throw RolloutRecordError("bad path");
            record.path = value;
        } else if (kind == "percent") {
            if (!parseNumber(value, 3, number) || number > 100)
                throw RolloutRecordError("bad percent: " + std::string(value.substr(0, 20)));
            record.percent = static_cast<int>(number);
        } else {
            if (!parseNumber(value, 19, number) || number == 0)
                throw RolloutRecordError("bad serial: " + std::string(value.substr(0, 24)));
            record.serial = number;
        }
    }
    if (first) throw RolloutRecordError("not a rollout record");
    for (const char* required : {"path", "percent", "serial"})
        if (!seen.contains(required)) throw RolloutRecordError(std::string("no ") + required);
    return record;
}

}  // namespace zul
