#include "package_manifest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>

#include "sha256.h"

namespace zul {
namespace {

constexpr char kMagic[] = "ZulUpdate-Manifest";

std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

uint64_t number(const std::string& text, const char* what) {
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        throw ManifestError(std::string("not a number for ") + what + ": \"" + text + "\"");
    return value;
}

std::string digest(const std::string& text) {
    if (!isSha256Hex(text)) throw ManifestError("not a SHA-256: \"" + text + "\"");
    return text;
}

void need(const std::vector<std::string>& fields, size_t count, const char* kind) {
    if (fields.size() < count) throw ManifestError(std::string("short ") + kind + " line");
}

void checkFormat(const std::string& line) {
    const std::vector<std::string> fields = splitFields(line);
    if (fields.size() < 2 || fields[0] != kMagic) throw ManifestError("not a package manifest");
    const std::string& format = fields[1];
    const std::string major = format.substr(0, format.find('.'));
    if (number(major, "the format") != static_cast<uint64_t>(kManifestFormat))
        throw ManifestError("manifest format " + format + " is not known");
}

// Strict base64 with padding: nothing but the alphabet, a length that is a multiple of four.
std::string decodedBase64(const std::string& text) {
    const auto alphabet = [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '/' || c == '=';
    };
    if (text.size() % 4 != 0 || !std::all_of(text.begin(), text.end(), alphabet))
        throw ManifestError("bytes are not base64");
    std::string out(text.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0) throw ManifestError("bytes are not base64");
    size_t padding = 0;
    if (!text.empty() && text.back() == '=') ++padding;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
    out.resize(static_cast<size_t>(length) - padding);
    return out;
}

std::string base64Of(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(length));
    return out;
}

// A bytes line belongs to the piece that starts at its offset and is exactly as long.
void attachBytes(PackageManifest& manifest, uint64_t offset, std::string bytes) {
    auto piece =
        std::lower_bound(manifest.pieces.begin(), manifest.pieces.end(), offset,
                         [](const ManifestPiece& each, uint64_t at) { return each.offset < at; });
    if (piece == manifest.pieces.end() || piece->offset != offset || piece->size != bytes.size())
        throw ManifestError("bytes at " + std::to_string(offset) + " are not those of a piece");
    piece->bytes = std::move(bytes);
}

void checkCoverage(const PackageManifest& manifest) {
    uint64_t next = 0;
    for (const ManifestPiece& piece : manifest.pieces) {
        if (piece.offset != next) throw ManifestError("pieces leave a gap or overlap");
        if (piece.size > manifest.packageSize - next)
            throw ManifestError("a piece ends beyond the package");
        next += piece.size;
    }
    if (next != manifest.packageSize) throw ManifestError("pieces do not reach the package's end");
}

}  // namespace

bool isSafeEntryName(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.back() == '/') return false;
    std::string part;
    std::istringstream parts(name);
    while (std::getline(parts, part, '/'))
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos)
            return false;
    return true;
}

bool isSafePatchPath(const std::string& path) {
    if (!isSafeEntryName(path)) return false;
    // No control character, backslash, or character that a URL gives a meaning of its own.
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7F || c == '\\' || c == '?' || c == '#' || c == '%') return false;
    return true;
}

PackageManifest parseManifest(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line)) throw ManifestError("empty manifest");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    checkFormat(line);
    PackageManifest manifest;
    std::vector<std::pair<uint64_t, std::string>> inlineBytes;
    bool sized = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::vector<std::string> fields = splitFields(line);
        if (fields[0] == "package") {
            need(fields, 3, "package");
            manifest.packageSize = number(fields[1], "the package's size");
            manifest.packageSha256 = digest(fields[2]);
            sized = true;
        } else if (fields[0] == "piece") {
            need(fields, 4, "piece");
            ManifestPiece piece{number(fields[1], "an offset"),
                                number(fields[2], "a size"),
                                digest(fields[3]),
                                fields.size() > 4 ? fields[4] : "",
                                {}};
            manifest.pieces.push_back(std::move(piece));
        } else if (fields[0] == "bytes") {
            need(fields, 3, "bytes");
            inlineBytes.emplace_back(number(fields[1], "an offset"), decodedBase64(fields[2]));
        } else if (fields[0] == "patch") {
            need(fields, 6, "patch");
            ManifestPatch patch{fields[1], digest(fields[2]), number(fields[3], "a patch size"),
                                digest(fields[4]), fields[5]};
            if (!isSafePatchPath(patch.path))
                throw ManifestError("patch path leaves its folder: \"" + patch.path + "\"");
            manifest.patches.push_back(std::move(patch));
        } else if (fields[0] == "dropped") {
            need(fields, 4, "dropped");
            manifest.dropped.push_back(
                {fields[1], number(fields[2], "a dropped file's size"), digest(fields[3])});
        }
    }
    if (!sized) throw ManifestError("no package line");
    checkCoverage(manifest);
    for (auto& [offset, bytes] : inlineBytes) attachBytes(manifest, offset, std::move(bytes));
    return manifest;
}

std::string manifestText(const PackageManifest& manifest) {
    std::ostringstream out;
    out << kMagic << '\t' << kManifestFormatText << '\n';
    out << "package\t" << manifest.packageSize << '\t' << manifest.packageSha256 << '\n';
    for (const ManifestPiece& piece : manifest.pieces) {
        out << "piece\t" << piece.offset << '\t' << piece.size << '\t' << piece.sha256;
        if (!piece.entry.empty()) out << '\t' << piece.entry;
        out << '\n';
        if (!piece.bytes.empty())
            out << "bytes\t" << piece.offset << '\t' << base64Of(piece.bytes) << '\n';
    }
    for (const ManifestPatch& patch : manifest.patches)
        out << "patch\t" << patch.entry << '\t' << patch.fromSha256 << '\t' << patch.size << '\t'
            << patch.sha256 << '\t' << patch.path << '\n';
    for (const ManifestDroppedFile& file : manifest.dropped)
        out << "dropped\t" << file.entry << '\t' << file.size << '\t' << file.sha256 << '\n';
    return out.str();
}

}  // namespace zul
