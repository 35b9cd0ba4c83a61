// The rebuild of a package from an installation, against a fake server that records what it is
// asked for: which sources each entry comes from, what reaches the server, and that every way a
// source can be wrong ends in the right package or in a failure, never in a wrong file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "manifest_builder.h"
#include "package_rebuild.h"
#include "patch_codec.h"
#include "rar5_writer.h"
#include "sha256.h"
#include "small_file_system.h"
#include "temp_dir.h"
#include "unchanged_files.h"
#include "update_tree.h"

using namespace zul;
using namespace zul::test;
namespace fs = std::filesystem;

namespace {

// The server: the package and files beside it, served from memory.
class FakeServer : public RemoteFiles {
public:
    std::map<std::string, std::string> files;  // "" is the package
    std::vector<RemoteRequest> asked;
    bool refuse = false;
    size_t chunk = 1000;  // bytes per delivery
    // Gone for now (busy, unreachable) after delivering this many requests of a fetch.
    size_t goneAfter = SIZE_MAX;
    std::function<void()> whileFetching;  // runs as a fetch begins
    // The operator stops the fetch once this many bytes were delivered (the requests share
    // them out as parallel connections would).
    uint64_t stopAfter = UINT64_MAX;
    std::vector<std::pair<uint64_t, uint64_t>> delivered;  // package bytes: offset, size

    bool fetch(const std::vector<RemoteRequest>& requests, const Sink& sink,
               std::string& failure) override {
        asked.insert(asked.end(), requests.begin(), requests.end());
        if (whileFetching) whileFetching();
        if (refuse) {
            failure = "refused";
            return false;
        }
        // Requests from `goneAfter` on meet a server gone for now; those before it are served.
        const size_t served = std::min(requests.size(), goneAfter);
        std::vector<uint64_t> done(requests.size(), 0);
        for (bool more = true; more;) {
            more = false;
            for (size_t i = 0; i < served; ++i) {
                if (done[i] == requests[i].size) continue;
                if (stopAfter < chunk) {
                    stopped_ = true;
                    failure = "stopped";
                    return false;
                }
                const std::string& file = files.at(requests[i].path);
                const size_t n =
                    static_cast<size_t>(std::min<uint64_t>(chunk, requests[i].size - done[i]));
                sink(i, done[i], file.data() + requests[i].offset + done[i], n);
                if (requests[i].path.empty())
                    delivered.emplace_back(requests[i].offset + done[i], n);
                if (stopAfter != UINT64_MAX) stopAfter -= n;
                done[i] += n;
                more = true;
            }
        }
        if (served < requests.size()) {
            failure = "HTTP 503";
            return false;
        }
        return true;
    }
    bool failedForNow() const override { return goneAfter != SIZE_MAX; }
    bool stopped() const override { return stopped_; }
    bool stopped_ = false;
    uint64_t packageBytesAsked() const {
        uint64_t total = 0;
        for (const RemoteRequest& request : asked)
            if (request.path.empty()) total += request.size;
        return total;
    }
};

struct Version {
    std::map<std::string, std::string> files;
};

class PackageRebuild : public ::testing::Test {
protected:
    TempDir dir;
    FakeServer server;
    PackageManifest manifest;
    const std::string install = dir.file("install/");
    const std::string package = dir.file("Update/2client.rar");

    // Version 1 installed; version 2 published with its manifest.
    Version v1{{{"bin/app", patternBytes(300000, 1)},
                {"bin/lib.so", patternBytes(200000, 2)},
                {"data/a.txt", "alpha\n"},
                {"data/empty", ""}}};
    Version v2 = changed(v1);

    static Version changed(Version v) {
        v.files["bin/lib.so"].replace(5000, 100, patternBytes(100, 9));
        v.files["data/new.txt"] = "a new file\n";
        return v;
    }

