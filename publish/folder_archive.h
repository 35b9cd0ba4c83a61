#pragma once
// A stored RAR 5 archive of everything below a folder: each entry is named by its path relative
// to the folder ("/" between the parts), folders included, files with their permission bits.
// Files are read piece by piece while the archive is written, never held whole in memory.
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "rar5_writer.h"

namespace zul {

class PublishError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws PublishError for a missing folder, a symbolic link, a special file or a name the
// archive cannot carry (a control character); std::runtime_error when writing fails. Returns
// where each file's data lies in the archive.
std::vector<Rar5Writer::DataSpan> writeFolderArchive(const std::filesystem::path& folder,
                                                     const std::filesystem::path& archive);

}  // namespace zul
