// Extraction throughput of the component and the RAR library built here.
//
//   zul-rar-bench make <archive> <bytes> [files]  a stored RAR 5 archive: <bytes> spread over
//                                                 [files] files (1 by default)
//   zul-rar-bench extract <archive> <folder>      OpenFile + Extract with the progress event
//                                                 connected; prints bytes, seconds, MB/s
//   zul-rar-bench test <archive>                  OpenFile + Test: every entry read and its
//                                                 checksum compared, nothing written
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "code_page.h"
#include "rar5_writer.h"
#include "rar_archive.h"

namespace {

int makeArchive(const std::string& path, uint64_t size, uint64_t files) {
    zul::Rar5Writer writer;
    // Varied bytes so that nothing on the way can shortcut runs of equal bytes.
    auto generate = [](uint64_t offset, char* data, size_t n) {
        uint64_t x = offset * 0x9E3779B97F4A7C15ull + 1;
        for (size_t i = 0; i < n; ++i) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            data[i] = static_cast<char>(x);
        }
    };
    if (files <= 1) {
        writer.addGeneratedFile("payload.bin", size, generate);
    } else {
        // Unequal sizes, as in a package: file i gets a share growing with i.
        const uint64_t shares = files * (files + 1) / 2;
        uint64_t left = size;
        for (uint64_t i = 1; i <= files; ++i) {
            const uint64_t bytes = i == files ? left : size / shares * i;
            left -= bytes;
            writer.addGeneratedFile(
                "dir" + std::to_string(i % 4) + "/file" + std::to_string(i) + ".bin", bytes,
                generate);
        }
    }
    writer.write(path);
    return 0;
}

int testArchive(const std::string& path) {
    zul::TRAR rar(zul::CodePage::fromEnvironment(), ZUL_UNRAR_DIR, nullptr);
    rar.OnError = [](zul::TRAR&, int32_t code, zul::TRAROperation) {
        if (code != 0) std::fprintf(stderr, "error code %d\n", code);
    };
    auto start = std::chrono::steady_clock::now();
    bool ok = rar.OpenFile(zul::utf8ToUtf16(path)) && rar.Test();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int64_t bytes = rar.ArchiveInformation().UnCompressedSize();
    std::printf("test %s bytes=%lld seconds=%.3f MBps=%.1f\n", ok ? "ok" : "FAILED",
                static_cast<long long>(bytes), seconds, bytes / seconds / 1e6);
    return ok ? 0 : 1;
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
    if (command == "make" && (argc == 4 || argc == 5))
        return makeArchive(argv[2], std::strtoull(argv[3], nullptr, 10),
                           argc == 5 ? std::strtoull(argv[4], nullptr, 10) : 1);
    if (command == "test" && argc == 3) return testArchive(argv[2]);
    if (command == "extract" && argc == 4) return extractArchive(argv[2], argv[3]);
    std::fprintf(stderr,
                 "usage: %s make <archive> <bytes> [files] | extract <archive> <folder> | "
                 "test <archive>\n",
                 argv[0]);
    return 2;
}
