/*
 * Reads and edits INI-style profile files so that every line a write does not touch keeps its
 * exact bytes. ProfileDocument splits the file into Line records, each holding the raw bytes, the
 * line ending, and the decoded section, key and value. Lookups walk these lines with ASCII
 * case-insensitive matching; set and eraseSection edit the vector, and bytes() joins it back
 * together. ProfileFile keeps no document between calls: each read loads and parses the file anew,
 * and each write runs load, edit, store, where store goes through replaceWholeFile and turns its
 * failures into ProfileWriteError.
 */
#include "profile_file.h"

#include "whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zul {
namespace {

// readString cuts both found values and defaults to this many UTF-16 units.
constexpr size_t kMaxValueLength = 2047;

bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r';
}

// Line feeds are not blanks here because parse has already split lines on them.
std::u16string_view trim(std::u16string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Only a-z is folded, so names with non-ASCII letters must match exactly.
char16_t asciiUpper(char16_t c) {
    return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

bool sameName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
    return true;
}

// A value must stay on its line: line breaks inside it would add lines of their own.
std::u16string oneLine(std::u16string_view value) {
    std::u16string out(value);
    for (char16_t& c : out)
        if (c == u'\r' || c == u'\n') c = u' ';
    return out;
}

// A missing or unreadable file gives "", which parses as an empty document, so every read then
// returns its default.
std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

[[noreturn]] void failWrite(const std::string& path, int error) {
    throw ProfileWriteError("Unable to write to " + path + ": " + std::strerror(error));
}

// Replaces the file whole (see whole_file.h); where the folder refuses new files but the file
// itself is writable, the file is rewritten in place instead. A new file gets `newFileMode`; an
// existing one keeps its mode.
void replaceFile(const std::string& path, const std::string& bytes, mode_t newFileMode) {
    // lstat looks at the path itself without following a link; the 07777 mask keeps the
    // permission, setuid, setgid and sticky bits and drops the file type bits.
    struct stat existing {};
    const bool exists = ::lstat(path.c_str(), &existing) == 0;
    try {
        replaceWholeFile(path, bytes, exists ? (existing.st_mode & 07777) : newFileMode);
    } catch (const LinkRefusedError& error) {
        throw ProfileWriteError(std::string("Unable to write: ") + error.what());
    } catch (const std::system_error& error) {
        failWrite(path, error.code().value());
    }
}

}  // namespace

// The "0x" prefix counts only when text follows it, so "0x" alone fails at 'x'. A sign is accepted
// only for decimal: "-0x1" fails. Surrounding blanks are trimmed, but "- 5" fails on its inner
// space.
bool parseProfileInteger(std::u16string_view text, int64_t& value) {
    text = trim(text);
    int base = 10;
    bool negative = false;
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (!text.empty() && text[0] == u'$') {
        base = 16;
        text.remove_prefix(1);
    } else if (!text.empty() && (text[0] == u'-' || text[0] == u'+')) {
        negative = text[0] == u'-';
        text.remove_prefix(1);
    }
    if (text.empty()) return false;
    uint64_t result = 0;
    for (char16_t c : text) {
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return false;
        // Rejects any step where result * base + digit would pass UINT64_MAX: with base 10,
        // 1844674407370955161 followed by digit 6 fails, while digit 5 gives exactly UINT64_MAX.
        if (result > (UINT64_MAX - digit) / base) return false;
        result = result * base + digit;
    }
    if (base == 16) {
        value = static_cast<int64_t>(result);  // hexadecimal text may set the sign bit
        return true;
    }
    // Negative decimals may reach 2^63, so "-9223372036854775808" gives INT64_MIN through the
    // unsigned wrap in 0 - result.
    if (result > static_cast<uint64_t>(INT64_MAX) + (negative ? 1 : 0)) return false;
    value = negative ? static_cast<int64_t>(0 - result) : static_cast<int64_t>(result);
    return true;
}

// ---------------------------------------------------------------- ProfileDocument

ProfileDocument::ProfileDocument(std::string bytes, const CodePage& codePage)
    : newLine_("\r\n"), codePage_(codePage) {
    parse(bytes);
}