    void SetUp() override {
        fs::create_directories(dir.file("Update"));
        for (const auto& [name, bytes] : v1.files) {
            fs::create_directories(fs::path(install + name).parent_path());
            writeFile(install + name, bytes);
        }
        manifest = publishV2(dir.file("server.rar"));
        server.files[""] = readFile(dir.file("server.rar"));
    }

    PackageManifest publishV2(const std::string& path) {
        Rar5Writer writer;
        for (const auto& [name, bytes] : v2.files) writer.addFile(name, bytes);
        return describePackage(path, writer.write(path));
    }

    // A patch for `entry` from its version 1, served beside the package.
    void servePatch(const std::string& entry, std::string bytes = {}) {
        const std::string& old = v1.files.at(entry);
        if (bytes.empty()) bytes = makePatch(old, v2.files.at(entry), 3);
        const std::string path = "client.rar.patches/" + sha256Hex(old).substr(0, 8) + ".zst";
        server.files[path] = bytes;
        manifest.patches.push_back({entry, sha256Hex(old), bytes.size(), sha256Hex(bytes), path});
    }

    RebuildResult rebuild(std::vector<KeptPackage> kept = {}, bool keepPartial = true,
                          const std::string& path = {}) {
        RebuildSources sources;
        sources.installedPath = [this](const std::string& entry) { return install + entry; };
        sources.kept = std::move(kept);
        RebuildOptions options;
        options.keepPartial = keepPartial;
        options.ranges.joinGap = 0;  // so that the test sees each piece asked for
        return rebuildPackage(manifest, path.empty() ? package : path, sources, server, options);
    }

    uint64_t headerBytes() const {
        uint64_t total = 0;
        for (const ManifestPiece& piece : manifest.pieces)
            if (piece.entry.empty()) total += piece.size;
        return total;
    }
    uint64_t entrySize(const std::string& entry) const { return v2.files.at(entry).size(); }
    // The same files, nothing asked yet.
    void freshServer() {
        FakeServer fresh;
        fresh.files = server.files;
        server = fresh;
    }
    void expectPackage(const RebuildResult& result) const {
        EXPECT_TRUE(result.complete) << result.failure;
        EXPECT_EQ(readFile(package), server.files.at(""));
    }
};

}  // namespace

TEST_F(PackageRebuild, UnchangedEntriesComeFromTheInstallationChangedOnesFromTheServer) {
    const RebuildResult result = rebuild();
    expectPackage(result);
    EXPECT_EQ(result.counts.entries, 4u);  // the empty file has no data
    EXPECT_EQ(result.counts.fromInstallation, 2u);
    EXPECT_EQ(result.counts.fromServer, 2u);  // changed bin/lib.so, new data/new.txt
    // The archive headers come with the manifest.
    EXPECT_EQ(server.packageBytesAsked(), entrySize("bin/lib.so") + entrySize("data/new.txt"));
    EXPECT_EQ(result.counts.fetchedBytes, server.packageBytesAsked());
}

TEST_F(PackageRebuild, AnIdenticalInstallationAsksTheServerForNothing) {
    v2 = v1;
    manifest = publishV2(dir.file("server.rar"));
    server.files[""] = readFile(dir.file("server.rar"));
    const RebuildResult result = rebuild();
    expectPackage(result);
    EXPECT_EQ(result.counts.fromInstallation, result.counts.entries);
    EXPECT_TRUE(server.asked.empty());
}

// A manifest of another publisher may carry no header bytes, or carry wrong ones: the headers
// are then fetched by range like the entries' data.
TEST_F(PackageRebuild, HeadersNotCarriedOrCarriedWrongAreFetched) {
    const PackageManifest published = manifest;
    const struct {
        const char* what;
        std::function<void(ManifestPiece&)> change;
    } cases[] = {
        {"not carried", [](ManifestPiece& piece) { piece.bytes.clear(); }},
        {"carried wrong", [](ManifestPiece& piece) { piece.bytes.back() ^= 1; }},
    };
    for (const auto& c : cases) {
        manifest = published;
        for (ManifestPiece& piece : manifest.pieces) {
            if (!piece.entry.empty()) continue;
            ASSERT_EQ(piece.bytes.size(), piece.size) << "the publisher carries every header";
            c.change(piece);
        }
        server.asked.clear();
        const RebuildResult result = rebuild({}, false);
        expectPackage(result);
        EXPECT_EQ(server.packageBytesAsked(),
                  headerBytes() + entrySize("bin/lib.so") + entrySize("data/new.txt"))
            << c.what;
    }
}

