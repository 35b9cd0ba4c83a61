#pragma once
// Helpers shared by the tests of the archive component and of the RAR library: fixture paths, a
// component wired to the library built here, and tree snapshots for comparing extractions.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rar_archive.h"

namespace zul::test {

// Path of a fixture archive; skips the test loudly when the fixture folder is absent.
#define ZUL_REQUIRE_FIXTURES()                                                   \
    do {                                                                         \
        if (!std::filesystem::is_directory(ZUL_FIXTURES_RAR_DIR))                \
            GTEST_SKIP() << "*** RAR FIXTURES MISSING: " << ZUL_FIXTURES_RAR_DIR \
                         << " not found; fixture tests did not run ***";         \
    } while (0)

std::string fixture(const std::string& name);

// A component that loads the library built in this tree (found as "unrar.dll" in its folder).
std::unique_ptr<TRAR> makeRealTrar(MessageBoxes* boxes = nullptr);

// Every error report of a component, in order.
struct ErrorLog {
    std::vector<std::pair<int32_t, TRAROperation>> reports;
    void attach(TRAR& rar);
    std::vector<int32_t> codes() const;
};

// What a folder holds: relative path -> "dir", "file:<bytes>" or "link:<target>".
std::map<std::string, std::string> snapshotTree(const std::string& root);

// Runs a shell command; returns its exit status.
int runCommand(const std::string& command);

std::u16string u16(const std::string& utf8);

}  // namespace zul::test
