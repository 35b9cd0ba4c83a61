// The rollout record as it arrives from the update server (unsigned for an installation without
// a public key): any text is read or refused with a RolloutRecordError, and a record that reads
// has a share from 0 to 100 and is written back to a text that reads the same record.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "release_record.h"
#include "rollout_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const zul::RolloutRecord record = zul::parseRolloutRecord(text);
        if (!zul::isTreePath(record.path) || record.percent < 0 || record.percent > 100 ||
            record.serial == 0)
            std::abort();
        if (zul::parseRolloutRecord(zul::writeRolloutRecord(record)) != record) std::abort();
    } catch (const zul::RolloutRecordError&) {
    }
    return 0;
}
