// The package manifest as it arrives from the update server: any text is read or refused with a
// ManifestError, and a manifest that reads is written back to a text that reads the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "package_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const zul::PackageManifest manifest = zul::parseManifest(text);
        const std::string written = zul::manifestText(manifest);
        if (zul::manifestText(zul::parseManifest(written)) != written) std::abort();
    } catch (const zul::ManifestError&) {
    }
    return 0;
}