// Splits on LF and drops one trailing CR, recording which ending each line had. newLine_ follows
// the first line only, and stays CRLF when that line has no ending. A '[' with a ']' makes a
// header, and text after the ']' is ignored. Inside a section, any line with '=' past its first
// character counts as a key line. Every other line is kept as plain text.
void ProfileDocument::parse(const std::string& bytes) {
    size_t pos = 0;
    std::u16string current;
    bool inSection = false;
    while (pos < bytes.size()) {
        size_t end = bytes.find('\n', pos);
        Line line;
        if (end == std::string::npos) {
            line.raw = bytes.substr(pos);
            pos = bytes.size();
        } else {
            line.raw = bytes.substr(pos, end - pos);
            line.ending = "\n";
            pos = end + 1;
        }
        if (!line.raw.empty() && line.raw.back() == '\r') {
            line.raw.pop_back();
            if (!line.ending.empty()) line.ending = "\r\n";
        }
        if (lines_.empty() && !line.ending.empty()) newLine_ = line.ending;
        std::u16string text = codePage_.decode(line.raw);
        std::u16string_view trimmed = trim(text);
        if (!trimmed.empty() && trimmed.front() == u'[') {
            size_t close = trimmed.find(u']');
            if (close != std::u16string_view::npos) {
                line.isSection = true;
                line.section = std::u16string(trim(trimmed.substr(1, close - 1)));
                current = line.section;
                inSection = true;
            }
        } else if (inSection) {
            size_t eq = trimmed.find(u'=');
            if (eq != std::u16string_view::npos && eq > 0) {
                line.isKey = true;
                line.section = current;
                line.key = std::u16string(trim(trimmed.substr(0, eq)));
                line.value = std::u16string(trim(trimmed.substr(eq + 1)));
            }
        }
        lines_.push_back(std::move(line));
    }
}

// Returns a pointer into lines_, valid only while the document lives unchanged. Within the first
// matching section, the first matching key wins.
const std::u16string* ProfileDocument::find(std::u16string_view section,
                                            std::u16string_view key) const {
    // Only the first section of a name is looked at, as the profile functions do.
    bool found = false;
    for (const Line& line : lines_) {
        if (line.isSection) {
            if (found) return nullptr;
            found = sameName(line.section, section);
        } else if (found && line.isKey && sameName(line.key, key)) {
            return &line.value;
        }
    }
    return nullptr;
}

bool ProfileDocument::hasSection(std::u16string_view section) const {
    for (const Line& line : lines_)
        if (line.isSection && sameName(line.section, section)) return true;
    return false;
}

// Merges names that differ only in ASCII case, keeping the first spelling and file order.
std::vector<std::u16string> ProfileDocument::sectionNames() const {
    std::vector<std::u16string> names;
    for (const Line& line : lines_) {
        if (!line.isSection) continue;
        bool seen = false;
        for (const auto& name : names) seen = seen || sameName(name, line.section);
        if (!seen) names.push_back(line.section);
    }
    return names;
}

// Replacing line breaks with spaces keeps the value on one line. The line is written "key=value"
// with no blanks around '='.
ProfileDocument::Line ProfileDocument::makeKeyLine(std::u16string_view key,
                                                   std::u16string_view value) const {
    Line line;
    line.isKey = true;
    line.key = std::u16string(key);
    line.value = oneLine(value);
    line.raw = codePage_.encode(line.key + u"=" + line.value);
    line.ending = newLine_;
    return line;
}

ProfileDocument::Line ProfileDocument::makeSectionLine(std::u16string_view section) const {
    Line line;
    line.isSection = true;
    line.section = std::u16string(section);
    line.raw = codePage_.encode(u"[" + line.section + u"]");
    line.ending = newLine_;
    return line;
}

// sectionLine marks the header of the first section with this name; insertAt follows its last key
// line, or the header when it has none. The scan stops at the next header after a match. A
// replaced key keeps the file's spelling of the key and its original ending, so a last line
// without a line break stays without one.
void ProfileDocument::set(std::u16string_view section, std::u16string_view key,
                          std::u16string_view value) {
    size_t sectionLine = lines_.size();
    size_t insertAt = lines_.size();
    for (size_t i = 0; i < lines_.size(); ++i) {
        const Line& line = lines_[i];
        if (line.isSection) {
            if (sectionLine != lines_.size()) break;
            if (sameName(line.section, section)) sectionLine = insertAt = i;
        } else if (sectionLine != lines_.size() && line.isKey) {
            if (sameName(line.key, key)) {
                Line replacement = makeKeyLine(line.key, value);
                replacement.section = line.section;
                replacement.ending = line.ending.empty() ? std::string() : line.ending;
                lines_[i] = std::move(replacement);
                return;
            }
            insertAt = i;
        }
    }
    // Without this, a new line appended after a last line lacking an ending would join that line.
    // Example: "[a]\nx=1" with set(a, y, 2) becomes "[a]\nx=1\ny=2\n".
    if (!lines_.empty() && lines_.back().ending.empty()) lines_.back().ending = newLine_;
    Line added = makeKeyLine(key, value);
    // When the section is missing, the header goes at the end and the key right after it.
    if (sectionLine == lines_.size()) {
        lines_.push_back(makeSectionLine(section));
        insertAt = lines_.size() - 1;
        added.section = std::u16string(section);
    } else {
        added.section = lines_[sectionLine].section;
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt + 1), std::move(added));
}

