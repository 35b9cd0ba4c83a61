#include "folder_archive.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <vector>

#include "publish_names.h"
#include "rar5_writer.h"

namespace zul {
namespace fs = std::filesystem;
namespace {

// Reads the file's bytes at the offsets the writer asks for; a file that shrinks meanwhile is an
// error, never padded.
Rar5Writer::Generator fileReader(const fs::path& path) {
    auto stream = std::make_shared<std::ifstream>(path, std::ios::binary);
    if (!*stream) throw PublishError("cannot read " + path.string());
    return [stream, path](uint64_t offset, char* data, size_t size) {
        stream->clear();
        stream->seekg(static_cast<std::streamoff>(offset));
        stream->read(data, static_cast<std::streamsize>(size));
        if (static_cast<size_t>(stream->gcount()) != size)
            throw PublishError("file changed while it was packed: " + path.string());
    };
}

}  // namespace

std::vector<Rar5Writer::DataSpan> writeFolderArchive(const fs::path& folder,
                                                     const fs::path& archive) {
    if (!fs::is_directory(fs::symlink_status(folder)))
        throw PublishError("not a folder: " + folder.string());
    std::vector<fs::path> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end());  // a folder before what it holds
    Rar5Writer writer;
    for (const fs::path& path : entries) {
        const fs::path relative = path.lexically_relative(folder);
        for (const fs::path& part : relative)
            if (!isPlainFileName(part.string()))
                throw PublishError("name not allowed in a package: " + path.string());
        const std::string name = relative.generic_string();
        const fs::file_status status = fs::symlink_status(path);
        // The updater places no link from a package outside its folder; a published package
        // holds none at all, so what is installed never depends on where a link points.
        if (fs::is_symlink(status))
            throw PublishError("symbolic links are not published: " + path.string());
        if (fs::is_directory(status)) {
            writer.addDirectory(name);
        } else if (fs::is_regular_file(status)) {
            writer.setFileMode(static_cast<uint32_t>(status.permissions()) & 0777);
            writer.addGeneratedFile(name, fs::file_size(path), fileReader(path));
        } else {
            throw PublishError("not a file or folder: " + path.string());
        }
    }
    return writer.write(archive.string());
}

}  // namespace zul
