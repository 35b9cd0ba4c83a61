/*
 * Chooses the version reader by the file's first four bytes: "MZ" for PE and 0x7F "ELF" for ELF.
 * It also formats and parses the dotted four-number form. Reading and parsing fail as none, never
 * as an exception.
 */
#include "file_version.h"

#include <array>

#include "elf_file_version.h"
#include "file_bytes.h"
#include "pe_file_version.h"

namespace zul {

std::optional<FileVersion> readFileVersion(const std::string& path) {
    FileBytes file(path);
    std::array<uint8_t, 4> magic{};
    // A file shorter than four bytes, or anything but a regular file, gives no version.
    if (!file.read(0, magic.data(), magic.size())) return std::nullopt;
    if (magic[0] == 'M' && magic[1] == 'Z') return readPeFileVersion(file);
    if (magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F')
        return readElfFileVersion(file);
    return std::nullopt;
}

std::string GetFileVersionStr(const std::string& fileName) {
    auto version = readFileVersion(fileName);
    return version ? formatFileVersion(*version) : std::string();
}

std::string stampedProgramName(const std::string& fileName) {
    FileBytes file(fileName);
    std::array<uint8_t, 4> magic{};
    if (!file.read(0, magic.data(), magic.size())) return {};
    // Only ELF files carry a stamped name; everything else gives "".
    if (magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F')
        return readElfProgramName(file);
    return {};
}

std::string formatFileVersion(const FileVersion& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
           std::to_string(v.release) + "." + std::to_string(v.build);
}

std::optional<FileVersion> parseFileVersion(const std::string& text) {
    std::array<uint16_t, 4> numbers{};
    size_t field = 0;
    size_t digits = 0;
    uint32_t value = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        // The end of the text acts as a final ".", which closes the last number.
        char c = i < text.size() ? text[i] : '.';
        if (c == '.') {
            // An empty field or a fifth field fails. For example, "1..2.3" and "1.2.3.4.5" give
            // none.
            if (digits == 0 || field >= numbers.size()) return std::nullopt;
            numbers[field++] = static_cast<uint16_t>(value);
            digits = 0;
            value = 0;
        } else if (c >= '0' && c <= '9') {
            value = value * 10 + static_cast<uint32_t>(c - '0');
            // More than five digits or a value above 65535 fails: "65536" and "000001" give none,
            // while "00001" gives 1.
            if (++digits > 5 || value > 0xFFFF) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    // Fewer than four numbers fail, as "1.2.3" does.
    if (field != numbers.size()) return std::nullopt;
    return FileVersion{numbers[0], numbers[1], numbers[2], numbers[3]};
}

}  // namespace zul