// Drops each header of that name and every line up to the next other header. Lines before the
// first section always stay.
void ProfileDocument::eraseSection(std::u16string_view section) {
    std::vector<Line> kept;
    bool erasing = false;
    for (Line& line : lines_) {
        if (line.isSection) erasing = sameName(line.section, section);
        if (!erasing) kept.push_back(std::move(line));
    }
    lines_ = std::move(kept);
}

std::string ProfileDocument::bytes() const {
    std::string out;
    for (const Line& line : lines_) out += line.raw + line.ending;
    return out;
}

// ---------------------------------------------------------------- ProfileFile

ProfileFile::ProfileFile(std::string path, CodePage codePage, mode_t newFileMode)
    : path_(std::move(path)), codePage_(std::move(codePage)), newFileMode_(newFileMode) {}

// Each call parses the current file contents, so changes made by other writers between calls are
// seen.
ProfileDocument ProfileFile::load() const {
    return ProfileDocument(readWholeFile(path_), codePage_);
}

void ProfileFile::store(const ProfileDocument& document) {
    replaceFile(path_, document.bytes(), newFileMode_);
}

// The default is cut to 2047 units as well, exactly like a stored value.
std::u16string ProfileFile::readString(std::u16string_view section, std::u16string_view key,
                                       std::u16string_view defaultValue) const {
    ProfileDocument document = load();
    const std::u16string* value = document.find(section, key);
    std::u16string result(value ? std::u16string_view(*value) : defaultValue);
    if (result.size() > kMaxValueLength) result.resize(kMaxValueLength);
    return result;
}

// keyExists and readString each load and parse the file on their own; an empty or non-integer
// value gives the default.
int64_t ProfileFile::readInt64(std::u16string_view section, std::u16string_view key,
                               int64_t defaultValue) const {
    int64_t value;
    if (!keyExists(section, key)) return defaultValue;
    return parseProfileInteger(readString(section, key, u""), value) ? value : defaultValue;
}

int32_t ProfileFile::readInteger(std::u16string_view section, std::u16string_view key,
                                 int32_t defaultValue) const {
    if (!keyExists(section, key)) return defaultValue;
    const std::u16string text = readString(section, key, u"");
    int64_t value;
    if (!parseProfileInteger(text, value)) return defaultValue;
    // Example: "0xFFFFFFFF" parses to 4294967295 and returns -1, and "$FFFFFFFF" does too.
    // "4294967295" written in decimal returns the default instead.
    if (value >= INT32_MIN && value <= INT32_MAX) return static_cast<int32_t>(value);
    // Hexadecimal text of up to eight digits is a 32-bit pattern (0xFFFFFFFF is -1); a decimal
    // number beyond the 32-bit range is no integer of this size.
    const std::u16string_view digits = trim(text);
    const bool hexadecimal = digits.starts_with(u'$') ||
                             (digits.size() > 2 && digits[0] == u'0' && (digits[1] | 0x20) == u'x');
    if (hexadecimal && value >= 0 && value <= int64_t(UINT32_MAX))
        return static_cast<int32_t>(uint32_t(value));
    return defaultValue;
}

bool ProfileFile::readBool(std::u16string_view section, std::u16string_view key,
                           bool defaultValue) const {
    // The default is passed as 1 or 0, so text such as "true" that is not an integer gives the
    // default; "2" reads as true.
    return readInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool ProfileFile::sectionExists(std::u16string_view section) const {
    return load().hasSection(section);
}

bool ProfileFile::keyExists(std::u16string_view section, std::u16string_view key) const {
    return load().find(section, key) != nullptr;
}

std::vector<std::u16string> ProfileFile::sectionNames() const {
    return load().sectionNames();
}

void ProfileFile::writeString(std::u16string_view section, std::u16string_view key,
                              std::u16string_view value) {
    // Each call is a full load and replacement of the file; several changes made inside one update
    // need only one replacement.
    update([&](ProfileDocument& document) { document.set(section, key, value); });
}

void ProfileFile::writeInteger(std::u16string_view section, std::u16string_view key,
                               int64_t value) {
    // std::to_string produces only ASCII digits and '-', so widening each char to char16_t is
    // exact.
    std::string digits = std::to_string(value);
    writeString(section, key, std::u16string(digits.begin(), digits.end()));
}

void ProfileFile::writeBool(std::u16string_view section, std::u16string_view key, bool value) {
    writeString(section, key, value ? u"1" : u"0");
}

}  // namespace zul
