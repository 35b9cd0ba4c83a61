/*
 * Reads and writes the package manifest, a tab-separated line text: a magic line with the format,
 * one package line, then piece, bytes, patch and dropped lines. parseManifest checks the format,
 * bounds the text by the size its package line names, and parses each line from views into the
 * text. Only after every line is read does it check that the pieces cover the package with no gap
 * or overlap and that no entry or patch repeats, and then it attaches the inline bytes to their
 * pieces. Lines of an unknown kind are skipped. manifestText writes the same layout.
 */
#include "package_manifest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>
#include <string_view>
#include <tuple>

#include "sha256.h"
#include "shown_text.h"

namespace zul {
namespace {

constexpr char kMagic[] = "ZulUpdate-Manifest";

// The fields of a line, as views into it: no copy of a field is made until it is kept.
void splitFields(std::string_view line, std::vector<std::string_view>& fields) {
    // The vector is reused from line to line, so its capacity is kept.
    fields.clear();
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        // With no tab left, npos takes the rest of the line: "a\tb" gives "a" and "b", a trailing
        // tab gives an empty last field, and an empty line gives one empty field, so fields[0]
        // always exists.
        fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos) return;
        start = tab + 1;
    }
}

// A field in an error message: the server wrote it, so it is cut short and shown without
// control characters.
std::string quoted(std::string_view text) {
    return "\"" + shownText(text, 40) + "\"";
}

uint64_t number(std::string_view text, const char* what) {
    uint64_t value = 0;
    // from_chars refuses a sign or leading space and reports overflow; the end check refuses
    // trailing text such as "12x".
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        throw ManifestError(std::string("not a number for ") + what + ": " + quoted(text));
    return value;
}

std::string digest(std::string_view text) {
    std::string value(text.substr(0, 65));
    if (!isSha256Hex(value)) throw ManifestError("not a SHA-256: " + quoted(text));
    return value;
}

void need(const std::vector<std::string_view>& fields, size_t count, const char* kind) {
    if (fields.size() < count) throw ManifestError(std::string("short ") + kind + " line");
}

// The lines of a text, LF or CRLF, as views.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}
    bool next(std::string_view& line) {
        if (at_ >= text_.size()) return false;
        // Without a newline, npos is clamped to the text's end and at_ moves one past it, which
        // ends the loop; a text ending in a newline yields no empty last line.
        const size_t end = std::min(text_.find('\n', at_), text_.size());
        line = text_.substr(at_, end - at_);
        at_ = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return true;
    }

private:
    std::string_view text_;
    size_t at_ = 0;
};

void checkFormat(std::string_view line) {
    std::vector<std::string_view> fields;
    splitFields(line, fields);
    if (fields.size() < 2 || fields[0] != kMagic) throw ManifestError("not a package manifest");
    const std::string_view format = fields[1];
    // The major number is the text before the first dot: "1.3" gives "1", and a field without a
    // dot is taken whole.
    const std::string_view major = format.substr(0, format.find('.'));
    if (number(major, "the format") != static_cast<uint64_t>(kManifestFormat))
        throw ManifestError("manifest format " + quoted(format) + " is not known");
}

// Strict base64 with padding: nothing but the alphabet, a length that is a multiple of four.
std::string decodedBase64(std::string_view text) {
    const auto alphabet = [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '/' || c == '=';
    };
    // The text is checked against the alphabet and its length before decoding, so EVP_DecodeBlock
    // only ever sees whole groups of four characters.
    if (text.size() % 4 != 0 || !std::all_of(text.begin(), text.end(), alphabet))
        throw ManifestError("bytes are not base64");
    // EVP_DecodeBlock writes 3 bytes for each 4 characters, padding included.
    std::string out(text.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0) throw ManifestError("bytes are not base64");
    // The decoder counts padding as zero bytes, so it is taken off: 8 characters ending in "=="
    // decode to 6 bytes, of which 4 are kept.
    size_t padding = 0;
    if (!text.empty() && text.back() == '=') ++padding;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
    out.resize(static_cast<size_t>(length) - padding);
    return out;
}

std::string base64Of(const std::string& bytes) {
    // EVP_EncodeBlock writes 4 characters per 3 bytes and a closing NUL: 5 bytes need 8 characters
    // plus 1, and the resize drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(length));
    return out;
}

// A bytes line belongs to the piece that starts at its offset and is exactly as long.
void attachBytes(PackageManifest& manifest, uint64_t offset, std::string bytes) {
    // lower_bound needs the pieces sorted by offset, which checkCoverage has made sure of before
    // any bytes are attached.
    auto piece =
        std::lower_bound(manifest.pieces.begin(), manifest.pieces.end(), offset,
                         [](const ManifestPiece& each, uint64_t at) { return each.offset < at; });
    if (piece == manifest.pieces.end() || piece->offset != offset || piece->size != bytes.size())
        throw ManifestError("bytes at " + std::to_string(offset) + " are not those of a piece");
    // A piece has at least one byte and its bytes must match its size, so bytes already present
    // can only come from a second bytes line for the same offset.
    if (!piece->bytes.empty()) throw ManifestError("bytes at " + std::to_string(offset) + " twice");
    piece->bytes = std::move(bytes);
}

void checkCoverage(const PackageManifest& manifest) {
    uint64_t next = 0;
    for (const ManifestPiece& piece : manifest.pieces) {
        // A package holds no piece without bytes: the pieces are at most as many as its bytes.
        if (piece.size == 0) throw ManifestError("a piece of no bytes");
        if (piece.offset != next) throw ManifestError("pieces leave a gap or overlap");
        // Compared against the room left rather than as next + size, so a huge size cannot
        // overflow: with a package of 100 bytes, next at 90 and size 20, 20 > 10 is refused.
        if (piece.size > manifest.packageSize - next)
            throw ManifestError("a piece ends beyond the package");
        next += piece.size;
    }
    // Also refuses a manifest with no pieces for a package that has bytes; a package of size 0
    // passes with none.
    if (next != manifest.packageSize) throw ManifestError("pieces do not reach the package's end");
}

