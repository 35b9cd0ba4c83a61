// The server tree zul-publish writes: packages from folders under their default names, the
// updater and its version text, the tool archive, signatures beside every file, staging that
// leaves nothing behind, and the names it refuses before writing anything.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "ed25519.h"
#include "publication.h"
#include "publish_names.h"
#include "temp_dir.h"

using namespace zul;
using namespace zul::test;
namespace fs = std::filesystem;

namespace {

// Entry name -> content ("/" for a folder), as libarchive reads the archive.
std::map<std::string, std::string> archiveEntries(const std::string& path) {
    std::map<std::string, std::string> entries;
    archive* reader = archive_read_new();
    archive_read_support_format_rar5(reader);
    EXPECT_EQ(archive_read_open_filename(reader, path.c_str(), 65536), ARCHIVE_OK) << path;
    archive_entry* entry = nullptr;
    while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
        std::string content;
        if (archive_entry_filetype(entry) == AE_IFDIR) {
            content = "/";
        } else {
            char buffer[65536];
            la_ssize_t n;
            while ((n = archive_read_data(reader, buffer, sizeof buffer)) > 0)
                content.append(buffer, static_cast<size_t>(n));
            EXPECT_EQ(n, 0) << archive_error_string(reader);
        }
        entries[archive_entry_pathname(entry)] = content;
    }
    archive_read_free(reader);
    return entries;
}

void makeFolder(const fs::path& folder, const std::map<std::string, std::string>& files) {
    for (const auto& [name, bytes] : files) {
        fs::create_directories((folder / name).parent_path());
        writeFile((folder / name).string(), bytes);
    }
}

std::vector<std::string> treeFiles(const fs::path& tree) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(tree))
        files.push_back(entry.path().lexically_relative(tree).generic_string());
    std::sort(files.begin(), files.end());
    return files;
}

int runPublisher(const std::string& arguments) {
    return std::system((std::string(ZUL_PUBLISH) + " " + arguments + " >/dev/null 2>&1").c_str());
}

}  // namespace

TEST(PublishNames, VersionsAndFileNamesTheUpdaterWouldAccept) {
    for (const char* good : {"1.2.3.4", "0.0.0.0", "10.20.30.400"}) {
        EXPECT_TRUE(isFourFieldVersion(good)) << good;
        EXPECT_TRUE(isVersionFolder(good)) << good;
    }
    EXPECT_TRUE(isVersionFolder("1.2.3.4.7"));
    EXPECT_FALSE(isFourFieldVersion("1.2.3.4.7"));
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5.6", "1..3.4", "1.2.3.4.", ".1.2.3.4", "1.2.3.x",
                            "1.2.3.4\n", "../1.2.3", "1.2.3.4/..", " 1.2.3.4", "1.2.3.1234567890"})
        EXPECT_FALSE(isVersionFolder(bad)) << bad;
    EXPECT_TRUE(isPlainFileName("client.rar"));
    EXPECT_TRUE(isPlainFileName("客户端.rar"));
    for (const char* bad : {"", ".", "..", "../client.rar", "a/b.rar", "a\\b.rar", "a\nb", "a\x7f"})
        EXPECT_FALSE(isPlainFileName(bad)) << bad;
    EXPECT_EQ(defaultPackageName("DataSnap"), "datasnap.rar");
    EXPECT_EQ(defaultPackageName("MIDDLEWARE"), "middleware.rar");
    EXPECT_EQ(defaultPackageName("client"), "client.rar");
    EXPECT_EQ(defaultPackageName("server"), "");
}

TEST(Publication, WritesPackagesUpdaterAndToolSignedAndLeavesNoStaging) {
    TempDir dir;
    const fs::path tree = dir.path() / "www/update";  // made by the publication
    makeFolder(dir.path() / "client",
               {{"bin/app.txt", "client 1.2.3.4"}, {"说明/读我.txt", "说明"}});
    makeFolder(dir.path() / "server", {{"斐络Snap服务器.exe", "server"}});
    makeFolder(dir.path() / "tool", {{"flyway/flyway", "#!/bin/sh\n"}});
    fs::copy_file(ZUL_STAMPED_2001, dir.file("ZulUpdate"));
    const Ed25519KeyPair pair = generateEd25519KeyPair();
    const std::string publicKey = *decodePublicKey(pair.publicBase64);

    Publication publication;
    publication.packages = {{"1.2.3.4", "client.rar", dir.path() / "client"},
                            {"1.2.3.4.7", "datasnap.rar", dir.path() / "server"}};
    publication.updater = UpdaterSource{"2.0.0.1", dir.file("ZulUpdate")};
    publication.toolFolder = dir.path() / "tool";
    const auto placed = publish(tree, publication, [&](const fs::path& file) {
                            return signFile(pair.privatePem, file);
                        }).placed;

    // The version text is the last file to appear.
    ASSERT_FALSE(placed.empty());
    EXPECT_EQ(placed.back(), "zulupdate/zulupdateversion.txt");
    const std::vector<std::string> expected = {"1.2.3.4",
                                               "1.2.3.4.7",
                                               "1.2.3.4.7/datasnap.rar",
                                               "1.2.3.4.7/datasnap.rar.manifest",
                                               "1.2.3.4.7/datasnap.rar.manifest.sig",
                                               "1.2.3.4.7/datasnap.rar.release",
                                               "1.2.3.4.7/datasnap.rar.release.sig",
                                               "1.2.3.4.7/datasnap.rar.sig",
                                               "1.2.3.4/client.rar",
                                               "1.2.3.4/client.rar.manifest",
                                               "1.2.3.4/client.rar.manifest.sig",
                                               "1.2.3.4/client.rar.release",
                                               "1.2.3.4/client.rar.release.sig",
                                               "1.2.3.4/client.rar.sig",
                                               "flyway.rar",
                                               "flyway.rar.release",
                                               "flyway.rar.release.sig",
                                               "flyway.rar.sig",
                                               "zulupdate",
                                               "zulupdate/2.0.0.1.exe",
                                               "zulupdate/2.0.0.1.exe.release",
                                               "zulupdate/2.0.0.1.exe.release.sig",
                                               "zulupdate/2.0.0.1.exe.sig",
                                               "zulupdate/zulupdateversion.txt",
                                               "zulupdate/zulupdateversion.txt.sig"};
    EXPECT_EQ(treeFiles(tree), expected);
    for (const std::string& file : expected) {
        if (!file.ends_with(".sig")) continue;
        const fs::path signedFile = tree / file.substr(0, file.size() - 4);
        EXPECT_TRUE(verifyFile(publicKey, signedFile, readFile((tree / file).string()))) << file;
    }

    EXPECT_EQ(readFile((tree / "zulupdate/zulupdateversion.txt").string()), "2.0.0.1");
    EXPECT_TRUE(readFile((tree / "zulupdate/2.0.0.1.exe").string()) ==
                readFile(dir.file("ZulUpdate")));
    const auto client = archiveEntries((tree / "1.2.3.4/client.rar").string());
    EXPECT_EQ(client, (std::map<std::string, std::string>{{"bin", "/"},
                                                          {"bin/app.txt", "client 1.2.3.4"},
                                                          {"说明", "/"},
                                                          {"说明/读我.txt", "说明"}}));
    EXPECT_EQ(archiveEntries((tree / "flyway.rar").string()).at("flyway/flyway"), "#!/bin/sh\n");
}

