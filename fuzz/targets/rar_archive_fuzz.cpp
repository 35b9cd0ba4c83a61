// The RAR library through its exported entry points: the input is opened as an archive, listed,
// tested and extracted into a scratch folder that is removed again. Built twice, with RAR 4 and
// with RAR 5 seeds; both formats are read by the same code.
#include <cstdint>
#include <string>

#include "fuzz_scratch.h"
#include "unrar_interface.h"

// The library's exports, linked in directly (the updater loads them by name instead).
extern "C" {
void* RAROpenArchive(RARArchiveData*);
void* RAROpenArchiveEx(RARArchiveDataEx*);
int RARCloseArchive(void*);
int RARReadHeader(void*, RARHeaderData*);
int RARReadHeaderEx(void*, RARHeaderDataEx*);
int RARProcessFile(void*, int, char*, char*);
void RARSetCallback(void*, UNRARCALLBACK, intptr_t);
void RARSetPassword(void*, char*);
}

namespace {

// Unpacked bytes per input before the callback stops the run: small inputs may unpack to a lot.
constexpr intptr_t kDataLimit = 32 << 20;

int answer(unsigned message, intptr_t userData, intptr_t, intptr_t size) {
    auto* unpacked = reinterpret_cast<intptr_t*>(userData);
    if (message != UCM_PROCESSDATA) return -1;  // no further volume, no password
    *unpacked += size;
    return *unpacked > kDataLimit ? -1 : 0;
}

void run(const std::string& archive, unsigned mode, int operation, const std::string& out) {
    RARArchiveDataEx data{};
    data.ArcName = const_cast<char*>(archive.c_str());
    data.OpenMode = mode;
    void* handle = RAROpenArchiveEx(&data);
    if (!handle) return;
    intptr_t unpacked = 0;
    RARSetCallback(handle, answer, reinterpret_cast<intptr_t>(&unpacked));
    RARSetPassword(handle, const_cast<char*>(""));
    static RARHeaderDataEx header;
    while (RARReadHeaderEx(handle, &header) == ERAR_SUCCESS) {
        if (RARProcessFile(handle, operation, const_cast<char*>(out.c_str()), nullptr) != 0 &&
            operation != RAR_SKIP)
            break;
    }
    RARCloseArchive(handle);
}

void listShortHeaders(const std::string& archive) {
    RARArchiveData data{};
    data.ArcName = const_cast<char*>(archive.c_str());
    data.OpenMode = RAR_OM_LIST_INCSPLIT;
    void* handle = RAROpenArchive(&data);
    if (!handle) return;
    RARHeaderData header{};
    while (RARReadHeader(handle, &header) == ERAR_SUCCESS)
        RARProcessFile(handle, RAR_SKIP, nullptr, nullptr);
    RARCloseArchive(handle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string archive = zul::fuzz::writeScratchFile("input.rar", data, size);
    const std::string out = zul::fuzz::scratchFolder() + "out";
    run(archive, RAR_OM_LIST, RAR_SKIP, out);
    listShortHeaders(archive);
    run(archive, RAR_OM_EXTRACT, RAR_TEST, out);
    run(archive, RAR_OM_EXTRACT, RAR_EXTRACT, out);
    zul::fuzz::removeTree(out);
    return 0;
}
