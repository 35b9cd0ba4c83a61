// Release records written by the publisher: each released file's record names its path, version,
// size and digest and carries the key's signature; resign brings a tree published without
// records up to them only when every old signature verifies.
#include <gtest/gtest.h>

#include <filesystem>

#include "ed25519.h"
#include "publication.h"
#include "release_check.h"
#include "release_records.h"
#include "sha256.h"
#include "temp_dir.h"

using namespace zul;
using namespace zul::test;
namespace fs = std::filesystem;

namespace {

class ReleaseRecords : public ::testing::Test {
protected:
    TempDir dir;
    fs::path tree = dir.path() / "update";
    Ed25519KeyPair pair = generateEd25519KeyPair();
    std::string publicKey = *decodePublicKey(pair.publicBase64);

    void SetUp() override {
        fs::create_directories(dir.path() / "client/bin");
        writeFile(dir.file("client/bin/app.txt"), "client");
        fs::create_directories(dir.path() / "tool/flyway");
        writeFile(dir.file("tool/flyway/flyway"), "#!/bin/sh\n");
        fs::copy_file(ZUL_STAMPED_2001, dir.file("ZulUpdate"));
        Publication publication;
        publication.packages = {{"1.0.0.1", "client.rar", dir.path() / "client"},
                                {"1.0.0.2.7", "client.rar", dir.path() / "client"}};
        publication.updater = UpdaterSource{"2.0.0.1", dir.file("ZulUpdate")};
        publication.toolFolder = dir.path() / "tool";
        publish(tree, publication,
                [&](const fs::path& file) { return signFile(pair.privatePem, file); });
    }

    // The record of a file, after its signature was checked.
    ReleaseRecord verifiedRecord(const std::string& relative) const {
        const std::string text = readFile((tree / (relative + ".release")).string());
        EXPECT_TRUE(
            verifyEd25519(publicKey, text, readFile((tree / (relative + ".release.sig")).string())))
            << relative;
        return parseReleaseRecord(text);
    }

    void removeRecords() const {
        for (const auto& entry : fs::recursive_directory_iterator(tree))
            if (entry.path().string().find(".release") != std::string::npos)
                fs::remove(entry.path());
    }
};

}  // namespace

TEST_F(ReleaseRecords, EachReleasedFileIsBoundToItsPathVersionSizeAndDigest) {
    const struct {
        std::string path;
        std::optional<std::string> version;
    } released[] = {{"1.0.0.1/client.rar", "1.0.0.1"},
                    {"1.0.0.2.7/client.rar", "1.0.0.2.7"},
                    {"zulupdate/2.0.0.1.exe", "2.0.0.1"},
                    {"flyway.rar", std::nullopt}};
    for (const auto& file : released) {
        SCOPED_TRACE(file.path);
        const ReleaseRecord record = verifiedRecord(file.path);
        EXPECT_EQ(record.path, file.path);
        EXPECT_EQ(record.version, file.version);
        EXPECT_FALSE(record.installableOverNewer);
        EXPECT_TRUE(fileMatchesRecord(record, tree / file.path));
    }
    // What is not released on its own gets none: the manifest is bound through the package's
    // digest, the version text through the updater's record.
    EXPECT_FALSE(fs::exists(tree / "1.0.0.1/client.rar.manifest.release"));
    EXPECT_FALSE(fs::exists(tree / "zulupdate/zulupdateversion.txt.release"));
}

TEST_F(ReleaseRecords, ResignWritesTheRecordsOfATreePublishedWithoutThem) {
    const std::string before = readFile((tree / "1.0.0.1/client.rar.release").string());
    removeRecords();
    const std::vector<std::string> resigned = resignTree(tree, pair.privatePem, {});
    EXPECT_EQ(resigned, (std::vector<std::string>{"1.0.0.1/client.rar", "1.0.0.2.7/client.rar",
                                                  "flyway.rar", "zulupdate/2.0.0.1.exe"}));
    EXPECT_EQ(readFile((tree / "1.0.0.1/client.rar.release").string()), before);
    for (const std::string& file : resigned) EXPECT_EQ(verifiedRecord(file).path, file);
}

TEST_F(ReleaseRecords, ResignAllowsAnOlderVersionOnlyWhereAskedAndKeepsTheAllowance) {
    resignTree(tree, pair.privatePem, {{"1.0.0.1/client.rar"}, std::nullopt});
    EXPECT_TRUE(verifiedRecord("1.0.0.1/client.rar").installableOverNewer);
    EXPECT_FALSE(verifiedRecord("1.0.0.2.7/client.rar").installableOverNewer);
    resignTree(tree, pair.privatePem, {});
    EXPECT_TRUE(verifiedRecord("1.0.0.1/client.rar").installableOverNewer);
    EXPECT_THROW(resignTree(tree, pair.privatePem, {{"1.0.0.9/client.rar"}, std::nullopt}),
                 PublishError);
}

TEST_F(ReleaseRecords, ResignRefusesATreeWithAFileItsKeyDidNotSignAndWritesNothing) {
    removeRecords();
    const Ed25519KeyPair stranger = generateEd25519KeyPair();
    EXPECT_THROW(resignTree(tree, stranger.privatePem, {}), PublishError);

    // A package changed after it was signed, or an updater whose stamp is not its name's
    // version, is refused with the key that signed the rest.
    std::string bytes = readFile((tree / "1.0.0.2.7/client.rar").string());
    bytes[bytes.size() / 2] ^= 1;
    writeFile((tree / "1.0.0.2.7/client.rar").string(), bytes);
    EXPECT_THROW(resignTree(tree, pair.privatePem, {}), PublishError);
    fs::remove(tree / "1.0.0.2.7/client.rar");
    fs::remove(tree / "1.0.0.2.7/client.rar.sig");
    fs::rename(tree / "zulupdate/2.0.0.1.exe", tree / "zulupdate/2.0.0.3.exe");
    fs::rename(tree / "zulupdate/2.0.0.1.exe.sig", tree / "zulupdate/2.0.0.3.exe.sig");
    EXPECT_THROW(resignTree(tree, pair.privatePem, {}), PublishError);
    for (const auto& entry : fs::recursive_directory_iterator(tree))
        EXPECT_EQ(entry.path().string().find(".release"), std::string::npos) << entry.path();
}

TEST_F(ReleaseRecords, ResignWithThePreviousKeyMovesEverySignatureToTheNewKey) {
    const Ed25519KeyPair next = generateEd25519KeyPair();
    const std::string nextKey = *decodePublicKey(next.publicBase64);
    ResignOptions wrong;
    wrong.previousPublicKey = nextKey;  // not the key the tree is signed with
    EXPECT_THROW(resignTree(tree, next.privatePem, wrong), PublishError);

    ResignOptions rotation;
    rotation.previousPublicKey = publicKey;
    resignTree(tree, next.privatePem, rotation);
    size_t signatures = 0;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        const std::string path = entry.path().string();
        if (!path.ends_with(".sig")) continue;
        ++signatures;
        const fs::path signedFile = path.substr(0, path.size() - 4);
        EXPECT_TRUE(verifyFile(nextKey, signedFile, readFile(path))) << path;
        EXPECT_FALSE(verifyFile(publicKey, signedFile, readFile(path))) << path;
    }
    // Two packages and their manifests, the updater, the version text, the tool archive and the
    // four records.
    EXPECT_EQ(signatures, 2u + 2 + 3 + 4);
}
