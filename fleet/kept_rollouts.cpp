/*
 * Reads, merges and writes the rollout records a shop has accepted, one per package path, and
 * picks between a served record and a kept one. readKeptRollouts checks the file and its header,
 * then folds each line through withKeptRollout, so a repeated path keeps its last line and the
 * limit holds. writeKeptRollouts writes the form that parseLine reads. chooseRollout decides by
 * serial.
 */
#include "kept_rollouts.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "whole_file.h"

namespace zul {
namespace fs = std::filesystem;
namespace {

constexpr char kHeader[] = "ZulUpdate-Kept-Rollouts\t1";
constexpr uintmax_t kMaxFileBytes = 64 * 1024;

RolloutRecord parseLine(const std::string& line) {
    const size_t first = line.find('\t');
    // The path runs to the first tab and the percent to the second; the serial is the rest. A line
    // with fewer than two tabs is refused.
    const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
    if (second == std::string::npos) throw RolloutRecordError("garbled line");
    // The same checks as a served record's: rebuilt as one and read back.
    const std::string path = line.substr(0, first);
    const std::string percent = line.substr(first + 1, second - first - 1);
    const std::string serial = line.substr(second + 1);
    return parseRolloutRecord("ZulUpdate-Rollout\t1\npath\t" + path + "\npercent\t" + percent +
                              "\nserial\t" + serial + "\n");
}

}  // namespace

std::vector<RolloutRecord> readKeptRollouts(const std::string& file) {
    std::error_code error;
    // symlink_status does not follow links, so a link is not a regular file and is refused.
    const fs::file_status status = fs::symlink_status(file, error);
    if (!fs::exists(status)) return {};
    if (!fs::is_regular_file(status) || fs::file_size(file, error) > kMaxFileBytes || error)
        throw RolloutRecordError("not a list of kept rollout records");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw RolloutRecordError("cannot be read");
    std::vector<RolloutRecord> records;
    std::string line;
    if (!std::getline(in, line) || line != kHeader)
        throw RolloutRecordError("not a list of kept rollout records");
    while (std::getline(in, line))
        if (!line.empty()) records = withKeptRollout(std::move(records), parseLine(line));
    return records;
}

void writeKeptRollouts(const std::string& file, const std::vector<RolloutRecord>& records) {
    std::string text = std::string(kHeader) + "\n";
    for (const RolloutRecord& record : records)
        text += record.path + "\t" + std::to_string(record.percent) + "\t" +
                std::to_string(record.serial) + "\n";
    writeWholeFile(file, text, 0644);
}

std::vector<RolloutRecord> withKeptRollout(std::vector<RolloutRecord> records,
                                           const RolloutRecord& record) {
    std::erase_if(records, [&](const RolloutRecord& kept) { return kept.path == record.path; });
    records.push_back(record);
    // Example: 32 kept records plus a record for a new path make 33, so the oldest, first one
    // goes.
    if (records.size() > kMaxKeptRollouts)
        records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(
                                                             records.size() - kMaxKeptRollouts));
    return records;
}

std::optional<RolloutRecord> keptRolloutFor(const std::vector<RolloutRecord>& records,
                                            const std::string& path) {
    for (const RolloutRecord& record : records)
        if (record.path == path) return record;
    return std::nullopt;
}

RolloutChoice chooseRollout(const std::optional<RolloutRecord>& served,
                            const std::optional<RolloutRecord>& kept) {
    RolloutChoice choice;
    // A higher serial, or no kept record, makes the served record win. A served record equal to
    // the kept one is taken without a flag. Otherwise the kept one counts, or none when neither
    // exists, and servedIsOlder tells whether anything was served, for example a lower serial or
    // the same serial with another percent.
    if (served && (!kept || served->serial > kept->serial)) {
        choice.record = served;
        choice.servedIsNewer = true;
    } else if (served && *served == *kept) {
        choice.record = served;
    } else {
        choice.record = kept;
        choice.servedIsOlder = served.has_value();
    }
    return choice;
}

}  // namespace zul
