/*
 * Turns release records into text and back. writeReleaseRecord prints the fields in a fixed order.
 * parseReleaseRecord caps the length, lets readRecordLines walk the lines and validates each known
 * field in its callback, using isTreePath for the path.
 */
#include "release_record.h"

#include <charconv>

#include "record_lines.h"
#include "release_version.h"

namespace zul {
namespace {

constexpr char kHeader[] = "ZulUpdate-Release";

bool isLowerHexDigest(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

uint64_t parseSize(std::string_view text) {
    uint64_t value = 0;
    // At most 19 digits always fits in 64 bits, so from_chars cannot overflow; signs, blanks and
    // an empty value are refused, and the error quotes at most 40 characters.
    const bool digitsOnly = !text.empty() && text.size() <= 19 &&
                            text.find_first_not_of("0123456789") == std::string_view::npos;
    if (!digitsOnly ||
        std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc())
        throw ReleaseRecordError("bad size: " + std::string(text.substr(0, 40)));
    return value;
}

}  // namespace

bool isTreePath(std::string_view path) {
    if (path.empty() || path.size() > 1024) return false;
    size_t start = 0;
    while (true) {
        const size_t slash = path.find('/', start);
        const std::string_view name =
            path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        // A leading, trailing or doubled slash produces an empty name and is refused, as in "/a",
        // "a/" or "a//b".
        if (name.empty() || name == "." || name == "..") return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    for (const char c : path)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\') return false;
    return true;
}

// No checks are made here; the text parses back only when the fields already satisfy
// parseReleaseRecord, and the version and allowance lines appear only when set.
std::string writeReleaseRecord(const ReleaseRecord& record) {
    std::string text = std::string(kHeader) + "\t1\n";
    text += "path\t" + record.path + "\n";
    if (record.version) text += "version\t" + *record.version + "\n";
    text += "size\t" + std::to_string(record.size) + "\n";
    text += "sha256\t" + record.sha256 + "\n";
    if (record.installableOverNewer) text += "installable-over-newer\tyes\n";
    return text;
}

ReleaseRecord parseReleaseRecord(std::string_view text) {
    // The length cap applies before any line is read. Path, size and sha256 are required; version
    // and installable-over-newer are optional.
    if (text.size() > kMaxReleaseRecordBytes) throw ReleaseRecordError("record too large");
    ReleaseRecord record;
    readRecordLines<ReleaseRecordError>(
        text, kHeader, "not a release record",
        {"path", "version", "size", "sha256", "installable-over-newer"}, {"path", "size", "sha256"},
        [&](std::string_view kind, std::string_view value) {
            if (kind == "path") {
                if (!isTreePath(value)) throw ReleaseRecordError("bad path");
                record.path = value;
            } else if (kind == "version") {
                if (!parseReleaseVersion(value)) throw ReleaseRecordError("bad version");
                record.version = std::string(value);
            } else if (kind == "size") {
                record.size = parseSize(value);
            } else if (kind == "sha256") {
                if (!isLowerHexDigest(value)) throw ReleaseRecordError("bad sha256");
                record.sha256 = value;
            } else {
                if (value != "yes") throw ReleaseRecordError("bad installable-over-newer");
                record.installableOverNewer = true;
            }
        });
    return record;
}

}  // namespace zul
