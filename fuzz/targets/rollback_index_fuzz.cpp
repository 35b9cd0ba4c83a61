// The rollback set's index as a start-up finds it on the disk (cut short by a kill, damaged):
// any text is read or refused with a RollbackIndexError, and an index that reads holds only
// paths below the installation and writes back to a text that reads the same index.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rollback_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const zul::RollbackIndex index = zul::parseRollbackIndex(text);
        for (const zul::RollbackEntry& entry : index.entries)
            if (!zul::isRollbackPath(entry.path)) std::abort();
        if (zul::parseRollbackIndex(zul::writeRollbackIndex(index)) != index) std::abort();
    } catch (const zul::RollbackIndexError&) {
    }
    return 0;
}
