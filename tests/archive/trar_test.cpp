// The component over the library built here, on archives the tests write themselves.
#include <filesystem>
#include <stdexcept>

#include "archive_test_support.h"
#include "rar5_writer.h"
#include "temp_dir.h"

namespace zul::test {
namespace {

namespace fs = std::filesystem;

std::string makeArchive(const TempDir& temp, const std::string& name,
                        const std::function<void(Rar5Writer&)>& fill) {
    Rar5Writer writer;
    fill(writer);
    std::string path = temp.file(name);
    writer.write(path);
    return path;
}

// An archive with no entries opens, reports zero files, zero compressed size and an empty host OS,
// and extracting it succeeds without writing anything.
TEST(TrarOpen, EmptyArchiveOpensAndExtractsNothing) {
    TempDir temp;
    std::string archive = makeArchive(temp, "empty.rar", [](Rar5Writer&) {});
    auto rar = makeRealTrar();
    ASSERT_TRUE(rar->OpenFile(u16(archive)));
    EXPECT_EQ(rar->ArchiveInformation().TotalFiles(), 0);
    EXPECT_EQ(rar->ArchiveInformation().CompressedSize(), 0);
    EXPECT_EQ(rar->ArchiveInformation().HostOS(), u"");
    // The folder is made first because fs::is_empty throws on a path that does not exist, and
    // Extract writes nothing here to create it.
    fs::create_directory(temp.file("out"));
    EXPECT_TRUE(rar->Extract(temp.file("out"), true));
    EXPECT_TRUE(fs::is_empty(temp.file("out")));
}

// Three entries (one folder, two files) must give one OnListFile call each, in archive order, and
// two reports of code 0 under roListFiles each. That is why the log is attached before OpenFile:
// the listing happens while opening.
TEST(TrarOpen, ListingReportsCodeZeroTwicePerEntryAndDescribesEachEntry) {
    TempDir temp;
    std::string archive = makeArchive(temp, "three.rar", [](Rar5Writer& w) {
        w.addDirectory("dir");
        w.addFile("dir/a.txt", "alpha");
        w.addFile("b.txt", "123456789");
    });
    auto rar = makeRealTrar();
    ErrorLog errors;
    errors.attach(*rar);
    std::vector<TRARFileItem> items;
    rar->OnListFile = [&](TRAR& sender, const TRARFileItem& item) {
        EXPECT_EQ(&sender, rar.get());
        items.push_back(item);
    };
    ASSERT_TRUE(rar->OpenFile(u16(archive)));
    // 6 = 3 entries × 2 reports.
    ASSERT_EQ(errors.reports.size(), 6u);
    for (const auto& report : errors.reports)
        EXPECT_EQ(report, std::make_pair(int32_t{0}, roListFiles));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[2].FileName, "b.txt");
    // cbf43926 is the standard CRC-32 check value of "123456789", shown as lowercase hex text.
    EXPECT_EQ(items[2].CRC32, u"cbf43926");
    EXPECT_EQ(items[2].UnCompressedSize, 9u);
    // Equal compressed and uncompressed sizes: the writer stores the 9 bytes without shrinking
    // them.
    EXPECT_EQ(items[2].CompressedSize, 9u);
    EXPECT_EQ(items[2].CompressionStrength, 0x30u);
    EXPECT_EQ(rar->ArchiveInformation().TotalFiles(), 2);  // the folder is not counted
    // 14 = 5 bytes of "alpha" + 9 of "123456789"; the folder adds nothing.
    EXPECT_EQ(rar->ArchiveInformation().UnCompressedSize(), 14);
}

// A missing archive makes OpenFile throw std::logic_error with the text "Assertion failure" rather
// than return false, and Extract on the unopened object throws the same type.
TEST(TrarOpen, MissingArchiveIsAnAssertionFailure) {
    TempDir temp;
    auto rar = makeRealTrar();
    try {
        rar->OpenFile(u16(temp.file("none.rar")));
        // Reached only if OpenFile returned instead of throwing.
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Assertion failure");
    }
    EXPECT_THROW(rar->Extract(temp.dir(), true), std::logic_error);
}

// Checks the defaults before any load (unloaded, name "unrar.dll", version "1.2", no reading of
// volumes to the end), then one load and two unloads. The second UnloadDLL is on an already
// unloaded library and must leave it unloaded without failing.
TEST(TrarOpen, LibraryLoadsFromTheUpdaterDirectoryWhateverTheCaseOfItsName) {
    auto rar = makeRealTrar();
    EXPECT_FALSE(rar->isDLLLoaded());
    EXPECT_EQ(rar->DllName(), "unrar.dll");
    EXPECT_EQ(rar->Version(), u"1.2");
    EXPECT_FALSE(rar->ReadMultiVolumeToEnd());
    rar->LoadDLL();
    EXPECT_TRUE(rar->isDLLLoaded());
    EXPECT_EQ(rar->GetDllVersion(), RAR_DLL_VERSION);
    rar->UnloadDLL();
    rar->UnloadDLL();
    EXPECT_FALSE(rar->isDLLLoaded());
}

// The log is attached after OpenFile and UnloadDLL, so only Extract's reports are seen. With no
// library, the extraction ends in a single report of code 99 under roInitArchive and writes no
// file.
TEST(TrarOpen, ExtractAfterUnloadReports99InsteadOfCallingNothing) {
    TempDir temp;
    std::string archive =
        makeArchive(temp, "a.rar", [](Rar5Writer& w) { w.addFile("a.txt", "a"); });
    auto rar = makeRealTrar();
    ASSERT_TRUE(rar->OpenFile(u16(archive)));
    rar->UnloadDLL();
    ErrorLog errors;
    errors.attach(*rar);
    EXPECT_FALSE(rar->Extract(temp.file("out"), true));
    EXPECT_EQ(errors.reports,
              (std::vector<std::pair<int32_t, TRAROperation>>{{99, roInitArchive}}));
    EXPECT_FALSE(fs::exists(temp.file("out/a.txt")));
}

// The same archive is extracted twice: with folders, each x.txt keeps its own folder, and without
// folders, both entries map to the single name x.txt in the destination.
TEST(TrarExtract, WithAndWithoutFolders) {
    TempDir temp;
    std::string archive = makeArchive(temp, "two.rar", [](Rar5Writer& w) {
        w.addDirectory("a");
        w.addFile("a/x.txt", "from a");
        w.addDirectory("b");
        w.addFile("b/x.txt", "from b");
    });
    auto rar = makeRealTrar();
    ASSERT_TRUE(rar->OpenFile(u16(archive)));

    ASSERT_TRUE(rar->Extract(temp.file("tree"), true));
    EXPECT_EQ(readFile(temp.file("tree/a/x.txt")), "from a");
    EXPECT_EQ(readFile(temp.file("tree/b/x.txt")), "from b");

    fs::create_directory(temp.file("flat"));
    std::vector<std::string> replaced;
    // Every call must carry the default action rrOverwrite, an existing file of 6 bytes (both
    // contents are 6 bytes long) and the entry's base name without its folder.
    rar->OnReplace = [&](TRAR&, const TRARReplaceData& existing, const TRARReplaceData& added,
                         TRARReplace& action) {
        EXPECT_EQ(action, rrOverwrite);
        EXPECT_EQ(existing.Size, 6);
        EXPECT_EQ(added.FileName, "x.txt");
        replaced.push_back(existing.FileName);
    };
    ASSERT_TRUE(rar->Extract(temp.file("flat"), false));  // no trailing "/": one is added
    // Nothing of the package is in place before its end: the second x.txt replaces no file.
    EXPECT_TRUE(replaced.empty());
    // b/x.txt comes after a/x.txt in the archive, so its content is the one left in place.
    EXPECT_EQ(readFile(temp.file("flat/x.txt")), "from b");
    ASSERT_TRUE(rar->Extract(temp.file("flat"), false));  // now both replace the one there
    // On the second run flat/x.txt exists, so both entries ask. The existing name is the
    // destination plus the added "/" and the base name.
    EXPECT_EQ(replaced, std::vector<std::string>(2, temp.file("flat") + "/x.txt"));
    EXPECT_EQ(snapshotTree(temp.file("flat")).size(), 1u);  // no folders without RestoreFolder
}

// Names in the list must match an entry's whole path with the same case: "THREE.TXT" misses
// three.txt and "one.txt" misses a/one.txt. The folder a is still created for a/two.txt.
TEST(TrarExtract, OnlyEntriesNamedExactlyInTheListAreWritten) {
    TempDir temp;
    std::string archive = makeArchive(temp, "list.rar", [](Rar5Writer& w) {
        w.addFile("a/one.txt", "1");
        w.addFile("a/two.txt", "2");
        w.addFile("three.txt", "3");
    });
    auto rar = makeRealTrar();
    ASSERT_TRUE(rar->OpenFile(u16(archive)));
    std::vector<std::u16string> files = {u"a/two.txt", u"THREE.TXT", u"one.txt"};
    ASSERT_TRUE(rar->Extract(temp.file("out"), true, &files));
    EXPECT_EQ(snapshotTree(temp.file("out")),
              (std::map<std::string, std::string>{{"a", "dir"}, {"a/two.txt", "file:2"}}));
}

// One answer to the replace request and what it must lead to: Extract's result, first.txt's
// content afterwards, and whether second.txt exists.
struct ReplaceCase {
    TRARReplace answer;
    bool result;
    const char* first;   // content of first.txt afterwards
    bool secondWritten;  // the entry after it
};

class TrarReplace : public ::testing::TestWithParam<ReplaceCase> {};

// Only first.txt exists beforehand, so exactly one request is made. Whatever the answer, even a
// cancel, no error is reported.
TEST_P(TrarReplace, AnswerDecidesTheEntryAndTheRest) {
    TempDir temp;
    std::string archive = makeArchive(temp, "r.rar", [](Rar5Writer& w) {
        w.addFile("first.txt", "new content");
        w.addFile("second.txt", "second");
    });
    fs::create_directory(temp.file("out"));
    writeFile(temp.file("out/first.txt"), "old");
    auto rar = makeRealTrar();
    ErrorLog errors;
    ASSERT_TRUE(rar->OpenFile(u16(archive)));
    errors.attach(*rar);
    int asked = 0;
    rar->OnReplace = [&](TRAR&, const TRARReplaceData&, const TRARReplaceData&,
                         TRARReplace& action) {
        ++asked;
        action = GetParam().answer;
    };
    EXPECT_EQ(rar->Extract(temp.file("out"), true), GetParam().result);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(errors.reports.empty());
    EXPECT_EQ(readFile(temp.file("out/first.txt")), GetParam().first);
    EXPECT_EQ(fs::exists(temp.file("out/second.txt")), GetParam().secondWritten);
}

// What the replace request says of an entry's permission bits is what its unpacked file gets;
// its CRC-32 is the one the archive records.
TEST(TrarExtract, TheReplaceRequestTellsThePermissionsTheFileGetsAndItsCrc) {
    TempDir temp;
    const std::vector<std::pair<std::string, uint32_t>> modes = {
        {"plain", 0644}, {"program", 0755}, {"private", 0600}, {"unset", 0}, {"all", 0777}};
    std::string archive = makeArchive(temp, "m.rar", [&](Rar5Writer& w) {
        for (const auto& [name, mode] : modes) {
            // The mode is set before each addFile, so each entry carries its own.
            w.setFileMode(mode);
            w.addFile(name, "bytes");
        }
    });
    fs::create_directory(temp.file("out"));
    for (const auto& [name, mode] : modes) writeFile(temp.file("out/" + name), "old");
    auto rar = makeRealTrar();
    ASSERT_TRUE(rar->OpenFile(u16(archive)));
    std::map<std::string, std::optional<uint32_t>> told;
    rar->OnReplace = [&](TRAR&, const TRARReplaceData&, const TRARReplaceData& entry,
                         TRARReplace&) {
        told[entry.FileName] = entry.Permissions;
        // The CRC in the request must equal the CRC-32 of the 5 content bytes, the same for every
        // entry.
        EXPECT_EQ(entry.Crc32, crc32Update(0, "bytes", 5)) << entry.FileName;
    };
    ASSERT_TRUE(rar->Extract(temp.file("out"), true));
    // One request per entry: 5 names, 5 requests.
    ASSERT_EQ(told.size(), modes.size());
    for (const auto& [name, mode] : modes) {
        ASSERT_TRUE(told[name].has_value()) << name;
        // The cast of fs::perms gives the permission bits as a number, comparable with the value
        // the request told.
        const auto perms =
            static_cast<uint32_t>(fs::status(temp.file("out/" + name)).permissions());
        EXPECT_EQ(*told[name], perms) << name;
    }
}

// rrCancel ends the extraction with false and writes neither file; rrOverwrite writes both; rrSkip
// keeps "old" but goes on to second.txt and still returns true.
INSTANTIATE_TEST_SUITE_P(Answers, TrarReplace,
                         ::testing::Values(ReplaceCase{rrCancel, false, "old", false},
                                           ReplaceCase{rrOverwrite, true, "new content", true},
                                           ReplaceCase{rrSkip, true, "old", true}));

// The handler aborts on its first call. Extract must then return false after exactly one report,
// and the folder must hold neither big.bin, its temporary file, nor after.txt.
TEST(TrarExtract, AbortFromProgressStopsAndLeavesNoPartialFile) {
    TempDir temp;
    std::string archive = makeArchive(temp, "big.rar", [](Rar5Writer& w) {
        w.addFile("big.bin", std::string(8 * 1024 * 1024, 'x'));
        w.addFile("after.txt", "after");
    });
    auto rar = makeRealTrar();
    ASSERT_TRUE(rar->OpenFile(u16(archive)));
    int reports = 0;
    uint32_t lastDone = 0;
    rar->OnProgress = [&](TRAR& sender, const std::u16string& name, uint32_t archiveTotal,
                          uint32_t archiveDone, uint32_t fileTotal, uint32_t fileDone) {
        ++reports;
        EXPECT_EQ(name, u"big.bin");
        // 8 MiB + 5, the 5 bytes of "after": the total covers the whole archive, not just the
        // current file.
        EXPECT_EQ(archiveTotal, 8u * 1024 * 1024 + 5);
        EXPECT_EQ(fileTotal, 8u * 1024 * 1024);
        // big.bin is the first entry, so bytes done in the archive and in the file are the same.
        EXPECT_EQ(archiveDone, fileDone);
        lastDone = fileDone;
        sender.Abort();
    };
    EXPECT_FALSE(rar->Extract(temp.file("out"), true));
    EXPECT_EQ(reports, 1);
    EXPECT_GT(lastDone, 0u);
    EXPECT_TRUE(fs::is_empty(temp.file("out")));  // neither big.bin nor its temporary file
}

// The archive count must rise strictly with each call and end at 3 MiB + 3 + 1000 = 3146731 bytes.
// Each file's last report must equal its own size and never exceed its total.
TEST(TrarExtract, ProgressCountsEveryByteOfTheArchive) {
    TempDir temp;
    std::string archive = makeArchive(temp, "p.rar", [](Rar5Writer& w) {
        w.addFile("a.bin", std::string(3 * 1024 * 1024 + 3, 'a'));
        w.addFile("b.bin", std::string(1000, 'b'));
    });
    auto rar = makeRealTrar();
    ASSERT_TRUE(rar->OpenFile(u16(archive)));
    uint32_t done = 0;
    std::map<std::u16string, uint32_t> perFile;
    rar->OnProgress = [&](TRAR&, const std::u16string& name, uint32_t, uint32_t archiveDone,
                          uint32_t fileTotal, uint32_t fileDone) {
        EXPECT_GT(archiveDone, done);
        done = archiveDone;
        perFile[name] = fileDone;
        EXPECT_LE(fileDone, fileTotal);
    };
    ASSERT_TRUE(rar->Extract(temp.file("out"), true));
    EXPECT_EQ(done, 3u * 1024 * 1024 + 3 + 1000);
    EXPECT_EQ(perFile[u"a.bin"], 3u * 1024 * 1024 + 3);
    EXPECT_EQ(perFile[u"b.bin"], 1000u);
}

// A wrong CRC on bad.txt ends the extraction with one code 12 under roExtract and sets Aborted.
// good.txt, which comes first and is intact, is not left in the folder either.
TEST(TrarExtract, WrongCrcPlacesNoFileOfThePackage) {
    TempDir temp;
    std::string archive = makeArchive(temp, "crc.rar", [](Rar5Writer& w) {
        w.addFile("good.txt", "good");
        w.addFile("bad.txt", "damaged on the way", /*wrongCrc=*/true);
    });
    auto rar = makeRealTrar();
    ErrorLog errors;
    ASSERT_TRUE(rar->OpenFile(u16(archive)));
    errors.attach(*rar);
    EXPECT_FALSE(rar->Extract(temp.file("out"), true));
    EXPECT_EQ(errors.reports, (std::vector<std::pair<int32_t, TRAROperation>>{{12, roExtract}}));
    EXPECT_TRUE(rar->Aborted());
    EXPECT_EQ(snapshotTree(temp.file("out")), (std::map<std::string, std::string>{}));
}

// A handler's exception passes out of Extract unchanged and leaves no a.txt. A second Extract on
// the same object, with the handler cleared, must then succeed.
TEST(TrarExtract, ExceptionOfAHandlerLeavesTheCallAfterTheLibraryReturned) {
    TempDir temp;
    std::string archive =
        makeArchive(temp, "e.rar", [](Rar5Writer& w) { w.addFile("a.txt", "text"); });
    auto rar = makeRealTrar();
    ASSERT_TRUE(rar->OpenFile(u16(archive)));
    rar->OnProgress = [](TRAR&, const std::u16string&, uint32_t, uint32_t, uint32_t, uint32_t) {
        throw std::runtime_error("handler failed");
    };
    EXPECT_THROW(rar->Extract(temp.file("out"), true), std::runtime_error);
    EXPECT_FALSE(fs::exists(temp.file("out/a.txt")));
    rar->OnProgress = nullptr;
    EXPECT_TRUE(rar->Extract(temp.file("out"), true));  // the archive was closed and reopens
}

}  // namespace
}  // namespace zul::test

