#pragma once
// The manifest published beside a package ("<package>.manifest"): what the package file is made
// of, so that an installation can build it from what it already holds. A text of UTF-8 lines,
// fields separated by one tab:
//
//   ZulUpdate-Manifest  1.1
//   package  <size>  <sha256>
//   piece    <offset>  <size>  <sha256>  [<entry name>]
//   bytes    <offset>  <base64>
//   patch    <entry name>  <sha256 of the old file>  <size>  <sha256>  <path>
//   dropped  <entry name>  <size>  <sha256>
//
// The pieces cover the package in order, from byte 0 to its size; a piece with an entry name is
// the data of that entry (the file's bytes: packages are stored), one without is archive headers.
// A bytes line carries the whole content of the piece starting at its offset (the publisher puts
// the archive headers there, so that a rebuild needs no request for them).
// A patch (zstd, the old file as its prefix) makes the data of an entry from an installed file
// with the given digest; its path is relative to the manifest's folder. A dropped line names a
// file that an earlier version of the package shipped (one of those the patches come from) and
// this one does not: an installation removes it when it still holds exactly those bytes. Lines of
// an unknown kind and fields after the known ones are ignored; a later format number with another
// first digit is not read.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zul {

constexpr int kManifestFormat = 1;
constexpr char kManifestFormatText[] = "1.1";
constexpr char kManifestSuffix[] = ".manifest";

struct ManifestPiece {
    uint64_t offset = 0;
    uint64_t size = 0;
    std::string sha256;
    std::string entry;  // empty for archive headers
    std::string bytes;  // the piece's content when the manifest carries it, else empty
};

struct ManifestPatch {
    std::string entry;
    std::string fromSha256;
    uint64_t size = 0;
    std::string sha256;
    std::string path;
};

struct ManifestDroppedFile {
    std::string entry;
    uint64_t size = 0;
    std::string sha256;
};

struct PackageManifest {
    uint64_t packageSize = 0;
    std::string packageSha256;
    std::vector<ManifestPiece> pieces;
    std::vector<ManifestPatch> patches;
    std::vector<ManifestDroppedFile> dropped;
};

// A manifest is at most this large, and at most 1 MiB and 1 % of the package it describes
// (manifestSizeBound): a real one takes some hundred bytes an entry. The bound keeps the memory
// of reading one small whatever a server sends.
constexpr uint64_t kMaxManifestBytes = 4ull << 20;
uint64_t manifestSizeBound(uint64_t packageSize);

class ManifestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws ManifestError naming what is wrong: a text larger than its bound, another format, a bad
// number or digest, a second package line, pieces that leave a gap, overlap, miss the package's
// end or hold no bytes, an entry named by two pieces, a patch listed twice for the same old
// file, a patch path that leaves its folder, bytes that are not base64, not the size of a piece
// starting at their offset, or given twice. Fields quoted in the message are cut short and
// stripped of control characters. The work is linear in the text (n log n for the duplicates).
PackageManifest parseManifest(const std::string& text);
std::string manifestText(const PackageManifest& manifest);

// A patch path stays below the manifest's folder: relative, plain parts, no "..".
bool isSafePatchPath(const std::string& path);

// An entry name that stays below the installation: relative, no empty, "." or ".." parts. An
// entry with another name is never looked for among the installed files.
bool isSafeEntryName(const std::string& name);

}  // namespace zul
