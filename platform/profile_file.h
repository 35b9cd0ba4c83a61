#pragma once
// INI ("profile") files with the semantics of the Windows profile functions:
// - section and key names are matched without regard to ASCII case; the first match wins;
// - values are trimmed of surrounding blanks and at most 2047 characters of a value are seen;
// - a missing file, section or key reads as the caller's default;
// - a write changes only the one line it concerns, or adds the key after the last key line of
//   its section, or adds the section at the end of the file; every other line stays byte for
//   byte. New lines end like the file's first line (CRLF for a new file, as Windows writes);
// - reading accepts CRLF and LF; text is in the given code page.
// Nothing is cached: every call opens the file, and a write replaces it through a temporary
// file in the same folder, so a reader never sees half a file.
#include <sys/types.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "code_page.h"

namespace zul {

// Raised when a write is refused; the message names the file.
class ProfileWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ProfileDocument;

// A key and the value a new file is given for it.
struct SettingDefault {
    std::u16string_view key;
    std::u16string_view value;
};

class ProfileFile {
public:
    // A file this object creates gets `newFileMode` (0600 for files that hold secrets); an
    // existing file keeps its mode.
    ProfileFile(std::string path, CodePage codePage, mode_t newFileMode = 0644);

    const std::string& path() const { return path_; }

    std::u16string readString(std::u16string_view section, std::u16string_view key,
                              std::u16string_view defaultValue) const;
    // Decimal, or hexadecimal after "0x"/"0X" when the value is longer than two characters;
    // a value that is no integer (or out of range) reads as the default.
    int32_t readInteger(std::u16string_view section, std::u16string_view key,
                        int32_t defaultValue) const;
    int64_t readInt64(std::u16string_view section, std::u16string_view key,
                      int64_t defaultValue) const;
    // Read as an integer; any value other than 0 is true.
    bool readBool(std::u16string_view section, std::u16string_view key, bool defaultValue) const;

    bool sectionExists(std::u16string_view section) const;
    bool keyExists(std::u16string_view section, std::u16string_view key) const;
    std::vector<std::u16string> sectionNames() const;

    void writeString(std::u16string_view section, std::u16string_view key,
                     std::u16string_view value);
    void writeInteger(std::u16string_view section, std::u16string_view key, int64_t value);
    void writeBool(std::u16string_view section, std::u16string_view key, bool value);

    // Several changes written back in one replacement of the file.
    template <typename Edit>
    void update(Edit&& edit);

private:
    ProfileDocument load() const;
    void store(const ProfileDocument& document);

    std::string path_;
    CodePage codePage_;
    mode_t newFileMode_;
};

// The parsed lines of one profile file; unchanged lines keep their bytes.
class ProfileDocument {
public:
    ProfileDocument(std::string bytes, const CodePage& codePage);

    const std::u16string* find(std::u16string_view section, std::u16string_view key) const;
    bool hasSection(std::u16string_view section) const;
    std::vector<std::u16string> sectionNames() const;

    void set(std::u16string_view section, std::u16string_view key, std::u16string_view value);
    // Removes every section of that name with its lines.
    void eraseSection(std::u16string_view section);

    std::string bytes() const;

private:
    struct Line {
        std::string raw;         // bytes as in the file, without the line ending
        std::string ending;      // "\r\n", "\n" or "" for a last line without one
        std::u16string section;  // set on a section header line
        std::u16string key;      // set on a key line
        std::u16string value;    // trimmed value of a key line
        bool isSection = false;
        bool isKey = false;
    };
    Line makeKeyLine(std::u16string_view key, std::u16string_view value) const;
    Line makeSectionLine(std::u16string_view section) const;
    void parse(const std::string& bytes);

    std::vector<Line> lines_;
    std::string newLine_;
    CodePage codePage_;
};

template <typename Edit>
void ProfileFile::update(Edit&& edit) {
    ProfileDocument document = load();
    edit(document);
    store(document);
}

// Parses an integer as the profile functions do (see readInteger).
bool parseProfileInteger(std::u16string_view text, int64_t& value);

}  // namespace zul
