/*
 * Mounts a size-limited tmpfs for the lifetime of a SmallFileSystem, and probes once whether such
 * a mount is possible at all.
 */
#include "small_file_system.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "temp_dir.h"

namespace zul::test {

SmallFileSystem::SmallFileSystem(std::string folder, uint64_t bytes, uint64_t files)
    : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    // For example, 65536 bytes and 10 files give "size=65536,mode=0755,nr_inodes=10"; with 0
    // files, tmpfs picks its own limit.
    if (files > 0) options += ",nr_inodes=" + std::to_string(files);
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        throw std::runtime_error("cannot mount a tmpfs on " + folder_ + ": " +
                                 std::strerror(errno));
}

SmallFileSystem::~SmallFileSystem() {
    // Detached, so that a file a process still holds open cannot keep it mounted.
    ::umount2(folder_.c_str(), MNT_DETACH);
}

const std::string& smallFileSystemUnavailable() {
    static const std::string why = [] {
        try {
            TempDir probe;
            // Declared after probe, so it unmounts before the temporary folder is removed.
            SmallFileSystem mounted(probe.file("probe"), 64 * 1024);
            return std::string();
        } catch (const std::exception& error) {
            // Any exception, including one from making the temporary folder, becomes the cached
            // reason.
            return std::string(error.what());
        }
    }();
    return why;
}

}  // namespace zul::test
