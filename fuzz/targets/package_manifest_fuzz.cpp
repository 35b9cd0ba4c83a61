// The package manifest as it arrives from the update server: any text is read or refused with a
// ManifestError; a manifest that reads keeps every bound the rebuild relies on (a text within the
// bound of its package, pieces of at least one byte covering the package in order, no entry or
// patch twice, carried bytes the size of their piece), and is written back to a text that reads
// the same.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>

#include "package_manifest.h"

namespace {

void checkBounds(const std::string& text, const zul::PackageManifest& manifest) {
    if (text.size() > zul::manifestSizeBound(manifest.packageSize)) std::abort();
    uint64_t next = 0;
    std::set<std::string> entries;
    for (const zul::ManifestPiece& piece : manifest.pieces) {
        if (piece.size == 0 || piece.offset != next) std::abort();
        if (piece.size > manifest.packageSize - next) std::abort();
        if (!piece.bytes.empty() && piece.bytes.size() != piece.size) std::abort();
        if (!piece.entry.empty() && !entries.insert(piece.entry).second) std::abort();
        next += piece.size;
    }
    if (next != manifest.packageSize) std::abort();
    std::set<std::pair<std::string, std::string>> patches;
    for (const zul::ManifestPatch& patch : manifest.patches) {
        if (!patches.insert({patch.entry, patch.fromSha256}).second) std::abort();
        if (!zul::isSafePatchPath(patch.path)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const zul::PackageManifest manifest = zul::parseManifest(text);
        checkBounds(text, manifest);
        const std::string written = zul::manifestText(manifest);
        if (zul::manifestText(zul::parseManifest(written)) != written) std::abort();
    } catch (const zul::ManifestError&) {
    }
    return 0;
}
