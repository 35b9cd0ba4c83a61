#pragma once
// Every failure the library can meet and the code it returns for it: the one place where
// failures become the library's result codes.
#include "unrar_interface.h"

namespace zul::unrar {

enum class Failure {
    None,
    EndOfArchive,     // no more entries
    OutOfMemory,      // an allocation failed
    DataCheckFailed,  // CRC mismatch, or the data could not be decoded / ended early
    ArchiveDamaged,   // a header is broken, or libarchive disagrees with the headers
    NotAnArchive,     // no RAR signature
    OpenFailed,       // archive or volume cannot be opened, or a missing volume was not supplied
    CreateFailed,     // the entry is unsafe: its path or link leads out, its link target is no file
    WriteFailed,      // not all bytes could be written (disk full, I/O error)
    LocalRefusal,     // the destination refuses a file or folder (no write access, immutable,
                      // no inodes, a folder where the entry is a file): the archive is sound
    Stopped,          // the caller's callback answered -1 during the data
    Unknown,          // an unexpected exception
    CannotDecrypt,    // encrypted data or headers: no deciphering here
};

struct FailureCode {
    Failure failure;
    int code;
};

inline constexpr FailureCode kFailureCodes[] = {
    {Failure::None, ERAR_SUCCESS},
    {Failure::EndOfArchive, ERAR_END_ARCHIVE},
    {Failure::OutOfMemory, ERAR_NO_MEMORY},
    {Failure::DataCheckFailed, ERAR_BAD_DATA},
    {Failure::ArchiveDamaged, ERAR_BAD_ARCHIVE},
    {Failure::NotAnArchive, ERAR_UNKNOWN_FORMAT},
    {Failure::OpenFailed, ERAR_EOPEN},
    {Failure::CreateFailed, ERAR_ECREATE},
    {Failure::WriteFailed, ERAR_EWRITE},
    {Failure::LocalRefusal, ERAR_EWRITE},
    {Failure::Stopped, ERAR_UNKNOWN},
    {Failure::Unknown, ERAR_UNKNOWN},
    {Failure::CannotDecrypt, ERAR_MISSING_PASSWORD},
};

constexpr int codeOf(Failure failure) {
    for (const auto& entry : kFailureCodes)
        if (entry.failure == failure) return entry.code;
    return ERAR_UNKNOWN;
}

}  // namespace zul::unrar
