// The library's C boundary used directly, as another program would: the plain (non-Ex) entry
// points and the legacy callbacks.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>

#include "rar5_writer.h"
#include "temp_dir.h"
#include "unrar_library.h"

namespace zul::test {
namespace {

class LibraryHandle {
public:
    // RTLD_NOW resolves every symbol at load, so an unresolved one makes dlopen fail here.
    // RTLD_LOCAL keeps the library's symbols out of global lookup.
    LibraryHandle() : handle_(::dlopen(ZUL_UNRAR_DIR "UnRAR.dll", RTLD_NOW | RTLD_LOCAL)) {}
    ~LibraryHandle() {
        // dlopen returns null on failure, and dlclose must not get null.
        if (handle_) ::dlclose(handle_);
    }
    void* get() const { return handle_; }

private:
    void* handle_;
};

// A global, because the plain data callback receives no user value; it is reset before the archive
// is processed.
int processed = 0;
int countData(unsigned char*, int size) {
    processed += size;
    return 1;
}

TEST(LibraryEntryPoints, PlainRecordsListAndTestAnArchive) {
    LibraryHandle library;
    ASSERT_NE(library.get(), nullptr) << ::dlerror();
    RarDllEntryPoints dll;
    ASSERT_TRUE(resolveRarDllEntryPoints(library.get(), dll));
    // The resolver belongs to the test side: the library must export no symbol by this name.
    EXPECT_EQ(::dlsym(library.get(), "resolveRarDllEntryPoints"), nullptr);

    TempDir temp;
    Rar5Writer writer;
    writer.addDirectory("d");
    writer.addFile("d/file.txt", "0123456789");
    writer.write(temp.file("a.rar"));

    std::string name = temp.file("a.rar");
    RARArchiveData open{};
    open.ArcName = name.data();
    open.OpenMode = RAR_OM_EXTRACT;
    void* handle = dll.RAROpenArchive(&open);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(open.OpenResult, 0u);
    dll.RARSetProcessDataProc(handle, countData);
    RARHeaderData header{};
    std::vector<std::string> names;
    processed = 0;
    // A nonzero result ends the loop at the archive's end. Each header is followed by
    // RARProcessFile, here in test mode, which reads and checks the data without writing it.
    while (dll.RARReadHeader(handle, &header) == 0) {
        names.push_back(header.FileName);
        EXPECT_EQ(dll.RARProcessFile(handle, RAR_TEST, nullptr, nullptr), 0);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"d", "d/file.txt"}));
    // After the final, failing read, header still holds the last entry read: d/file.txt with its
    // 10 bytes.
    EXPECT_EQ(header.UnpSize, 10u);
    // Only the file's 10 bytes pass through the callback; the directory adds none.
    EXPECT_EQ(processed, 10);
    EXPECT_EQ(dll.RARCloseArchive(handle), 0);
    // Testing writes nothing: the archive is still alone in its folder.
    auto entries = std::distance(std::filesystem::directory_iterator(temp.path()),
                                 std::filesystem::directory_iterator());
    EXPECT_EQ(entries, 1);
}

TEST(LibraryEntryPoints, OpenResultTellsMissingFilesFromForeignOnes) {
    LibraryHandle library;
    RarDllEntryPoints dll;
    ASSERT_TRUE(resolveRarDllEntryPoints(library.get(), dll));
    TempDir temp;
    writeFile(temp.file("text.rar"), "this is no archive");
    struct Case {
        std::string name;
        unsigned result;
    } cases[] = {{temp.file("missing.rar"), ERAR_EOPEN},
                 {temp.file("text.rar"), ERAR_UNKNOWN_FORMAT}};
    for (auto& c : cases) {
        RARArchiveDataEx open{};
        open.ArcName = c.name.data();
        EXPECT_EQ(dll.RAROpenArchiveEx(&open), nullptr);
        EXPECT_EQ(open.OpenResult, c.result) << c.name;
    }
}

}  // namespace
}  // namespace zul::test

namespace zul::test {
namespace {

struct Messages {
    std::vector<std::pair<unsigned, std::string>> volumes;  // (P2, volume name)
    int64_t dataBytes = 0;
};

// user carries the Messages pointer given to RARSetCallback. For a volume change, P1 is the volume
// name and P2 the mode; for processed data, P2 is the byte count.
int recordMessage(unsigned msg, intptr_t user, intptr_t p1, intptr_t p2) {
    auto* messages = reinterpret_cast<Messages*>(user);
    if (msg == UCM_CHANGEVOLUME)
        messages->volumes.emplace_back(static_cast<unsigned>(p2), reinterpret_cast<char*>(p1));
    if (msg == UCM_PROCESSDATA) messages->dataBytes += p2;
    return 0;
}

TEST(LibraryEntryPoints, EveryFurtherVolumeIsAnnouncedAndEveryByteCounted) {
    LibraryHandle library;
    RarDllEntryPoints dll;
    ASSERT_TRUE(resolveRarDllEntryPoints(library.get(), dll));
    TempDir temp;
    Rar5Writer writer;
    writer.addFile("split.bin", std::string(9000, 's'));
    // 9000 bytes in volumes of at most 4000 bytes take three volumes.
    auto volumes = writer.writeVolumes(temp.file("set"), 4000);
    ASSERT_EQ(volumes.size(), 3u);

    RARArchiveDataEx open{};
    open.ArcName = volumes[0].data();
    open.OpenMode = RAR_OM_EXTRACT;
    void* handle = dll.RAROpenArchiveEx(&open);
    ASSERT_NE(handle, nullptr);
    // The first volume reports itself as both a volume and the first one.
    EXPECT_EQ(open.Flags & (ROADF_VOLUME | ROADF_FIRSTVOLUME), ROADF_VOLUME | ROADF_FIRSTVOLUME);
    Messages messages;
    dll.RARSetCallback(handle, recordMessage, reinterpret_cast<intptr_t>(&messages));
    auto header = std::make_unique<RARHeaderDataEx>();
    ASSERT_EQ(dll.RARReadHeaderEx(handle, header.get()), 0);
    EXPECT_EQ(header->PackSize, 9000u);
    // The entry continues into the next volume, and nothing of it comes from an earlier one.
    EXPECT_EQ(header->Flags & (RHDF_SPLITBEFORE | RHDF_SPLITAFTER), unsigned{RHDF_SPLITAFTER});
    std::string out = temp.file("out");
    EXPECT_EQ(dll.RARProcessFile(handle, RAR_EXTRACT, out.data(), nullptr), 0);
    // The split file is the only entry, so the next read reaches the archive's end.
    EXPECT_EQ(dll.RARReadHeaderEx(handle, header.get()), ERAR_END_ARCHIVE);
    EXPECT_EQ(dll.RARCloseArchive(handle), 0);
    using Volume = std::pair<unsigned, std::string>;
    // Only the second and third volumes are announced, since the first was opened directly, and
    // each only as a notification.
    EXPECT_EQ(messages.volumes,
              (std::vector<Volume>{{RAR_VOL_NOTIFY, volumes[1]}, {RAR_VOL_NOTIFY, volumes[2]}}));
    // Every byte of the split file passes through the callback once, across all three volumes.
    EXPECT_EQ(messages.dataBytes, 9000);
    EXPECT_EQ(readFile(temp.file("out/split.bin")), std::string(9000, 's'));
}

}  // namespace
}  // namespace zul::test
