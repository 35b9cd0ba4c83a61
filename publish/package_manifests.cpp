/*
 * Describes a package just staged and, where possible, writes patches that turn the entries of
 * earlier versions into this one's. stagePackageManifest builds the manifest from the staged
 * archive and its data spans, then looks up to `fromVersions` earlier versions in the tree whose
 * manifests still match their packages. For each of them, PatchWriter patches every entry whose
 * bytes changed, and droppedFiles lists the entries that this version no longer ships. PatchWriter
 * remembers every (entry, old content) pair it has patched across all the versions, and it
 * collects the paths it wrote. The manifest is written last, once its patches and dropped files
 * are filled in.
 */
#include "package_manifests.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "manifest_builder.h"
#include "package_manifest.h"
#include "patch_codec.h"
#include "publish_names.h"
#include "sha256.h"
#include "unique_fd.h"
#include "whole_file.h"

namespace zul {
namespace fs = std::filesystem;
namespace {

std::vector<unsigned long> versionNumbers(const std::string& folder) {
    std::vector<unsigned long> numbers;
    std::istringstream fields(folder);
    std::string field;
    while (std::getline(fields, field, '.')) numbers.push_back(std::stoul(field));
    return numbers;
}

// An unreadable or missing file gives an empty string rather than an exception.
std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// One pread must return exactly `size` bytes at `offset`; a failed open or a short read throws.
// The whole entry is held in memory, so the caller bounds the size first.
std::string readRange(const fs::path& path, uint64_t offset, uint64_t size) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string bytes(static_cast<size_t>(size), '\0');
    if (!fd.valid() || ::pread(fd.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset)) !=
                           static_cast<ssize_t>(size))
        throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

struct EarlierPackage {
    fs::path path;
    PackageManifest manifest;
};

// The last `count` versions before `versionFolder` in the tree that hold the package with a
// manifest that reads, the newest first.
std::vector<EarlierPackage> earlierPackages(const fs::path& tree, const std::string& versionFolder,
                                            const std::string& fileName, int count) {
    std::vector<std::pair<std::vector<unsigned long>, std::string>> versions;
    const auto current = versionNumbers(versionFolder);
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(tree, error)) {
        const std::string name = entry.path().filename().string();
        if (!isVersionFolder(name) || !entry.is_directory(error)) continue;
        const auto numbers = versionNumbers(name);
        if (numbers < current) versions.emplace_back(numbers, name);
    }
    // Sorting through reverse iterators puts the newest first, so the cut at `count` keeps the
    // versions nearest to this one.
    std::sort(versions.rbegin(), versions.rend());
    std::vector<EarlierPackage> earlier;
    for (const auto& [numbers, name] : versions) {
        if (static_cast<int>(earlier.size()) >= count) break;
        const fs::path package = tree / name / fileName;
        try {
            PackageManifest manifest = parseManifest(readWhole(package.string() + kManifestSuffix));
            // A package whose size differs from its manifest's is skipped, because the offsets in
            // the manifest would then point into other bytes.
            if (fs::file_size(package) == manifest.packageSize)
                earlier.push_back({package, std::move(manifest)});
        } catch (const std::exception&) {
            // A version published before manifests existed, or without this package: no patches
            // from it.
        }
    }
    return earlier;
}

// The files the earlier versions shipped that this one does not, each name and content once: an
// installation of any of those versions removes them when they are still what was shipped.
std::vector<ManifestDroppedFile> droppedFiles(const std::vector<EarlierPackage>& earlier,
                                              const PackageManifest& current) {
    std::set<std::string> shipped;
    for (const ManifestPiece& piece : current.pieces)
        if (!piece.entry.empty()) shipped.insert(piece.entry);
    // Keyed by name and hash: an entry dropped with the same content by two versions is listed
    // once, but with two contents it is listed twice.
    std::set<std::pair<std::string, std::string>> listed;
    std::vector<ManifestDroppedFile> dropped;
    for (const EarlierPackage& older : earlier)
        for (const ManifestPiece& piece : older.manifest.pieces)
            if (!piece.entry.empty() && !shipped.count(piece.entry) &&
                listed.emplace(piece.entry, piece.sha256).second)
                dropped.push_back({piece.entry, piece.size, piece.sha256});
    return dropped;
}

