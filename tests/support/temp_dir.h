#pragma once
// A fresh folder below $TMPDIR (or /tmp) for one test, removed with everything in it when the
// test ends. Tests write only inside such folders.
#include <filesystem>
#include <string>

namespace zul::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // path() / name, as a string with a trailing "/" when it names a folder to be.
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::string dir() const { return path_.string() + "/"; }

private:
    std::filesystem::path path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

}  // namespace zul::test
