/*
 * Reads and writes the one-line installed-version record, accepting only a text that is exactly
 * the prefix followed by a valid release version.
 */
#include "installed_version.h"

#include "file_bytes.h"
#include "release_version.h"
#include "whole_file.h"

namespace zul {

std::optional<std::string> readInstalledVersion(const std::string& file) {
    const FileBytes bytes(file);
    // An empty file or one over 4096 bytes is no record. Trailing CR and LF are stripped, so any
    // second line leaves the version unparsable and the record counts as absent.
    if (bytes.size() == 0 || bytes.size() > 4096) return std::nullopt;
    const std::vector<uint8_t> block = bytes.readBlock(0, bytes.size());
    std::string text(block.begin(), block.end());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    constexpr std::string_view kPrefix = "version\t";
    if (!text.starts_with(kPrefix)) return std::nullopt;
    const std::string version = text.substr(kPrefix.size());
    if (!parseReleaseVersion(version)) return std::nullopt;
    return version;
}

void writeInstalledVersion(const std::string& file, const std::string& version) {
    writeWholeFile(file, "version\t" + version + "\n", 0644);
}

}  // namespace zul
