// The download state file reader: a state file either reads as a consistent plan or is refused
// with DownloadStateError; nothing else may escape.
#include <cstdint>
#include <string>

#include "code_page.h"
#include "download_state_file.h"
#include "fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = zul::fuzz::writeScratchFile("state.down", data, size);
    zul::DownloadStateFile file(path, zul::CodePage("UTF-8"));
    try {
        zul::DownloadState state = file.read();
        int64_t covered = 0;
        for (const auto& part : state.Parts) covered += part.remaining();
        (void)covered;
    } catch (const zul::DownloadStateError&) {
    }
    return 0;
}
