// Extraction throughput of the component and the RAR library built here.
//
//   zul-rar-bench make <archive> <bytes>        a stored RAR 5 archive with one file of <bytes>
//   zul-rar-bench extract <archive> <folder>    OpenFile + Extract with the progress event
//                                               connected; prints bytes, seconds, MB/s
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ZULRAR.h"
#include "code_page.h"
#include "rar5_writer.h"

namespace {

int makeArchive(const std::string& path, uint64_t size) {
    zul::test::Rar5Writer writer;
    writer.addGeneratedFile("payload.bin", size, [](uint64_t offset, char* data, size_t n) {
        // Varied bytes so that nothing on the way can shortcut runs of equal bytes.
        uint64_t x = offset * 0x9E3779B97F4A7C15ull + 1;
        for (size_t i = 0; i < n; ++i) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            data[i] = static_cast<char>(x);
        }
    });
    writer.write(path);
    return 0;
}

int extractArchive(const std::string& path, const std::string& folder) {
    zul::TRAR rar(zul::CodePage::fromEnvironment(), ZUL_UNRAR_DIR, nullptr);
    uint64_t reports = 0;
    uint32_t lastDone = 0;
    rar.OnError = [](zul::TRAR&, int32_t code, zul::TRAROperation) {
        if (code != 0) std::fprintf(stderr, "error code %d\n", code);
    };
    rar.OnProgress = [&](zul::TRAR&, const std::u16string&, uint32_t, uint32_t done, uint32_t,
                         uint32_t) {
        ++reports;
        lastDone = done;
    };
    auto start = std::chrono::steady_clock::now();
    bool ok = rar.OpenFile(zul::utf8ToUtf16(path)) && rar.Extract(folder, true);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int64_t bytes = rar.ArchiveInformation().UnCompressedSize();
    std::printf("ours %s bytes=%lld seconds=%.3f MBps=%.1f progress_reports=%llu last=%u\n",
                ok ? "ok" : "FAILED", static_cast<long long>(bytes), seconds, bytes / seconds / 1e6,
                static_cast<unsigned long long>(reports), lastDone);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "make" && argc == 4)
        return makeArchive(argv[2], std::strtoull(argv[3], nullptr, 10));
    if (command == "extract" && argc == 4) return extractArchive(argv[2], argv[3]);
    std::fprintf(stderr, "usage: %s make <archive> <bytes> | extract <archive> <folder>\n",
                 argv[0]);
    return 2;
}
