// A package is placed whole or not at all: files take their final names only after every entry
// has passed, temporaries of a killed run are swept, and modes are made safe.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "archive_test_support.h"
#include "immutable_path.h"
#include "own_temporary_name.h"
#include "rar4_writer.h"
#include "rar5_writer.h"
#include "temp_dir.h"

namespace zul::test {
namespace {

namespace fs = std::filesystem;

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

struct Extraction {
    bool result = false;
    std::vector<int32_t> codes;
};

Extraction extract(const std::string& archive, const std::string& destination) {
    auto rar = makeRealTrar();
    Extraction out;
    ErrorLog errors;
    errors.attach(*rar);
    if (rar->OpenFile(u16(archive))) out.result = rar->Extract(destination, true);
    out.codes = errors.codes();
    std::erase(out.codes, 0);  // listing reports 0 per entry
    return out;
}

// An installation of an older version in temp's "app" folder; returns its snapshot.
std::map<std::string, std::string> installOldVersion(const TempDir& temp) {
    fs::create_directories(temp.file("app/bin"));
    writeText(temp.file("app/bin/server"), "old server");
    writeText(temp.file("app/readme.txt"), "old readme");
    return snapshotTree(temp.file("app"));
}

TEST(StagedExtraction, DamagedLastEntryLeavesEveryInstalledFileUnchanged) {
    TempDir temp;
    const auto before = installOldVersion(temp);
    Rar5Writer writer;
    writer.addFile("bin/server", "new server");
    writer.addFile("lib/new.so", "new library");
    writer.addFile("readme.txt", "new readme", /*wrongCrc=*/true);
    writer.write(temp.file("package.rar"));

    Extraction run = extract(temp.file("package.rar"), temp.file("app"));
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.codes, std::vector<int32_t>{12});
    // Byte for byte as before: no new folder, no temporary left behind.
    EXPECT_EQ(snapshotTree(temp.file("app")), before);
}

// A write that fails part way through the package (the file size limit stands in for a full
// disk) fails the package with a write error and leaves the installation as it was: files are
// written on a helper thread, so the failure may be seen only at a later entry, yet nothing of
// the package lands and no temporary is left behind.
TEST(StagedExtraction, FailedWriteLeavesEveryInstalledFileUnchanged) {
    constexpr rlim_t kLimit = 1 << 20;
    const std::string big(3 * kLimit, 'b');  // crosses the limit, and the writer's buffers
    const std::string small(64 * 1024, 's');
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, const std::string*>> files;
    };
    const std::vector<Case> cases = {
        {"failing file between small ones",
         {{"bin/server", &small}, {"bin/b", &small}, {"bin/big", &big}, {"readme.txt", &small}}},
        {"failing file first", {{"big", &big}, {"bin/server", &small}, {"readme.txt", &small}}},
        {"failing file last", {{"bin/server", &small}, {"readme.txt", &small}, {"lib/big", &big}}},
    };
    for (const Case& c : cases) {
        TempDir temp;
        const auto before = installOldVersion(temp);
        Rar5Writer writer;
        for (const auto& [name, data] : c.files) writer.addFile(name, *data);
        writer.write(temp.file("package.rar"));
        // In a child process, so that the limit holds for it alone.
        auto extractUnderTheLimit = [&] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{kLimit, kLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            Extraction run = extract(temp.file("package.rar"), temp.file("app"));
            const bool unchanged = snapshotTree(temp.file("app")) == before;
            const bool writeError = run.codes == std::vector<int32_t>{ERAR_EWRITE};
            std::fprintf(stderr, "result %d, write error %d, unchanged %d\n", run.result,
                         writeError, unchanged);
            std::_Exit(!run.result && writeError && unchanged ? 0 : 1);
        };
        EXPECT_EXIT(extractUnderTheLimit(), ::testing::ExitedWithCode(0), "") << c.name;
    }
}

TEST(StagedExtraction, WholePackageReplacesFilesAndLeavesNoTemporaries) {
    TempDir temp;
    fs::create_directories(temp.file("app"));
    writeText(temp.file("app/readme.txt"), "old readme");
    Rar5Writer writer;
    writer.addFile("bin/server", "new server");
    writer.addFile("readme.txt", "new readme");
    writer.write(temp.file("package.rar"));
    Extraction run = extract(temp.file("package.rar"), temp.file("app"));
    EXPECT_TRUE(run.result);
    EXPECT_TRUE(run.codes.empty());
    EXPECT_EQ(
        snapshotTree(temp.file("app")),
        (std::map<std::string, std::string>{
            {"bin", "dir"}, {"bin/server", "file:new server"}, {"readme.txt", "file:new readme"}}));
}

