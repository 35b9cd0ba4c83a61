// zul_rarpack OUTPUT.rar FOLDER: writes a stored RAR 5 archive of everything below FOLDER, each
// entry named by its path relative to FOLDER ("/" between the parts), folders included, links kept
// as links. For archives made by hand; update trees are published with zul-publish.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "rar5_writer.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT.rar FOLDER\n", argv[0]);
        return 2;
    }
    try {
        const fs::path root = fs::canonical(argv[2]);
        std::vector<fs::path> entries;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            entries.push_back(entry.path());
        std::sort(entries.begin(), entries.end());  // a folder before what it holds
        zul::Rar5Writer writer;
        for (const fs::path& path : entries) {
            const std::string name = path.lexically_relative(root).generic_string();
            if (fs::is_symlink(path))
                writer.addSymlink(name, fs::read_symlink(path).string());
            else if (fs::is_directory(path))
                writer.addDirectory(name);
            else {
                // The files keep their permission bits (an executable stays executable).
                writer.setFileMode(static_cast<uint32_t>(fs::status(path).permissions()));
                writer.addFile(name, zul::test::readFile(path.string()));
            }
        }
        writer.write(argv[1]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zul_rarpack: %s\n", error.what());
        return 1;
    }
    return 0;
}
