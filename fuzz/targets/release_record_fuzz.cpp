// The release record as it arrives from the update server (after its signature verified, or
// from a vendor's own tools): any text is read or refused with a ReleaseRecordError, and a record
// that reads is written back to a text that reads the same record.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "release_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const zul::ReleaseRecord record = zul::parseReleaseRecord(text);
        if (!zul::isTreePath(record.path)) std::abort();
        if (zul::parseReleaseRecord(zul::writeReleaseRecord(record)) != record) std::abort();
    } catch (const zul::ReleaseRecordError&) {
    }
    return 0;
}
