#pragma once
// A file mapped read-only into memory, for the old file a patch refers to: the patch may point
// anywhere into it, and mapping leaves the reading of the pages to the kernel instead of holding
// a copy.
#include <cstddef>
#include <string>
#include <string_view>

namespace zul {

class MappedFile {
public:
    // An empty mapping when the file cannot be opened or mapped (valid() tells).
    explicit MappedFile(const std::string& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    bool valid() const { return valid_; }
    std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

private:
    void* data_ = nullptr;
    size_t size_ = 0;
    bool valid_ = false;
};

}  // namespace zul
