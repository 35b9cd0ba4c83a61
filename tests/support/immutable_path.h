#pragma once
// Makes a file or folder immutable for as long as the object lives (the file system's "i"
// attribute): a file can then be read but neither written, replaced nor removed; a folder takes
// no new names, loses none, but the files in it stay writable. This is how a test makes the
// system refuse a write or a deletion even to root, who passes every permission check. Throws
// when the attribute cannot be set (it needs CAP_LINUX_IMMUTABLE and a file system that has it).
#include <string>

namespace zul::test {

class ImmutablePath {
public:
    explicit ImmutablePath(std::string path);
    ~ImmutablePath();
    ImmutablePath(const ImmutablePath&) = delete;
    ImmutablePath& operator=(const ImmutablePath&) = delete;

private:
    std::string path_;
};

}  // namespace zul::test
