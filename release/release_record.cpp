#include "release_record.h"

#include <charconv>
#include <set>
#include <vector>

#include "release_version.h"

namespace zul {
namespace {

constexpr char kHeader[] = "ZulUpdate-Release";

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

bool isLowerHexDigest(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

uint64_t parseSize(std::string_view text) {
    uint64_t value = 0;
    const bool digitsOnly = !text.empty() && text.size() <= 19 &&
                            text.find_first_not_of("0123456789") == std::string_view::npos;
    if (!digitsOnly ||
        std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc())
        throw ReleaseRecordError("bad size: " + std::string(text.substr(0, 40)));
    return value;
}

void checkFormatLine(std::string_view line) {
    const std::vector<std::string_view> fields = splitTabs(line);
    if (fields.size() < 2 || fields[0] != kHeader) throw ReleaseRecordError("not a release record");
    const std::string_view format = fields[1];
    const size_t dot = format.find('.');
    if (format.substr(0, dot) != "1") throw ReleaseRecordError("unknown record format");
}

}  // namespace

bool isTreePath(std::string_view path) {
    if (path.empty() || path.size() > 1024) return false;
    size_t start = 0;
    while (true) {
        const size_t slash = path.find('/', start);
        const std::string_view name =
            path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (name.empty() || name == "." || name == "..") return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    for (const char c : path)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\') return false;
    return true;
}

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
    if (text.size() > kMaxReleaseRecordBytes) throw ReleaseRecordError("record too large");
    ReleaseRecord record;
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
        if (kind != "path" && kind != "version" && kind != "size" && kind != "sha256" &&
            kind != "installable-over-newer")
            continue;
        if (fields.size() < 2) throw ReleaseRecordError("no value: " + std::string(kind));
        if (!seen.insert(kind).second) throw ReleaseRecordError("twice: " + std::string(kind));
        const std::string_view value = fields[1];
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
    }
    if (first) throw ReleaseRecordError("not a release record");
    for (const char* required : {"path", "size", "sha256"})
        if (!seen.contains(required)) throw ReleaseRecordError(std::string("no ") + required);
    return record;
}

}  // namespace zul