TEST_F(PackageRebuild, ModifiedOrMissingInstalledFilesCostOnlyTheirOwnBytes) {
    writeFile(install + "bin/app", patternBytes(300000, 7));  // same size, other bytes
    fs::remove(install + "data/a.txt");
    const RebuildResult result = rebuild();
    expectPackage(result);
    EXPECT_EQ(result.counts.fromInstallation, 0u);
    EXPECT_EQ(server.packageBytesAsked(), entrySize("bin/app") + entrySize("data/a.txt") +
                                              entrySize("bin/lib.so") + entrySize("data/new.txt"));
}

TEST_F(PackageRebuild, APatchMakesTheChangedFileAndOnlyThePatchIsFetched) {
    servePatch("bin/lib.so");
    const RebuildResult result = rebuild();
    expectPackage(result);
    EXPECT_EQ(result.counts.fromPatches, 1u);
    EXPECT_EQ(result.counts.fromServer, 1u);  // the new file has no patch
    EXPECT_EQ(server.packageBytesAsked(), entrySize("data/new.txt"));
    EXPECT_LT(result.counts.fetchedBytes, entrySize("data/new.txt") + 2000);
}

// A patch that fails in any way leaves its entry to the range; the package is right all the same.
TEST_F(PackageRebuild, APatchThatFailsFallsBackToTheRange) {
    const std::string good = makePatch(v1.files["bin/lib.so"], v2.files["bin/lib.so"], 3);
    std::string damaged = good;
    damaged[damaged.size() / 2] ^= 0x20;
    const struct {
        const char* what;
        std::function<void()> arrange;
    } cases[] = {
        {"damaged, with its digest", [&] { servePatch("bin/lib.so", damaged); }},
        {"damaged after the manifest was made",
         [&] {
             servePatch("bin/lib.so");
             server.files[manifest.patches.back().path] = damaged;
         }},
        {"made from another file (the new one itself)",
         [&] {
             const std::string newer = v2.files["bin/lib.so"];
             servePatch("bin/lib.so", makePatch(std::string(newer), newer, 3));
         }},
        // The old file is read whole when the patch is applied: cut short since the patch was
        // chosen, it gives another result, which its digest refuses.
        {"its old file cut short by another program while the patch is fetched",
         [&] {
             servePatch("bin/lib.so");
             server.whileFetching = [&] {
                 fs::resize_file(install + "bin/lib.so", v1.files["bin/lib.so"].size() / 2);
             };
         }},
    };
    for (const auto& c : cases) {
        manifest.patches.clear();
        server.asked.clear();
        server.whileFetching = nullptr;
        writeFile(install + "bin/lib.so", v1.files["bin/lib.so"]);
        c.arrange();
        const RebuildResult result = rebuild({}, false);
        expectPackage(result);
        EXPECT_EQ(result.counts.fromPatches, 0u) << c.what;
        EXPECT_EQ(result.counts.failedPatches, 1u) << c.what;
        EXPECT_EQ(result.counts.fromServer, 2u) << c.what;
    }
}

TEST_F(PackageRebuild, APatchForAnotherInstalledVersionIsNotUsed) {
    servePatch("bin/lib.so");
    writeFile(install + "bin/lib.so", patternBytes(123, 3));
    const RebuildResult result = rebuild();
    expectPackage(result);
    EXPECT_EQ(result.counts.fromPatches + result.counts.failedPatches, 0u);
    for (const RemoteRequest& request : server.asked) EXPECT_TRUE(request.path.empty());
}

