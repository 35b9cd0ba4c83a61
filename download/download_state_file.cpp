/*
 * Reads and writes a download's state as a profile document: a GLOBAL section with the URL,
 * length, part count and validators, and one PART_<n> section per part. read parses the whole file
 * once and rejects anything inconsistent with DownloadStateError. It also fills empty part URLs
 * from GLOBAL. write replaces every part section and GLOBAL in one update, leaves other sections
 * in place and adds the completion mark on request.
 */
#include "download_state_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "profile_file.h"

namespace zul {
namespace {

constexpr std::u16string_view kGlobal = u"GLOBAL";
constexpr std::u16string_view kPartPrefix = u"PART_";

std::u16string asText(int64_t value) {
    const std::string digits = std::to_string(value);
    // Digits and a minus sign are ASCII, so widening byte by byte gives the same text in UTF-16.
    return std::u16string(digits.begin(), digits.end());
}

bool isPartSection(std::u16string_view name) {
    if (name.size() < kPartPrefix.size()) return false;
    for (size_t i = 0; i < kPartPrefix.size(); ++i) {
        char16_t c = name[i];
        // Only ASCII lower case is folded, so "part_3" and "Part_3" count as part sections as
        // well.
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        if (c != kPartPrefix[i]) return false;
    }
    return true;
}

// The number after "PART_", or -1 when it is not a plain decimal number.
int partIndex(std::u16string_view name) {
    const std::u16string_view digits = name.substr(kPartPrefix.size());
    if (digits.empty() || digits.size() > 6) return -1;
    int index = 0;
    for (char16_t c : digits) {
        if (c < u'0' || c > u'9') return -1;
        index = index * 10 + (c - u'0');
    }
    return index;
}

// A state file is a few hundred bytes a part: anything much larger is not one.
constexpr std::uintmax_t kMaxStateFileBytes = 64 * 1024;

std::u16string text(const ProfileDocument& file, std::u16string_view section,
                    std::u16string_view key) {
    const std::u16string* value = file.find(section, key);
    return value ? *value : std::u16string();
}

int64_t number(const ProfileDocument& file, std::u16string_view section, std::u16string_view key) {
    const std::u16string* value = file.find(section, key);
    int64_t result = -1;
    // A missing key and a value that does not parse both give -1, which the range checks in read
    // and checkPart then reject.
    if (!value || !parseProfileInteger(*value, result)) return -1;
    return result;
}

DownloadPart readPart(const ProfileDocument& file, const std::u16string& section) {
    DownloadPart part;
    part.StartOffset = number(file, section, u"StartOffset");
    part.EndOffset = number(file, section, u"EndOffset");
    part.DataCount = number(file, section, u"DataCount");
    part.URL = text(file, section, u"URL");
    return part;
}

std::string readAll(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) throw DownloadStateError("download state: cannot read " + path);
    // Checked before reading, so an oversized file is never loaded into memory.
    if (size > kMaxStateFileBytes) throw DownloadStateError("download state: file too large");
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A stream that failed to open is neither good nor at eof, so it raises here.
    if (!in.good() && !in.eof()) throw DownloadStateError("download state: cannot read " + path);
    return bytes;
}

void checkPart(const DownloadPart& part, int64_t contentLength, int index) {
    const bool valid = part.StartOffset >= 0 && part.EndOffset >= part.StartOffset &&
                       part.EndOffset <= contentLength && part.DataCount >= 0 &&
                       part.DataCount <= part.span();
    if (!valid) {
        throw DownloadStateError("download state: part " + std::to_string(index) +
                                 " has an invalid range or data count");
    }
}

}  // namespace

DownloadStateFile::DownloadStateFile(std::string path, CodePage codePage)
    : path_(std::move(path)), codePage_(std::move(codePage)) {}

