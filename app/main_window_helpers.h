#pragma once
// Small helpers the window's source files share.
#include <QString>
#include <cstdint>
#include <string>

#include "unrar_interface.h"

namespace zul {

inline std::u16string u16(const QString& text) {
    return text.toStdU16String();
}
inline QString qs(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

// The archive component's error codes that say the archive's own bytes are bad (damaged data,
// a damaged archive), as opposed to a problem of the machine it is unpacked on.
inline bool archiveDataDamaged(int32_t errorCode) {
    return errorCode == ERAR_BAD_DATA || errorCode == ERAR_BAD_ARCHIVE;
}

}  // namespace zul