class PatchWriter {
public:
    PatchWriter(const fs::path& staging, const std::string& versionFolder,
                const std::string& fileName, const PatchSettings& settings)
        : staging_(staging),
          folder_(versionFolder),
          patchFolder_(fileName + ".patches"),
          settings_(settings) {}

    // Patches for every entry of `current` that `older` holds with other bytes.
    void addFrom(const EarlierPackage& older, const fs::path& staged, PackageManifest& current) {
        std::map<std::string, const ManifestPiece*> oldEntries;
        for (const ManifestPiece& piece : older.manifest.pieces)
            if (!piece.entry.empty()) oldEntries[piece.entry] = &piece;
        std::vector<ManifestPatch> made;
        for (const ManifestPiece& piece : current.pieces) {
            const auto old = oldEntries.find(piece.entry);
            if (piece.entry.empty() || old == oldEntries.end()) continue;
            const ManifestPiece& from = *old->second;
            if (from.sha256 == piece.sha256 || piece.size > kMaxPatchedFileBytes ||
                from.size > kMaxPatchedFileBytes ||
                !done_.insert(piece.entry + "\t" + from.sha256).second)
                continue;
            const std::string patch =
                makePatch(readRange(older.path, from.offset, from.size),
                          readRange(staged, piece.offset, piece.size), settings_.level);
            // A patch as large as the new entry saves nothing over fetching the entry itself.
            if (patch.size() >= piece.size) continue;  // no saving
            // The name is taken from the first 16 characters of both hashes, so the same old and
            // new content always gives the same file name.
            const std::string name = patchFolder_ + "/" + from.sha256.substr(0, 16) + "-" +
                                     piece.sha256.substr(0, 16) + ".zst";
            const fs::path path = staging_ / folder_ / name;
            fs::create_directories(path.parent_path());
            writeWholeFile(path.string(), patch, 0644);
            written_.push_back(folder_ + "/" + name);
            made.push_back({piece.entry, from.sha256, patch.size(), sha256Hex(patch), name});
        }
        current.patches.insert(current.patches.end(), made.begin(), made.end());
    }

    const std::vector<std::string>& written() const { return written_; }

private:
    fs::path staging_;
    std::string folder_;
    std::string patchFolder_;
    // A reference: the settings must outlive the writer, as the caller's do in
    // stagePackageManifest.
    const PatchSettings& settings_;
    std::set<std::string> done_;
    std::vector<std::string> written_;
};

}  // namespace

std::vector<std::string> stagePackageManifest(const fs::path& tree, const fs::path& staging,
                                              const std::string& versionFolder,
                                              const std::string& fileName,
                                              const std::vector<Rar5Writer::DataSpan>& spans,
                                              const PatchSettings& settings) {
    const fs::path staged = staging / versionFolder / fileName;
    // The manifest's pieces come from the staged file and the spans that writeFolderArchive
    // returned for it.
    PackageManifest manifest = describePackage(staged.string(), spans);
    PatchWriter patches(staging, versionFolder, fileName, settings);
    if (settings.fromVersions > 0) {
        const std::vector<EarlierPackage> earlier =
            earlierPackages(tree, versionFolder, fileName, settings.fromVersions);
        for (const EarlierPackage& older : earlier) patches.addFrom(older, staged, manifest);
        manifest.dropped = droppedFiles(earlier, manifest);
    }
    // A copy of the patch paths, so that the manifest path can be appended after them.
    std::vector<std::string> written = patches.written();
    const std::string relative = versionFolder + "/" + fileName + kManifestSuffix;
    writeWholeFile((staging / relative).string(), manifestText(manifest), 0644);
    written.push_back(relative);
    return written;
}

}  // namespace zul