TEST_F(PackageRebuild, AKeptPackageServesWhatTheInstallationLacks) {
    writeFile(dir.file("Update/1client.rar"), "");
    Rar5Writer writer;
    for (const auto& [name, bytes] : v2.files) writer.addFile(name, bytes);
    writer.addFile("zzz", "a file only the kept package has");
    const std::string keptPath = dir.file("Update/1client.rar");
    const PackageManifest keptManifest = describePackage(keptPath, writer.write(keptPath));
    fs::remove_all(install);
    const RebuildResult result = rebuild({{keptPath, keptManifest}});
    expectPackage(result);
    EXPECT_EQ(result.counts.fromKept, result.counts.entries);
    EXPECT_TRUE(server.asked.empty());
}

// A run ended half-way left the file: what is in place at its offset is not fetched again,
// whatever else the file holds.
TEST_F(PackageRebuild, APartialFileFromAnEarlierRunIsKept) {
    fs::remove_all(install);
    std::string partial = server.files.at("");
    const ManifestPiece& lib =
        *std::find_if(manifest.pieces.begin(), manifest.pieces.end(),
                      [](const ManifestPiece& p) { return p.entry == "bin/lib.so"; });
    partial[lib.offset + 10] ^= 1;       // one bad piece
    partial.resize(partial.size() - 5);  // and the end missing
    writeFile(package, partial);
    const RebuildResult result = rebuild();
    expectPackage(result);
    EXPECT_EQ(result.counts.fromServer, 1u);
    EXPECT_EQ(server.packageBytesAsked(), lib.size);  // the missing end is headers, carried

    server.asked.clear();
    writeFile(package, partial);
    const RebuildResult fresh = rebuild({}, false);  // without resume the file starts empty
    expectPackage(fresh);
    EXPECT_EQ(server.packageBytesAsked(), server.files.at("").size() - headerBytes());
}

// A stopped fetch leaves what arrived in the file and a record of it; the next run asks for none
// of those bytes again. A record of another package, or one that lies, costs only bytes.
TEST_F(PackageRebuild, AStoppedRebuildResumesWithoutAskingForWhatArrived) {
    // Stopped before bin/lib.so's changed bytes (at 5000) arrived: its piece is not whole.
    server.stopAfter = 3500;
    const RebuildResult stopped = rebuild();
    EXPECT_TRUE(stopped.stopped);
    EXPECT_FALSE(stopped.complete);
    ASSERT_TRUE(fs::exists(package + ".ranges"));
    const auto first = server.delivered;
    uint64_t had = 0;
    for (const auto& [offset, size] : first) had += size;
    EXPECT_GE(had, 2000u);

    freshServer();
    const RebuildResult resumed = rebuild();
    expectPackage(resumed);
    EXPECT_FALSE(fs::exists(package + ".ranges"));
    for (const RemoteRequest& request : server.asked)
        for (const auto& [offset, size] : first)
            EXPECT_TRUE(request.offset + request.size <= offset || offset + size <= request.offset)
                << "asked again for bytes at " << offset;
    EXPECT_EQ(server.packageBytesAsked(),
              entrySize("bin/lib.so") + entrySize("data/new.txt") - had);

    // A record whose bytes are not what it claims: the piece is checked and fetched whole.
    std::string damaged = readFile(package);
    freshServer();
    server.stopAfter = 3500;
    fs::remove(package);
    rebuild();
    ASSERT_TRUE(fs::exists(package + ".ranges"));
    damaged = readFile(package);
    damaged[server.delivered.front().first] ^= 1;
    writeFile(package, damaged);
    freshServer();
    expectPackage(rebuild());
    // Without resume the record goes with the file.
    server.stopAfter = 3500;
    fs::remove(package);
    rebuild();
    freshServer();
    expectPackage(rebuild({}, false));
    EXPECT_EQ(server.packageBytesAsked(), entrySize("bin/lib.so") + entrySize("data/new.txt"));
}

