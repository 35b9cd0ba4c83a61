// The library's C boundary: the eleven exported entry points, and one of its own. Every call
// catches everything and turns it into a result code; no exception crosses this wall.
#include <cstring>
#include <new>

#include "archive_session.h"
#include "code_page.h"
#include "unrar_interface.h"

#define ZUL_EXPORT extern "C" __attribute__((visibility("default")))

using zul::unrar::ArchiveSession;
using zul::unrar::codeOf;
using zul::unrar::Failure;

namespace {

ArchiveSession* sessionOf(void* handle) {
    return static_cast<ArchiveSession*>(handle);
}

// The one exception guard of the C boundary: every entry point runs its body through it.
// An exception becomes a result code; `onFailure` receives the code for entry points whose
// result is no code (the open calls report it in OpenResult, the setters drop it).
template <typename Call, typename OnFailure>
auto guarded(Call call, OnFailure onFailure) noexcept -> decltype(call()) {
    int code;
    try {
        return call();
    } catch (const std::bad_alloc&) {
        code = codeOf(Failure::OutOfMemory);
    } catch (...) {
        code = codeOf(Failure::Unknown);
    }
    try {
        return onFailure(code);
    } catch (...) {
        return decltype(call())();
    }
}

template <typename Call>
int guarded(Call call) noexcept {
    return guarded([&]() -> int { return call(); }, [](int code) { return code; });
}

std::string narrowArchiveName(const char* name, const wchar_t* wideName) {
    if (name && *name) return name;
    if (!wideName) return {};
    return zul::CodePage::fromEnvironment().encode(zul::wideToUtf16(wideName));
}

void* openArchive(const std::string& name, unsigned mode, unsigned& openResult, unsigned* flags) {
    auto session = ArchiveSession::open(name, mode, openResult);
    if (!session) return nullptr;
    if (flags) *flags = session->archiveFlags();
    return session.release();
}

}  // namespace

ZUL_EXPORT void* RAROpenArchiveEx(RARArchiveDataEx* data) {
    if (!data) return nullptr;
    // Archive comments are not read: the comment state says there is none.
    data->CmtSize = 0;
    data->CmtState = 0;
    data->Flags = 0;
    return guarded(
        [&]() -> void* {
            unsigned flags = 0;
            void* handle = openArchive(narrowArchiveName(data->ArcName, data->ArcNameW),
                                       data->OpenMode, data->OpenResult, &flags);
            data->Flags = handle ? flags : 0;
            return handle;
        },
        [&](int code) -> void* {
            data->OpenResult = static_cast<unsigned>(code);
            return nullptr;
        });
}

ZUL_EXPORT void* RAROpenArchive(RARArchiveData* data) {
    if (!data) return nullptr;
    data->CmtSize = 0;
    data->CmtState = 0;
    return guarded(
        [&]() -> void* {
            return openArchive(data->ArcName ? data->ArcName : "", data->OpenMode, data->OpenResult,
                               nullptr);
        },
        [&](int code) -> void* {
            data->OpenResult = static_cast<unsigned>(code);
            return nullptr;
        });
}

ZUL_EXPORT int RARCloseArchive(void* handle) {
    return guarded([&] {
        delete sessionOf(handle);
        return ERAR_SUCCESS;
    });
}

ZUL_EXPORT int RARReadHeaderEx(void* handle, RARHeaderDataEx* header) {
    if (!handle || !header) return ERAR_UNKNOWN;
    return guarded([&] { return sessionOf(handle)->readHeader(*header); });
}

ZUL_EXPORT int RARReadHeader(void* handle, RARHeaderData* header) {
    if (!handle || !header) return ERAR_UNKNOWN;
    return guarded([&] {
        auto full = std::make_unique<RARHeaderDataEx>();
        int code = sessionOf(handle)->readHeader(*full);
        if (code != ERAR_SUCCESS) return code;
        std::strncpy(header->ArcName, full->ArcName, sizeof header->ArcName - 1);
        header->ArcName[sizeof header->ArcName - 1] = '\0';
        std::strncpy(header->FileName, full->FileName, sizeof header->FileName - 1);
        header->FileName[sizeof header->FileName - 1] = '\0';
        header->Flags = full->Flags;
        header->PackSize = full->PackSize;
        header->UnpSize = full->UnpSize;
        header->HostOS = full->HostOS;
        header->FileCRC = full->FileCRC;
        header->FileTime = full->FileTime;
        header->UnpVer = full->UnpVer;
        header->Method = full->Method;
        header->FileAttr = full->FileAttr;
        header->CmtSize = 0;
        header->CmtState = 0;
        return code;
    });
}

ZUL_EXPORT int RARProcessFile(void* handle, int operation, char* destPath, char* destName) {
    if (!handle) return ERAR_UNKNOWN;
    return guarded([&] { return sessionOf(handle)->processFile(operation, destPath, destName); });
}

// Not one of the eleven: the installed files that a package no longer ships go with its placement
// (see ArchiveSession::removeWithPlacement). Called after the archive is opened for extraction,
// before its end is read.
ZUL_EXPORT int RARRemoveWithPlacement(void* handle, char* destPath, char* fileName) {
    if (!handle) return ERAR_UNKNOWN;
    return guarded([&] { return sessionOf(handle)->removeWithPlacement(destPath, fileName); });
}

ZUL_EXPORT void RARSetCallback(void* handle, UNRARCALLBACK callback, intptr_t userData) {
    guarded(
        [&] {
            if (handle) sessionOf(handle)->setCallback(callback, userData);
        },
        [](int) {});
}

ZUL_EXPORT void RARSetChangeVolProc(void* handle, CHANGEVOLPROC proc) {
    guarded(
        [&] {
            if (handle) sessionOf(handle)->setChangeVolProc(proc);
        },
        [](int) {});
}

ZUL_EXPORT void RARSetProcessDataProc(void* handle, PROCESSDATAPROC proc) {
    guarded(
        [&] {
            if (handle) sessionOf(handle)->setProcessDataProc(proc);
        },
        [](int) {});
}

ZUL_EXPORT void RARSetPassword(void* handle, char* password) {
    guarded(
        [&] {
            if (handle) sessionOf(handle)->setPassword(password);
        },
        [](int) {});
}

ZUL_EXPORT int RARGetDllVersion() {
    return guarded([] { return RAR_DLL_VERSION; });
}