TEST(Publication, AddsToAnExistingTreeAndDropsSignaturesThatNoLongerFit) {
    TempDir dir;
    const fs::path tree = dir.path() / "update";
    makeFolder(tree, {{"1.2.3.4/client.rar", "old"},
                      {"1.2.3.4/client.rar.sig", "old signature"},
                      {"1.2.3.4/middleware.rar", "kept"}});
    makeFolder(dir.path() / "client", {{"a.txt", "new"}});
    Publication publication;
    publication.packages = {{"1.2.3.4", "client.rar", dir.path() / "client"}};
    publication.replace = true;
    publication.mixedSigning = true;
    publish(tree, publication, {});
    EXPECT_EQ(archiveEntries((tree / "1.2.3.4/client.rar").string()).at("a.txt"), "new");
    EXPECT_FALSE(fs::exists(tree / "1.2.3.4/client.rar.sig"));
    EXPECT_EQ(readFile((tree / "1.2.3.4/middleware.rar").string()), "kept");
    EXPECT_EQ(treeFiles(tree),
              (std::vector<std::string>{"1.2.3.4", "1.2.3.4/client.rar",
                                        "1.2.3.4/client.rar.manifest", "1.2.3.4/middleware.rar"}));
}

TEST(Publication, RefusesBadNamesAndUnpublishableFoldersBeforeWritingAnything) {
    TempDir dir;
    const fs::path tree = dir.path() / "update";
    fs::create_directories(tree);
    makeFolder(dir.path() / "client", {{"a.txt", "a"}});
    const fs::path folder = dir.path() / "client";
    const std::vector<Publication> refused = [&] {
        std::vector<Publication> list(5);
        list[0].packages = {{"1.2.3", "client.rar", folder}};
        list[1].packages = {{"../1.2.3.4", "client.rar", folder}};
        list[2].packages = {{"1.2.3.4", "../../client.rar", folder}};
        list[3].updater = UpdaterSource{"2.0.0.0\n", dir.file("client/a.txt")};
        list[4].packages = {{"1.2.3.4", "client.rar", folder}, {"1.2.3.4", "client.rar", folder}};
        return list;
    }();
    for (const Publication& publication : refused)
        EXPECT_THROW(publish(tree, publication, {}), PublishError);
    EXPECT_TRUE(treeFiles(tree).empty());

    // A link in a package folder is refused, and the staging folder goes with the failure.
    fs::create_symlink("/etc/passwd", folder / "link");
    Publication withLink;
    withLink.packages = {{"1.2.3.4", "client.rar", folder}};
    EXPECT_THROW(publish(tree, withLink, {}), PublishError);
    EXPECT_TRUE(treeFiles(tree).empty());
}

TEST(Publication, TheCommandRefusesBadArgumentsAndKeys) {
    TempDir dir;
    const std::string tree = dir.file("update");
    fs::create_directories(tree);
    makeFolder(dir.path() / "client", {{"a.txt", "a"}});
    const std::string folder = dir.file("client");
    writeFile(dir.file("bad.pem"),
              "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    for (const std::string& arguments :
         {tree + " --package 1.2.3 client " + folder, tree + " --package 1.2.3.4 server " + folder,
          tree + " --package 1.2.3.4 client " + folder + " --name ../x.rar",
          tree + " --updater 2.0.0 " + folder + "/a.txt", tree,
          tree + " --key " + dir.file("bad.pem") + " --package 1.2.3.4 client " + folder,
          tree + " --key " + dir.file("missing.pem") + " --package 1.2.3.4 client " + folder})
        EXPECT_NE(runPublisher(arguments), 0) << arguments;
    EXPECT_TRUE(treeFiles(tree).empty());

    EXPECT_EQ(
        runPublisher(tree + " --package 1.2.3.4.7 MiddleWare " + folder + " --name 中间件.rar"), 0);
    EXPECT_EQ(treeFiles(tree), (std::vector<std::string>{"1.2.3.4.7", "1.2.3.4.7/中间件.rar",
                                                         "1.2.3.4.7/中间件.rar.manifest"}));
}