TEST_F(PackageRebuild, ServerFailureAndALyingManifestEndWithoutACompletePackage) {
    server.refuse = true;
    RebuildResult result = rebuild();
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(result.failure, "refused");
    EXPECT_EQ(result.failureKind, RebuildFailure::Unusable);

    server.refuse = false;
    PackageManifest truthful = manifest;
    manifest.packageSha256 = sha256Hex("another package");
    result = rebuild();
    EXPECT_FALSE(result.complete);
    EXPECT_FALSE(result.failure.empty());
    EXPECT_EQ(result.failureKind, RebuildFailure::Unusable);

    // Entry data said to lie one byte later: the digests no longer fit what is copied.
    manifest = truthful;
    for (size_t i = 0; i + 1 < manifest.pieces.size(); ++i) {
        if (manifest.pieces[i].entry == "bin/app") {
            manifest.pieces[i - 1].size += 1;
            manifest.pieces[i].offset += 1;
            manifest.pieces[i + 1].offset += 1;
            manifest.pieces[i + 1].size -= 1;
        }
    }
    server.files[""] = readFile(dir.file("server.rar"));
    result = rebuild({}, false);
    EXPECT_FALSE(result.complete) << "a wrong package must never pass";
}

// The installed files read whole with the entry's digest are the ones the unpacking may leave in
// place: not one reached through a link, not one that changed since.
TEST_F(PackageRebuild, InstalledFilesFoundUnchangedAreListedWithTheirIdentity) {
    fs::rename(install + "data/a.txt", dir.file("elsewhere.txt"));
    fs::create_symlink(dir.file("elsewhere.txt"), install + "data/a.txt");
    const RebuildResult result = rebuild();
    expectPackage(result);
    EXPECT_EQ(result.counts.fromInstallation, 2u);  // the link's target served all the same
    ASSERT_EQ(result.unchanged.size(), 1u);
    EXPECT_EQ(result.unchanged[0].entry, "bin/app");
    EXPECT_EQ(result.unchanged[0].path, install + "bin/app");

    const std::string app = install + "bin/app";
    const std::string& bytes = v1.files.at("bin/app");
    const uint32_t permissions = static_cast<uint32_t>(fs::status(app).permissions());
    // The entry as the archive describes it (the CRC-32 by the writer's own code).
    const UnchangedFiles::Entry same{bytes.size(), crc32Update(0, bytes.data(), bytes.size()),
                                     permissions};
    UnchangedFiles files;
    files.reset(package, result.unchanged);
    EXPECT_TRUE(files.canStay(package, app, same));
    const struct {
        const char* what;
        std::string package;
        UnchangedFiles::Entry entry;
    } refused[] = {
        {"another package", package + ".other", same},
        {"other permissions", package, {same.size, same.crc32, permissions ^ 0100}},
        {"permissions not known", package, {same.size, same.crc32, std::nullopt}},
        {"another CRC-32", package, {same.size, *same.crc32 ^ 1, permissions}},
        {"no CRC-32", package, {same.size, std::nullopt, permissions}},
        {"another size", package, {same.size + 1, same.crc32, permissions}},
    };
    for (const auto& c : refused) EXPECT_FALSE(files.canStay(c.package, app, c.entry)) << c.what;
    EXPECT_FALSE(files.canStay(package, install + "bin/lib.so", same)) << "not listed";
    UnchangedFiles emptied = files;
    emptied.reset();
    EXPECT_FALSE(emptied.canStay(package, app, same)) << "reset";
    // Unpacked, the file would belong to the updater's user and group (or the group of a
    // set-group-ID folder): a file of another owner is replaced, so that it ends up as the
    // unpacking makes it. The owner is changed before the rebuild reads the file.
    if (::geteuid() == 0) {
        const struct {
            const char* what;
            uid_t owner;
            gid_t group;
            bool setGroupFolder;
            bool stays;
        } owners[] = {{"another user", 65534, ::getegid(), false, false},
                      {"another group", 0, 65534, false, false},
                      {"the group a set-group-ID folder hands down", 0, 65534, true, true}};
        for (const auto& c : owners) {
            ASSERT_EQ(::chown(app.c_str(), c.owner, c.group), 0);
            const std::string folder = install + "bin";
            ASSERT_EQ(::chown(folder.c_str(), 0, c.setGroupFolder ? 65534 : ::getegid()), 0);
            ASSERT_EQ(::chmod(folder.c_str(), c.setGroupFolder ? 02755 : 0755), 0);
            fs::remove(package);  // the file is read from the installation again
            const RebuildResult again = rebuild();
            ASSERT_EQ(again.unchanged.size(), 1u) << c.what;
            UnchangedFiles owned;
            owned.reset(package, again.unchanged);
            EXPECT_EQ(owned.canStay(package, app, same), c.stays) << c.what;
        }
        ASSERT_EQ(::chmod((install + "bin").c_str(), 0755), 0);
        ASSERT_EQ(::chown(app.c_str(), ::geteuid(), ::getegid()), 0);
        fs::remove(package);
        files.reset(package, rebuild().unchanged);
        ASSERT_TRUE(files.canStay(package, app, same));
    }
    // The same bytes written again, a clock tick later (file times move in ticks of a few ms).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    writeFile(app, bytes);
    EXPECT_FALSE(files.canStay(package, app, same)) << "written since";
}

