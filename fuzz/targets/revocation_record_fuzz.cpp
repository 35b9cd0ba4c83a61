// The revocation record as it arrives from the update server: any text is read or refused with
// a RevocationRecordError, and a record that reads names a package of a version, another version
// as replacement, and writes back to a text that reads the same record.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "release_version.h"
#include "revocation_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const zul::RevocationRecord record = zul::parseRevocationRecord(text);
        if (!zul::parseReleaseVersion(record.version()) || record.version() == record.replacement)
            std::abort();
        if (zul::parseRevocationRecord(zul::writeRevocationRecord(record)) != record) std::abort();
    } catch (const zul::RevocationRecordError&) {
    }
    return 0;
}
