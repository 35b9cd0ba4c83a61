/*
 * Creates a unique folder for one test under TMPDIR (or /tmp) with mkdtemp. On destruction it
 * gives the owner full rights again on the folder and every real folder inside it, so remove_all
 * can delete what a test made read-only. readFile and writeFile move whole files as raw bytes and
 * throw runtime_error when a file cannot be opened.
 */
#include "temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zul::test {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the six X's in place, through
    // the writable buffer from data().
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zul-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed: " + pattern);
    path_ = pattern;
}

TempDir::~TempDir() {
    // Every filesystem call below reports into this code rather than throwing, so destruction
    // never throws, even for a folder already gone.
    std::error_code ignored;
    // Make read-only folders made by a test removable again.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // is_directory follows links, so links are skipped: the permissions of whatever they point
        // at, possibly outside the folder, stay as they are.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << bytes;
}

}  // namespace zul::test
