// zul-unpack ARCHIVE FOLDER [DROPPED...]: unpacks a package into a folder with the archive
// component on the library built here, as the updater does, the DROPPED files (below FOLDER)
// going with the placement; exit code 0 when the whole package was placed, else 1. Each error
// code reported is printed on its own line. For tests that kill an unpacking.
#include <cstdio>
#include <string>
#include <vector>

#include "archive_test_support.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: zul-unpack ARCHIVE FOLDER [DROPPED...]\n");
        return 2;
    }
    auto rar = zul::test::makeRealTrar();
    std::vector<std::u16string> dropped;
    for (int i = 3; i < argc; ++i) dropped.push_back(zul::test::u16(argv[i]));
    rar->SetFilesToRemove(std::move(dropped));
    rar->OnError = [](zul::TRAR&, int32_t code, zul::TRAROperation) {
        if (code != 0) std::printf("%d\n", code);
    };
    const bool placed = rar->OpenFile(zul::test::u16(argv[1])) && rar->Extract(argv[2], true);
    return placed ? 0 : 1;
}
