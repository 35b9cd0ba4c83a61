#pragma once
// Writes stored (uncompressed) RAR 5 archives: the packages and tool archives that zul-publish
// puts on an update server, and the archives the tests need:
//
//   Rar5Writer w;
//   w.addDirectory("dir");
//   w.addFile("dir/a.txt", "bytes");
//   w.write(path);
//
// Names are UTF-8 and written as given ("../x" included, for tests of unsafe entries); callers
// that publish check their names first.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zul {

class Rar5Writer {
public:
    // Fills `size` bytes of a generated file starting at `offset`.
    using Generator = std::function<void(uint64_t offset, char* data, size_t size)>;

    void addFile(const std::string& name, std::string bytes, bool wrongCrc = false);
    void addDirectory(const std::string& name);
    // A Unix symbolic link (a redirection record), target written as given.
    void addSymlink(const std::string& name, const std::string& target);
    // A file whose data is produced piecewise while writing, never held whole in memory.
    void addGeneratedFile(const std::string& name, uint64_t size, Generator generator);
    // Modification time (Unix seconds) of the entries added after this call.
    void setTime(uint32_t unixSeconds) { time_ = unixSeconds; }
    // Unix permission bits of the files added after this call (0644 until changed).
    void setFileMode(uint32_t mode) { mode_ = mode & 07777; }
    // Where a file's data lies in the written archive (stored: the data is the file's bytes).
    struct DataSpan {
        std::string name;
        uint64_t offset = 0;
        uint64_t size = 0;
    };
    // Throws std::runtime_error when the file cannot be written. Returns where the data of each
    // file went, in archive order.
    std::vector<DataSpan> write(const std::string& path) const;
    // Writes a volume set base.part1.rar, base.part2.rar, ... with at most dataPerVolume bytes
    // of file data in each volume, files split across volumes as needed. In-memory files only.
    // Returns the volumes' paths in order.
    std::vector<std::string> writeVolumes(const std::string& base, uint64_t dataPerVolume) const;

private:
    struct Entry {
        std::string name;
        bool directory = false;
        std::string bytes;
        uint64_t size = 0;
        Generator generator;
        bool wrongCrc = false;
        uint32_t time = 0;
        uint32_t mode = 0644;
        std::string linkTarget;  // non-empty for a symbolic link
    };
    std::vector<Entry> entries_;
    uint32_t time_ = 1700000000;  // 2023-11-14
    uint32_t mode_ = 0644;
};

// CRC-32 (the zlib/RAR polynomial), continuing from `crc` (0 to start).
uint32_t crc32Update(uint32_t crc, const void* data, size_t size);

}  // namespace zul