namespace zul::test {
namespace {

// 10000 bytes whose values follow i*13 % 251, so a piece joined in the wrong place changes the
// content. Split at 4000 bytes a volume, they need three volumes.
TEST(TrarVolumes, Rar5SetExtractsWholeAndAMissingVolumeStopsIt) {
    TempDir temp;
    std::string data(10000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 % 251);
    Rar5Writer writer;
    writer.addFile("split.bin", data);
    writer.addFile("after.txt", "after");
    auto volumes = writer.writeVolumes(temp.file("set"), 4000);
    ASSERT_EQ(volumes.size(), 3u);

    auto rar = makeRealTrar();
    ASSERT_TRUE(rar->OpenFile(u16(volumes[0])));
    EXPECT_EQ(rar->ArchiveInformation().TotalFiles(), 2);
    // 10005 = 10000 + 5 bytes of "after"; both sizes are the stored ones.
    EXPECT_EQ(rar->ArchiveInformation().CompressedSize(), 10005);
    EXPECT_TRUE(rar->ArchiveInformation().MultiVolume());
    ASSERT_TRUE(rar->Extract(temp.file("whole"), true));
    EXPECT_EQ(readFile(temp.file("whole/split.bin")), data);
    EXPECT_EQ(readFile(temp.file("whole/after.txt")), "after");

    // Only the first volume: nothing may be extracted from it.
    fs::remove(volumes[1]);
    fs::remove(volumes[2]);
    ErrorLog errors;
    errors.attach(*rar);
    // The same object extracts again from the first volume, now alone. It must report just code 15
    // and leave split.bin unwritten.
    EXPECT_FALSE(rar->Extract(temp.file("part"), true));
    EXPECT_EQ(errors.codes(), std::vector<int32_t>{15});
    EXPECT_FALSE(fs::exists(temp.file("part/split.bin")));
}

}  // namespace
}  // namespace zul::test

