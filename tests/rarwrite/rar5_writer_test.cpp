// The archive writer of the tests, checked against libarchive: what it writes must read back
// with the names, types and bytes that were put in.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <map>

#include "rar5_writer.h"
#include "temp_dir.h"

namespace zul::test {
namespace {

// One entry as libarchive reads it. bytes stays empty for folders.
struct ReadEntry {
    bool directory = false;
    std::string bytes;
    unsigned permissions = 0;
};

// Reads every entry with libarchive's RAR 5 reader, taking file data in 64 KiB pieces until a read
// returns 0. n stays 0 for folders, so every entry must end cleanly and the last header call must
// return ARCHIVE_EOF. Entries are keyed by UTF-8 path, and a repeated path keeps the last one.
std::map<std::string, ReadEntry> readWithLibarchive(const std::string& path) {
    std::map<std::string, ReadEntry> entries;
    archive* a = archive_read_new();
    archive_read_support_format_rar5(a);
    EXPECT_EQ(archive_read_open_filename(a, path.c_str(), 65536), ARCHIVE_OK);
    archive_entry* entry = nullptr;
    int r;
    while ((r = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
        ReadEntry read;
        read.directory = archive_entry_filetype(entry) == AE_IFDIR;
        read.permissions = archive_entry_perm(entry);
        char buffer[65536];
        la_ssize_t n = 0;
        while (!read.directory && (n = archive_read_data(a, buffer, sizeof buffer)) > 0)
            read.bytes.append(buffer, n);
        EXPECT_EQ(n, 0) << archive_error_string(a);
        entries[archive_entry_pathname_utf8(entry)] = read;
    }
    EXPECT_EQ(r, ARCHIVE_EOF) << archive_error_string(a);
    archive_read_free(a);
    return entries;
}

TEST(Rar5Writer, FilesFoldersAndUtf8NamesReadBackWithLibarchive) {
    TempDir temp;
    // 3 MiB + 17 bytes. The i / 4096 term shifts the pattern by one every 4096 bytes.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
    Rar5Writer writer;
    writer.addDirectory("dir");
    writer.addFile("dir/a.txt", "alpha");
    // The mode applies to files added after it. a.txt reads back as 0644, tool as 0755, and the
    // mode is then put back to 0644.
    writer.setFileMode(0755);
    writer.addFile("dir/tool", "#!/bin/sh\n");
    writer.setFileMode(0644);
    writer.addFile("升级/文件.txt", "utf-8 name");
    writer.addFile("empty.bin", "");
    writer.addFile("big.bin", big);
    // 2 MiB + 5 bytes, filled by the callback per offset: byte 300 is 300 % 251 = 49.
    writer.addGeneratedFile("generated.bin", 2 * 1024 * 1024 + 5,
                            [](uint64_t offset, char* data, size_t n) {
                                for (size_t i = 0; i < n; ++i) data[i] = char((offset + i) % 251);
                            });
    writer.write(temp.file("out.rar"));

    auto entries = readWithLibarchive(temp.file("out.rar"));
    // Seven entries: dir, the two files under it, the UTF-8 name, empty.bin, big.bin and
    // generated.bin. The folder 升级 was never added and gets no entry of its own.
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_TRUE(entries["dir"].directory);
    EXPECT_EQ(entries["dir/a.txt"].bytes, "alpha");
    EXPECT_EQ(entries["dir/a.txt"].permissions, 0644u);
    EXPECT_EQ(entries["dir/tool"].permissions, 0755u);
    EXPECT_EQ(entries["升级/文件.txt"].bytes, "utf-8 name");
    EXPECT_EQ(entries["empty.bin"].bytes, "");
    EXPECT_EQ(entries["big.bin"].bytes, big);
    const std::string& generated = entries["generated.bin"].bytes;
    ASSERT_EQ(generated.size(), 2u * 1024 * 1024 + 5);
    EXPECT_EQ(generated[300], char(300 % 251));
}

// A ../ name and a wrong CRC are written exactly as given.
TEST(Rar5Writer, WrongCrcAndUnsafeNamesAreWrittenAsAsked) {
    TempDir temp;
    Rar5Writer writer;
    writer.addFile("../evil.txt", "outside", /*wrongCrc=*/true);
    writer.write(temp.file("evil.rar"));
    // libarchive does not check the CRC of stored RAR 5 data: the entry reads back whole.
    auto entries = readWithLibarchive(temp.file("evil.rar"));
    ASSERT_EQ(entries.count("../evil.txt"), 1u);
    EXPECT_EQ(entries["../evil.txt"].bytes, "outside");
}

TEST(Rar5Writer, Crc32MatchesTheKnownCheckValue) {
    // 0xCBF43926 is the standard CRC-32 check value of "123456789". Feeding the text in two parts,
    // from the first part's result, gives the same value.
    EXPECT_EQ(crc32Update(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32Update(crc32Update(0, "1234", 4), "56789", 5), 0xCBF43926u);
}

}  // namespace
}  // namespace zul::test

namespace zul::test {
namespace {

// 10000 bytes plus a small file, with 4000 as the size argument, give three volumes named
// set.part1.rar to set.part3.rar. Read with every volume given, both files come back whole.
TEST(Rar5Writer, VolumeSetReadsBackWithLibarchiveWhenAllVolumesAreGiven) {
    TempDir temp;
    std::string data(10000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 253);
    Rar5Writer writer;
    writer.addFile("small.txt", "small");
    writer.addFile("split.bin", data);
    auto volumes = writer.writeVolumes(temp.file("set"), 4000);
    ASSERT_EQ(volumes.size(), 3u);
    EXPECT_EQ(volumes[2], temp.file("set.part3.rar"));

    archive* a = archive_read_new();
    archive_read_support_format_rar5(a);
    std::vector<const char*> names;
    for (const auto& v : volumes) names.push_back(v.c_str());
    // archive_read_open_filenames needs a null-terminated array. The pointers stay valid only
    // while volumes is unchanged.
    names.push_back(nullptr);
    ASSERT_EQ(archive_read_open_filenames(a, names.data(), 65536), ARCHIVE_OK);
    std::map<std::string, std::string> read;
    archive_entry* entry = nullptr;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        // Reads each entry in one call, sized by the size in its header.
        std::string bytes(static_cast<size_t>(archive_entry_size(entry)), '\0');
        EXPECT_EQ(archive_read_data(a, bytes.data(), bytes.size()),
                  static_cast<la_ssize_t>(bytes.size()));
        read[archive_entry_pathname(entry)] = bytes;
    }
    archive_read_free(a);
    EXPECT_EQ(read,
              (std::map<std::string, std::string>{{"small.txt", "small"}, {"split.bin", data}}));
}

}  // namespace
}  // namespace zul::test
