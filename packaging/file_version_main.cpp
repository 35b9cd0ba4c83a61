// zul-file-version FILE...: prints the file version of each file as the updater reads it
// (GetFileVersionStr), one line each: the version, a tab and the file; an empty version for a
// file without one. Exit code 1 when a file has none.
#include <cstdio>
#include <string>

#include "file_version.h"

int main(int argc, char** argv) {
    int status = argc > 1 ? 0 : 2;
    for (int i = 1; i < argc; ++i) {
        const std::string version = zul::GetFileVersionStr(argv[i]);
        std::printf("%s\t%s\n", version.c_str(), argv[i]);
        if (version.empty()) status = 1;
    }
    if (argc < 2) std::fputs("usage: zul-file-version FILE...\n", stderr);
    return status;
}