// Headers are read with one call when they are short; one with a long path takes a second
// read, in both formats, and the entries around it come out whole.
TEST(StagedExtraction, LongHeadersBetweenShortOnesExtract) {
    const std::string longName = std::string(120, 'd') + "/" + std::string(200, 'n') + ".txt";
    for (bool rar5 : {true, false}) {
        TempDir temp;
        if (rar5) {
            Rar5Writer writer;
            writer.addFile("a.txt", "first");
            writer.addFile(longName, "long");
            writer.addFile("z.txt", "last");
            writer.write(temp.file("package.rar"));
        } else {
            Rar4Writer writer;
            writer.addFile("a.txt", "first");
            writer.addFile(longName, "long");
            writer.addFile("z.txt", "last");
            writer.write(temp.file("package.rar"));
        }
        Extraction run = extract(temp.file("package.rar"), temp.file("app"));
        EXPECT_TRUE(run.result) << (rar5 ? "RAR 5" : "RAR 4");
        EXPECT_EQ(snapshotTree(temp.file("app")),
                  (std::map<std::string, std::string>{{"a.txt", "file:first"},
                                                      {longName.substr(0, 120), "dir"},
                                                      {longName, "file:long"},
                                                      {"z.txt", "file:last"}}))
            << (rar5 ? "RAR 5" : "RAR 4");
    }
}

// Leftovers of a killed run are swept from the folders an extraction writes to: a half-written
// file goes; an installed file moved aside comes back where its name is free and goes where a
// file stands there. A file of the user's that merely looks like a temporary stays.
TEST(StagedExtraction, TemporariesOfAKilledRunAreSweptFromTheFoldersWrittenTo) {
    TempDir temp;
    fs::create_directories(temp.file("app/bin"));
    fs::create_directories(temp.file("app/doc"));
    const auto own = [](TemporaryKind kind, const std::string& name) {
        return ownTemporaryName(kind, name);
    };
    writeText(temp.file("app/" + own(TemporaryKind::Unpacked, "readme.txt")), "half");
    writeText(temp.file("app/bin/" + own(TemporaryKind::Unpacked, "server")), "half");
    writeText(temp.file("app/bin/" + own(TemporaryKind::MovedAside, "tool")), "old tool");
    writeText(temp.file("app/bin/" + own(TemporaryKind::MovedAside, "server")), "older server");
    const std::vector<std::string> usersOwn = {
        ".zul-notes123-mine.txt", ".zul-new-0123456789abcdef-x",
        ".zul-" + own(TemporaryKind::Unpacked, "x").substr(5, 12) + "-x",
        own(TemporaryKind::Unpacked, "readme.txt") + "~"};
    for (const std::string& name : usersOwn) writeText(temp.file("app/doc/" + name), "mine");
    Rar5Writer writer;
    writer.addFile("readme.txt", "readme");
    writer.addFile("bin/server", "server");
    writer.addFile("doc/new.txt", "new");
    writer.write(temp.file("package.rar"));
    ASSERT_TRUE(extract(temp.file("package.rar"), temp.file("app")).result);
    std::map<std::string, std::string> expected = {
        {"bin", "dir"}, {"bin/server", "file:server"}, {"bin/tool", "file:old tool"},
        {"doc", "dir"}, {"doc/new.txt", "file:new"},   {"readme.txt", "file:readme"}};
    for (const std::string& name : usersOwn) expected["doc/" + name] = "file:mine";
    EXPECT_EQ(snapshotTree(temp.file("app")), expected);
}