// An entry name that leaves the installation is never looked for there: the file it names is
// not read, the entry comes from the server.
TEST_F(PackageRebuild, AnEntryNamedOutsideTheInstallationIsFetched) {
    const std::string secret = "what the machine holds outside the installation\n";
    writeFile(dir.file("outside.txt"), secret);
    v2.files["../outside.txt"] = secret;
    manifest = publishV2(dir.file("server.rar"));
    server.files[""] = readFile(dir.file("server.rar"));
    const RebuildResult result = rebuild();
    expectPackage(result);
    EXPECT_EQ(result.counts.fromServer, 3u);  // changed bin/lib.so, new data/new.txt, the outsider
    EXPECT_EQ(server.packageBytesAsked(),
              entrySize("bin/lib.so") + entrySize("data/new.txt") + secret.size());
}

namespace {

std::vector<std::string> entriesOf(const std::vector<UnchangedFile>& files) {
    std::vector<std::string> entries;
    for (const UnchangedFile& file : files) entries.push_back(file.entry);
    std::sort(entries.begin(), entries.end());
    return entries;
}

}  // namespace

// A run after one that ended after the rebuild (killed, or failed in the unpacking) finds every
// piece in the file; the installed files that hold their entries are still told unchanged, so
// that its unpacking leaves them in place as the first run's would have.
TEST_F(PackageRebuild, PiecesAlreadyInTheFileStillTellTheUnchangedInstalledFiles) {
    const RebuildResult first = rebuild();
    expectPackage(first);
    EXPECT_EQ(entriesOf(first.unchanged), (std::vector<std::string>{"bin/app", "data/a.txt"}));
    server.asked.clear();
    const RebuildResult again = rebuild();
    expectPackage(again);
    EXPECT_TRUE(server.asked.empty());
    EXPECT_EQ(again.counts.fromPartial, again.counts.entries);
    EXPECT_EQ(entriesOf(again.unchanged), entriesOf(first.unchanged));
}

