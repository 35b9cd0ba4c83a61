#pragma once
// Writes stored (uncompressed) RAR 4 archives: files, folders and Unix symbolic links, so tests
// and fuzz seeds have RAR 4 input of our own. Names are written as given (UTF-8 bytes, no
// Unicode name field).
//
//   Rar4Writer w;
//   w.addFile("dir/a.txt", "bytes");
//   std::string archive = w.bytes();
#include <cstdint>
#include <string>
#include <vector>

namespace zul::test {

class Rar4Writer {
public:
    void addFile(const std::string& name, std::string bytes, uint32_t mode = 0644);
    // A file in the large-file form: flag 0x100 and the high words of both sizes (zero here).
    void addLargeFile(const std::string& name, std::string bytes);
    void addDirectory(const std::string& name);
    void addSymlink(const std::string& name, const std::string& target);
    // A header block given whole from its type byte on (its CRC is put in front), for tests of
    // damaged or unusual headers.
    void addRawBlock(const std::string& fromType);
    std::string bytes() const;
    // Throws std::runtime_error when the file cannot be written.
    void write(const std::string& path) const;

private:
    std::vector<std::string> blocks_;  // header (and data) bytes in order
};

}  // namespace zul::test