TEST(StagedExtraction, SetIdAndStickyBitsAreDropped) {
    TempDir temp;
    Rar5Writer writer;
    const uint32_t modes[] = {04755, 02755, 01777, 06700};
    for (uint32_t mode : modes) {
        writer.setFileMode(mode);
        writer.addFile("file" + std::to_string(mode), "x");
    }
    writer.write(temp.file("modes.rar"));
    ASSERT_TRUE(extract(temp.file("modes.rar"), temp.file("out")).result);
    for (uint32_t mode : modes) {
        struct stat st {};
        ASSERT_EQ(::stat(temp.file("out/file" + std::to_string(mode)).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07000, 0u) << std::oct << mode;
        EXPECT_EQ(st.st_mode & 0700, mode & 0700) << std::oct << mode;
    }
}

TEST(StagedExtraction, Rar4ArchiveOfOurWriterExtracts) {
    TempDir temp;
    Rar4Writer writer;
    writer.addDirectory("bin");
    writer.addFile("bin/app", "#!/bin/sh\n", 0755);
    writer.addLargeFile("big.dat", "large form");
    writer.write(temp.file("v4.rar"));
    Extraction run = extract(temp.file("v4.rar"), temp.file("out"));
    EXPECT_TRUE(run.result);
    EXPECT_EQ(
        snapshotTree(temp.file("out")),
        (std::map<std::string, std::string>{
            {"big.dat", "file:large form"}, {"bin", "dir"}, {"bin/app", "file:#!/bin/sh\n"}}));
}

// A file header of 32 bytes that sets the large-file flag: the high size words would lie past
// the header. The header is refused as damaged.
TEST(StagedExtraction, Rar4LargeFlagInShortHeaderIsDamagedArchive) {
    TempDir temp;
    std::string h;
    h += '\x74';
    h += std::string("\x00\x81", 2);          // long block | large file
    h += std::string("\x20\x00", 2);          // header size 32
    h += std::string(32 - 5 - 2, '\0');       // sizes, host, CRC, time, version, method, name size
    h.replace(26 - 2, 2, std::string(2, 0));  // name size 0
    Rar4Writer writer;
    writer.addRawBlock(h);
    writer.write(temp.file("short.rar"));
    ASSERT_EQ(fs::file_size(temp.file("short.rar")), 7u + 13u + 32u + 7u);
    Extraction run = extract(temp.file("short.rar"), temp.file("out"));
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.codes, std::vector<int32_t>{13});
}

}  // namespace
}  // namespace zul::test

namespace zul::test {
namespace {

// A file entry whose name a later entry of the same package uses as a folder cannot be placed:
// the package fails before anything is renamed, and nothing of it stays.
TEST(StagedExtraction, AFileLaterUsedAsAFolderFailsThePackageBeforeAnyRename) {
    TempDir temp;
    fs::create_directories(temp.file("app"));
    writeText(temp.file("app/readme.txt"), "old readme");
    Rar5Writer writer;
    writer.addFile("readme.txt", "new readme");
    writer.addFile("a", "a file");
    writer.addFile("a/inside.txt", "needs a to be a folder");
    writer.write(temp.file("package.rar"));
    Extraction run = extract(temp.file("package.rar"), temp.file("app"));
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.codes, std::vector<int32_t>{16});
    EXPECT_EQ(snapshotTree(temp.file("app")),
              (std::map<std::string, std::string>{{"readme.txt", "file:old readme"}}));
}

}  // namespace
}  // namespace zul::test

namespace zul::test {
namespace {

// An installation that refuses a file of a sound package fails it with a write failure (19), the
// machine's failure, not one of the package: a folder of its own where the package has a file,
// a folder that takes no new names. Nothing of the package is placed.
TEST(StagedExtraction, AnInstallationThatRefusesAFileFailsWithAWriteFailure) {
    ZUL_REQUIRE_IMMUTABLE_ATTRIBUTE();
    const struct {
        const char* name;
        std::function<std::shared_ptr<void>(const std::string& app)> fault;
    } cases[] = {
        {"a folder where the package has a file",
         [](const std::string& app) {
             fs::remove(app + "/bin/server");
             fs::create_directories(app + "/bin/server/mine");
             return std::shared_ptr<void>();
         }},
        {"a folder that takes no new names",
         [](const std::string& app) {
             fs::create_directories(app + "/lib");
             return std::make_shared<ImmutablePath>(app + "/lib");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        installOldVersion(temp);
        Rar5Writer writer;
        writer.addFile("readme.txt", "new readme");
        writer.addFile("lib/new.so", "new library");
        writer.addFile("bin/server", "new server");
        writer.write(temp.file("package.rar"));
        Extraction run;
        std::map<std::string, std::string> before;
        {
            const std::shared_ptr<void> fault = c.fault(temp.file("app"));
            before = snapshotTree(temp.file("app"));
            run = extract(temp.file("package.rar"), temp.file("app"));
            EXPECT_EQ(snapshotTree(temp.file("app")), before);
        }
        EXPECT_FALSE(run.result);
        EXPECT_EQ(run.codes, std::vector<int32_t>{19});
    }
}

}  // namespace
}  // namespace zul::test
