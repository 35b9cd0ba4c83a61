#pragma once
// A small file system (tmpfs of a chosen size and number of files) mounted on a folder of the
// test's own for as long as the object lives, so that a test can meet a full disk or a disk
// without free inodes. Needs root (CAP_SYS_ADMIN); the end-to-end runs see it because their
// private mount namespace takes the installation's mounts along.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace zul::test {

// Why no file system can be mounted here (empty when one can), tried once per test program.
const std::string& smallFileSystemUnavailable();

// Skips the test loudly where no file system can be mounted.
#define ZUL_REQUIRE_SMALL_FILE_SYSTEM()                                                           \
    do {                                                                                          \
        if (const std::string& why = ::zul::test::smallFileSystemUnavailable(); !why.empty())     \
            GTEST_SKIP() << "*** SKIPPED: no file system can be mounted here: " << why << " ***"; \
    } while (0)

class SmallFileSystem {
public:
    // Mounts an empty tmpfs of `bytes` bytes on `folder` (created when missing); `files` limits
    // the number of inodes (0: tmpfs's default). Throws when it cannot be mounted.
    SmallFileSystem(std::string folder, uint64_t bytes, uint64_t files = 0);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
};

}  // namespace zul::test