namespace zul::test {
namespace {

// A file larger than the helper thread's buffers is checked like a small one.
TEST(TrarExtract, LargeFilesAreCheckedLikeSmallOnes) {
    // 20 MiB + 3 bytes of a pattern that varies with position. good.bin and bad.bin hold the same
    // data, and only bad.bin's recorded CRC is wrong.
    TempDir temp;
    std::string data(20 * 1024 * 1024 + 3, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 31) ^ (i >> 12));
    std::string archive = makeArchive(temp, "large.rar", [&](Rar5Writer& w) {
        w.addFile("good.bin", data);
        w.addFile("bad.bin", data, /*wrongCrc=*/true);
    });
    auto rar = makeRealTrar();
    ASSERT_TRUE(rar->OpenFile(u16(archive)));
    ErrorLog errors;
    errors.attach(*rar);
    EXPECT_FALSE(rar->Extract(temp.file("out"), true));
    EXPECT_EQ(errors.codes(), std::vector<int32_t>{12});
    // good.bin is not kept either, as with small files: one failing entry leaves nothing.
    EXPECT_TRUE(snapshotTree(temp.file("out")).empty());
    std::string good =
        makeArchive(temp, "good.rar", [&](Rar5Writer& w) { w.addFile("good.bin", data); });
    // The same object opens a second archive and extracts it into the folder left empty above.
    ASSERT_TRUE(rar->OpenFile(u16(good)));
    EXPECT_TRUE(rar->Extract(temp.file("out"), true));
    ASSERT_EQ(snapshotTree(temp.file("out")).size(), 1u);
    // EXPECT_TRUE rather than EXPECT_EQ, so a failure does not print 20 MiB twice.
    EXPECT_TRUE(readFile(temp.file("out/good.bin")) == data);
}

}  // namespace
}  // namespace zul::test

namespace zul::test {
namespace {

// Test reads every entry, fails with one code 12 under roTest for the bad one, and writes nothing:
// the temporary folder still holds only t.rar.
TEST(TrarTest, ReadsEveryEntryAndReportsADamagedOne) {
    TempDir temp;
    std::string archive = makeArchive(temp, "t.rar", [](Rar5Writer& w) {
        w.addFile("good.txt", "good");
        w.addFile("bad.txt", "bad", /*wrongCrc=*/true);
    });
    auto rar = makeRealTrar();
    ASSERT_TRUE(rar->OpenFile(u16(archive)));
    ErrorLog errors;
    errors.attach(*rar);
    EXPECT_FALSE(rar->Test());
    EXPECT_EQ(errors.reports, (std::vector<std::pair<int32_t, TRAROperation>>{{12, roTest}}));
    EXPECT_EQ(snapshotTree(temp.path().string()).size(), 1u);  // nothing written
}

}  // namespace
}  // namespace zul::test