// A server gone for now leaves what it sent in the file, and the next rebuild asks only for the
// rest; a disk that is full is the machine's failure, with its errno.
TEST_F(PackageRebuild, AServerGoneForNowKeepsWhatItSentAndAFullDiskIsALocalFailure) {
    server.goneAfter = 1;
    RebuildResult result = rebuild();
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(result.failureKind, RebuildFailure::Network);
    ASSERT_FALSE(server.asked.empty());
    const uint64_t delivered = server.asked.front().size;
    server.asked.clear();
    server.goneAfter = SIZE_MAX;
    result = rebuild();
    expectPackage(result);
    EXPECT_EQ(server.packageBytesAsked(),
              entrySize("bin/lib.so") + entrySize("data/new.txt") - delivered);

    ZUL_REQUIRE_SMALL_FILE_SYSTEM();
    SmallFileSystem disk(dir.file("small"), 64 * 1024);
    result = rebuild({}, true, dir.file("small/2client.rar"));
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(result.failureKind, RebuildFailure::Local);
    EXPECT_EQ(result.localError, ENOSPC) << result.failure;
}

// The plan is told by the rebuild's own steps: for each arrangement it names the requests and
// counts the rebuild then makes, and it changes nothing on the way (no package file, no record).
TEST_F(PackageRebuild, ThePlanIsWhatTheRebuildThenDoesAndWritesNothing) {
    const auto pieceOf = [this](const std::string& entry) {
        return *std::find_if(manifest.pieces.begin(), manifest.pieces.end(),
                             [&](const ManifestPiece& p) { return p.entry == entry; });
    };
    const struct {
        const char* what;
        std::function<void()> arrange;
    } cases[] = {
        {"changed and new files", [] {}},
        {"an edited and a missing file",
         [&] {
             writeFile(install + "bin/app", patternBytes(300000, 7));
             fs::remove(install + "data/a.txt");
         }},
        {"a patch", [&] { servePatch("bin/lib.so"); }},
        {"a partial package with a record of received bytes",
         [&] {
             server.stopAfter = 3500;
             rebuild();
             freshServer();
         }},
        {"a partial package cut short",
         [&] {
             std::string partial = server.files.at("");
             partial.resize(pieceOf("bin/app").offset + 1000);
             writeFile(package, partial);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();  // version 1 installed again, no patch
        fs::remove(package);
        fs::remove(package + ".ranges");
        c.arrange();
        freshServer();
        const bool hadPackage = fs::exists(package);
        const std::string before = hadPackage ? readFile(package) : std::string();
        const bool hadRecord = fs::exists(package + ".ranges");

        RebuildSources sources;
        sources.installedPath = [this](const std::string& entry) { return install + entry; };
        RebuildOptions options;
        options.ranges.joinGap = 0;
        const RebuildPlan plan = planRebuild(manifest, package, sources, options);
        EXPECT_TRUE(server.asked.empty());
        ASSERT_EQ(fs::exists(package), hadPackage);
        EXPECT_TRUE(!hadPackage || readFile(package) == before);
        EXPECT_EQ(fs::exists(package + ".ranges"), hadRecord);

        const RebuildResult result = rebuild();
        expectPackage(result);
        ASSERT_EQ(plan.requests.size(), server.asked.size());
        for (size_t i = 0; i < plan.requests.size(); ++i) {
            EXPECT_EQ(plan.requests[i].path, server.asked[i].path) << i;
            EXPECT_EQ(plan.requests[i].offset, server.asked[i].offset) << i;
            EXPECT_EQ(plan.requests[i].size, server.asked[i].size) << i;
        }
        EXPECT_EQ(plan.rangeBytes, server.packageBytesAsked());
        EXPECT_EQ(plan.counts.fetchedBytes, result.counts.fetchedBytes);
        EXPECT_EQ(plan.counts.fromInstallation, result.counts.fromInstallation);
        EXPECT_EQ(plan.counts.fromPartial, result.counts.fromPartial);
        EXPECT_EQ(plan.counts.fromPatches, result.counts.fromPatches);
        EXPECT_EQ(plan.counts.fromServer, result.counts.fromServer);
        EXPECT_EQ(plan.unchanged.size(), result.unchanged.size());
    }
}