DownloadState DownloadStateFile::read() const {
    if (!std::filesystem::exists(path_)) {
        throw DownloadStateError("download state: file not found: " + path_);
    }
    // One read and one parse of the whole file; every key is looked up in memory.
    const ProfileDocument file(readAll(path_), codePage_);
    if (!file.hasSection(kGlobal)) throw DownloadStateError("download state: no GLOBAL section");
    DownloadState state;
    state.Url = text(file, kGlobal, u"Url");
    state.ContentLength = number(file, kGlobal, u"ContentLength");
    const int64_t partCount = number(file, kGlobal, u"PartCount");
    if (partCount < 1 || partCount > kMaxStateParts) {
        throw DownloadStateError("download state: part count out of range");
    }
    state.PartCount = static_cast<int>(partCount);
    state.ETag = utf16ToUtf8(text(file, kGlobal, u"ETag"));
    state.LastModified = utf16ToUtf8(text(file, kGlobal, u"LastModified"));
    std::map<int, std::u16string> sections;
    for (const std::u16string& name : file.sectionNames()) {
        if (!isPartSection(name)) continue;
        const int index = partIndex(name);
        // emplace returns false for a second section with the same index, as when PART_1 and
        // part_1, or PART_1 and PART_01, are both present.
        if (index < 0 || index >= kMaxStateParts || !sections.emplace(index, name).second) {
            throw DownloadStateError("download state: bad or repeated part section");
        }
    }
    // The indexes are unique and non-negative, so a count equal to PartCount whose largest index
    // is PartCount - 1 means exactly 0 to PartCount - 1 are present: PART_0, PART_1 and PART_2 for
    // a count of 3.
    if (state.Url.empty() || state.ContentLength < 0 || sections.empty() ||
        state.PartCount != static_cast<int>(sections.size()) ||
        sections.rbegin()->first != state.PartCount - 1) {
        throw DownloadStateError("download state: GLOBAL does not match the part sections");
    }
    // The map orders sections by index, so Parts[i] comes from PART_i whatever order the file
    // lists them in.
    for (const auto& [index, name] : sections) {
        state.Parts.push_back(readPart(file, name));
        checkPart(state.Parts.back(), state.ContentLength, index);
        if (state.Parts.back().URL.empty()) state.Parts.back().URL = state.Url;
    }
    return state;
}

void DownloadStateFile::write(const DownloadState& state, bool markComplete) {
    ProfileFile file(path_, codePage_);
    file.update([&](ProfileDocument& document) {
        // The Complete section is set here but never erased, so a mark once written stays through
        // later writes of the same file.
        if (markComplete) document.set(u"Complete", u"Completed", u"1");
        // Part sections are erased first, so a state with fewer parts than the previous write
        // leaves no stale PART_n behind for read to reject.
        for (const std::u16string& name : document.sectionNames()) {
            if (isPartSection(name)) document.eraseSection(name);
        }
        // GLOBAL is rebuilt whole, so an ETag or LastModified that this state lacks does not
        // survive from an earlier write.
        document.eraseSection(kGlobal);
        document.set(kGlobal, u"Url", state.Url);
        document.set(kGlobal, u"ContentLength", asText(state.ContentLength));
        document.set(kGlobal, u"PartCount", asText(state.PartCount));
        if (!state.ETag.empty()) document.set(kGlobal, u"ETag", utf8ToUtf16(state.ETag));
        if (!state.LastModified.empty()) {
            document.set(kGlobal, u"LastModified", utf8ToUtf16(state.LastModified));
        }
        for (size_t i = 0; i < state.Parts.size(); ++i) {
            const DownloadPart& part = state.Parts[i];
            // Sections are numbered by position in Parts, which matches the PART_0 onward order
            // that read requires.
            const std::u16string section = std::u16string(kPartPrefix) + asText(int64_t(i));
            document.set(section, u"StartOffset", asText(part.StartOffset));
            document.set(section, u"EndOffset", asText(part.EndOffset));
            document.set(section, u"DataCount", asText(part.DataCount));
            document.set(section, u"URL", part.URL);
        }
    });
}

}  // namespace zul
