// zul-unpack ARCHIVE FOLDER: unpacks a package into a folder with the archive component on the
// library built here, as the updater does; exit code 0 when the whole package was placed, else 1.
// Each error code reported is printed on its own line. For tests that kill an unpacking.
#include <cstdio>

#include "archive_test_support.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zul-unpack ARCHIVE FOLDER\n");
        return 2;
    }
    auto rar = zul::test::makeRealTrar();
    rar->OnError = [](zul::TRAR&, int32_t code, zul::TRAROperation) {
        if (code != 0) std::printf("%d\n", code);
    };
    const bool placed = rar->OpenFile(zul::test::u16(argv[1])) && rar->Extract(argv[2], true);
    return placed ? 0 : 1;
}
