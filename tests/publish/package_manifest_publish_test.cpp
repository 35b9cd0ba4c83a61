// The manifest and patches zul-publish writes beside a package: the manifest describes the
// package byte for byte, and the patches from the last earlier versions make the changed files
// from the old ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "package_manifest.h"
#include "patch_codec.h"
#include "publication.h"
#include "sha256.h"
#include "temp_dir.h"
#include "update_tree.h"

using namespace zul;
using namespace zul::test;
namespace fs = std::filesystem;

namespace {

class ManifestPublication : public ::testing::Test {
protected:
    TempDir dir;
    const fs::path tree = dir.path() / "update";

    // Publishes version `version` of the client with a library whose bytes follow `seed`, and
    // the files `extra` (name, content).
    void publishVersion(const std::string& version, unsigned seed, int patchVersions = 3,
                        const std::map<std::string, std::string>& extra = {}) {
        const fs::path folder = dir.path() / ("client-" + version);
        fs::create_directories(folder / "bin");
        for (const auto& [name, content] : extra) {
            fs::create_directories((folder / name).parent_path());
            writeFile((folder / name).string(), content);
        }
        std::string library = patternBytes(100000, 1);
        library.replace(500, 8, patternBytes(8, seed));
        writeFile((folder / "bin/lib.so").string(), library);
        writeFile((folder / "readme.txt").string(), "same in every version\n");
        Publication publication;
        publication.packages = {{version, "client.rar", folder}};
        publication.patches.fromVersions = patchVersions;
        publish(tree, publication, {});
    }
    PackageManifest manifestOf(const std::string& version) const {
        return parseManifest(readFile((tree / version / "client.rar.manifest").string()));
    }
    std::string entryOf(const std::string& version, const std::string& entry) const {
        const std::string package = readFile((tree / version / "client.rar").string());
        for (const ManifestPiece& piece : manifestOf(version).pieces)
            if (piece.entry == entry) return package.substr(piece.offset, piece.size);
        return {};
    }
};

}  // namespace

TEST_F(ManifestPublication, TheManifestDescribesThePackageByteForByte) {
    publishVersion("1.0.0.1", 1);
    const PackageManifest manifest = manifestOf("1.0.0.1");
    const std::string package = readFile((tree / "1.0.0.1/client.rar").string());
    EXPECT_EQ(manifest.packageSize, package.size());
    EXPECT_EQ(manifest.packageSha256, sha256Hex(package));
    std::vector<std::string> entries;
    for (const ManifestPiece& piece : manifest.pieces) {
        EXPECT_EQ(piece.sha256, sha256Hex(package.substr(piece.offset, piece.size)));
        if (!piece.entry.empty()) entries.push_back(piece.entry);
    }
    EXPECT_EQ(entries, (std::vector<std::string>{"bin/lib.so", "readme.txt"}));
    EXPECT_EQ(entryOf("1.0.0.1", "readme.txt"), "same in every version\n");
    EXPECT_TRUE(manifest.patches.empty());
}

TEST_F(ManifestPublication, PatchesComeFromTheLastThreeEarlierVersions) {
    for (unsigned i = 1; i <= 5; ++i) publishVersion("1.0.0." + std::to_string(i), i);
    publishVersion("1.0.0.9", 9);
    const PackageManifest manifest = manifestOf("1.0.0.9");
    const std::string newer = entryOf("1.0.0.9", "bin/lib.so");
    std::vector<std::string> from;
    for (const ManifestPatch& patch : manifest.patches) {
        EXPECT_EQ(patch.entry, "bin/lib.so") << "unchanged files get no patch";
        const std::string bytes = readFile((tree / "1.0.0.9" / patch.path).string());
        EXPECT_EQ(patch.size, bytes.size());
        EXPECT_EQ(patch.sha256, sha256Hex(bytes));
        EXPECT_LT(bytes.size(), 1000u);
        for (const std::string version : {"1.0.0.3", "1.0.0.4", "1.0.0.5"}) {
            const std::string older = entryOf(version, "bin/lib.so");
            if (sha256Hex(older) != patch.fromSha256) continue;
            EXPECT_EQ(applyPatch(older, bytes, newer.size()), newer) << version;
            from.push_back(version);
        }
    }
    std::sort(from.begin(), from.end());
    EXPECT_EQ(from, (std::vector<std::string>{"1.0.0.3", "1.0.0.4", "1.0.0.5"}));

    publishVersion("1.0.1.0", 10, 0);
    EXPECT_TRUE(manifestOf("1.0.1.0").patches.empty());
    EXPECT_FALSE(fs::exists(tree / "1.0.1.0/client.rar.patches"));
}

// Each file the last versions shipped and this one does not is listed once per content, so that
// an installation of any of them can tell its own copy from one the shop changed.
TEST_F(ManifestPublication, TheManifestListsWhatTheLastVersionsShippedAndThisOneDoesNot) {
    publishVersion("1.0.0.1", 1, 3, {{"lib/old.so", "old 1"}, {"gone-long-ago.txt", "x"}});
    publishVersion("1.0.0.2", 2, 3, {{"lib/old.so", "old 2"}});
    publishVersion("1.0.0.3", 3, 3, {{"lib/old.so", "old 2"}, {"lib/kept.so", "kept"}});
    publishVersion("1.0.0.4", 4, 2, {{"lib/kept.so", "kept"}});
    std::vector<std::string> dropped;
    for (const ManifestDroppedFile& file : manifestOf("1.0.0.4").dropped) {
        dropped.push_back(file.entry + " " + std::to_string(file.size));
        EXPECT_TRUE(file.sha256 == sha256Hex("old 1") || file.sha256 == sha256Hex("old 2"))
            << file.entry;
    }
    // 1.0.0.1 is not among the last two: its own file is not listed, its copy of old.so is
    // (1.0.0.2 shipped other bytes, 1.0.0.3 the same as 1.0.0.2).
    EXPECT_EQ(dropped, (std::vector<std::string>{"lib/old.so 5"}));
    EXPECT_TRUE(manifestOf("1.0.0.3").dropped.size() == 1u) << "gone-long-ago.txt from 1.0.0.1";
    // The lines read back as they were written.
    const PackageManifest again = parseManifest(manifestText(manifestOf("1.0.0.4")));
    ASSERT_EQ(again.dropped.size(), 1u);
    EXPECT_EQ(again.dropped[0].sha256, sha256Hex("old 2"));
}
