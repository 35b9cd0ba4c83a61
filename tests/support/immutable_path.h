#pragma once
// Makes a file or folder immutable for as long as the object lives (the file system's "i"
// attribute): a file can then be read but neither written, replaced nor removed; a folder takes
// no new names, loses none, but the files in it stay writable. This is how a test makes the
// system refuse a write or a deletion even to root, who passes every permission check. Throws
// when the attribute cannot be set (it needs CAP_LINUX_IMMUTABLE and a file system that has it).
#include <gtest/gtest.h>

#include <string>

namespace zul::test {

// Why the immutable attribute cannot be set here (empty when it can), tried once per test program
// on a file of its own.
const std::string& immutableAttributeUnavailable();

// Skips the test loudly where the attribute cannot be set (not root, or a file system without it).
#define ZUL_REQUIRE_IMMUTABLE_ATTRIBUTE()                                                        \
    do {                                                                                         \
        if (const std::string& why = ::zul::test::immutableAttributeUnavailable(); !why.empty()) \
            GTEST_SKIP() << "*** SKIPPED: no immutable attribute on this machine: " << why       \
                         << " ***";                                                              \
    } while (0)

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