// An entry named twice would make the rebuild copy one installed file twice; a patch listed twice
// for the same old file is no other patch. Both are refused, in n log n of the pieces.
void checkNoDuplicates(const PackageManifest& manifest) {
    // Pointers are sorted, so no name is copied.
    std::vector<const std::string*> entries;
    for (const ManifestPiece& piece : manifest.pieces)
        if (!piece.entry.empty()) entries.push_back(&piece.entry);
    std::sort(entries.begin(), entries.end(),
              [](const std::string* a, const std::string* b) { return *a < *b; });
    for (size_t i = 1; i < entries.size(); ++i)
        if (*entries[i] == *entries[i - 1])
            throw ManifestError("entry " + quoted(*entries[i]) + " listed twice");
    std::vector<const ManifestPatch*> patches;
    for (const ManifestPatch& patch : manifest.patches) patches.push_back(&patch);
    // Entry first, then the old file's digest: one entry may have several patches from different
    // old files.
    const auto key = [](const ManifestPatch* p) { return std::tie(p->entry, p->fromSha256); };
    std::sort(patches.begin(), patches.end(),
              [&](const ManifestPatch* a, const ManifestPatch* b) { return key(a) < key(b); });
    for (size_t i = 1; i < patches.size(); ++i)
        if (key(patches[i]) == key(patches[i - 1]))
            throw ManifestError("patch for " + quoted(patches[i]->entry) + " listed twice");
}

// The package line, wherever it stands: the size it names bounds the rest of the text.
uint64_t packageSizeOf(std::string_view text) {
    // Searched with the newline before it, so only a line start matches; 9 is the length of
    // "\npackage\t". Only the first such line counts; a second one is refused in the main loop.
    const size_t at = text.find("\npackage\t");
    if (at == std::string_view::npos) throw ManifestError("no package line");
    std::string_view size = text.substr(at + 9);
    return number(size.substr(0, size.find_first_of("\t\r\n")), "the package's size");
}

}  // namespace

uint64_t manifestSizeBound(uint64_t packageSize) {
    // One MiB plus one percent of the package, never above kMaxManifestBytes: a package of
    // 200,000,000 bytes allows 1,048,576 + 2,000,000 = 3,048,576 bytes.
    return std::min<uint64_t>(kMaxManifestBytes, (1u << 20) + packageSize / 100);
}

bool isSafeEntryName(const std::string& name) {
    // getline gives no empty part for a trailing slash ("a/" yields only "a"), so both ends are
    // checked here; an empty part inside catches "a//b".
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
    Lines lines(text);
    std::string_view line;
    if (!lines.next(line)) throw ManifestError("empty manifest");
    checkFormat(line);
    // The bound is checked before any line after the first is parsed, so an oversized text is
    // refused before its fields are decoded or kept.
    const uint64_t bound = manifestSizeBound(packageSizeOf(text));
    if (text.size() > bound)
        throw ManifestError("manifest of " + std::to_string(text.size()) + " bytes, more than " +
                            std::to_string(bound) + " for its package");
    PackageManifest manifest;
    std::vector<std::pair<uint64_t, std::string>> inlineBytes;
    std::vector<std::string_view> fields;
    bool sized = false;
    while (lines.next(line)) {
        splitFields(line, fields);
        if (fields[0] == "package") {
            need(fields, 3, "package");
            if (sized) throw ManifestError("a second package line");
            manifest.packageSize = number(fields[1], "the package's size");
            manifest.packageSha256 = digest(fields[2]);
            sized = true;
        } else if (fields[0] == "piece") {
            need(fields, 4, "piece");
            // A piece without a fifth field has no entry: it holds archive headers.
            ManifestPiece piece{number(fields[1], "an offset"),
                                number(fields[2], "a size"),
                                digest(fields[3]),
                                fields.size() > 4 ? std::string(fields[4]) : std::string(),
                                {}};
            manifest.pieces.push_back(std::move(piece));
        } else if (fields[0] == "bytes") {
            need(fields, 3, "bytes");
            // Decoded now, attached only after the pieces have been checked.
            inlineBytes.emplace_back(number(fields[1], "an offset"), decodedBase64(fields[2]));
        } else if (fields[0] == "patch") {
            need(fields, 6, "patch");
            ManifestPatch patch{std::string(fields[1]), digest(fields[2]),
                                number(fields[3], "a patch size"), digest(fields[4]),
                                std::string(fields[5])};
            if (!isSafePatchPath(patch.path))
                throw ManifestError("patch path leaves its folder: " + quoted(patch.path));
            manifest.patches.push_back(std::move(patch));
        } else if (fields[0] == "dropped") {
            need(fields, 4, "dropped");
            manifest.dropped.push_back(
                {std::string(fields[1]), number(fields[2], "a dropped file's size"),
                 digest(fields[3])});
        }
    }
    if (!sized) throw ManifestError("no package line");
    // Coverage is checked before the bytes are attached because attachBytes searches the pieces by
    // offset.
    checkCoverage(manifest);
    checkNoDuplicates(manifest);
    for (auto& [offset, bytes] : inlineBytes) attachBytes(manifest, offset, std::move(bytes));
    return manifest;
}

std::string manifestText(const PackageManifest& manifest) {
    std::ostringstream out;
    // Each bytes line follows its piece line, and only pieces that carry bytes get one.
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
