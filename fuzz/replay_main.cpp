// Replays inputs through one fuzz entry point without libFuzzer, so any compiler's build runs
// the seed corpus and every past crash input as a regression test. Arguments: files or folders
// (every regular file in a folder, in name order). A crash ends the process as it would under
// the fuzzer; a missing argument is an error, an empty folder is not.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool collect(const std::string& path, std::vector<std::string>& files) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    if (S_ISREG(st.st_mode)) {
        files.push_back(path);
        return true;
    }
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return false;
    std::vector<std::string> found;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;  // ".keep" and the like
        std::string child = path + "/" + entry->d_name;
        if (::stat(child.c_str(), &st) == 0 && S_ISREG(st.st_mode)) found.push_back(child);
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (!collect(argv[i], files)) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 2;
        }
    }
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("%zu inputs replayed\n", files.size());
    return 0;
}
