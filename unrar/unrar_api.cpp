// The library's C boundary: the eleven exported entry points. Every call catches everything
// and turns it into a result code; no exception crosses this wall.
#include <cstring>
#include <new>

#include "RAR_DLL.h"
#include "archive_session.h"
#include "code_page.h"

#define ZUL_EXPORT extern "C" __attribute__((visibility("default")))

using zul::unrar::ArchiveSession;
using zul::unrar::codeOf;
using zul::unrar::Failure;

namespace {

ArchiveSession* sessionOf(void* handle) {
    return static_cast<ArchiveSession*>(handle);
}

template <typename Call>
int guarded(Call call) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return codeOf(Failure::OutOfMemory);
    } catch (...) {
        return codeOf(Failure::Unknown);
    }
}

std::string narrowArchiveName(const char* name, const wchar_t* wideName) {
    if (name && *name) return name;
    if (!wideName) return {};
    std::u16string wide;
    for (const wchar_t* p = wideName; *p; ++p) {
        char32_t c = static_cast<char32_t>(*p);
        if (c >= 0x10000) {
            wide.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            wide.push_back(static_cast<char16_t>(c));
        }
    }
    return zul::CodePage::fromEnvironment().encode(wide);
}

void* openArchive(const std::string& name, unsigned mode, unsigned& openResult, unsigned* flags) {
    try {
        auto session = ArchiveSession::open(name, mode, openResult);
        if (!session) return nullptr;
        if (flags) *flags = session->archiveFlags();
        return session.release();
    } catch (const std::bad_alloc&) {
        openResult = codeOf(Failure::OutOfMemory);
    } catch (...) {
        openResult = codeOf(Failure::Unknown);
    }
    return nullptr;
}

}  // namespace

ZUL_EXPORT void* RAROpenArchiveEx(RARArchiveDataEx* data) {
    if (!data) return nullptr;
    unsigned flags = 0;
    void* handle = openArchive(narrowArchiveName(data->ArcName, data->ArcNameW), data->OpenMode,
                               data->OpenResult, &flags);
    // Archive comments are not read: the comment state says there is none.
    data->CmtSize = 0;
    data->CmtState = 0;
    data->Flags = handle ? flags : 0;
    return handle;
}

ZUL_EXPORT void* RAROpenArchive(RARArchiveData* data) {
    if (!data) return nullptr;
    void* handle =
        openArchive(data->ArcName ? data->ArcName : "", data->OpenMode, data->OpenResult, nullptr);
    data->CmtSize = 0;
    data->CmtState = 0;
    return handle;
}

ZUL_EXPORT int RARCloseArchive(void* handle) {
    delete sessionOf(handle);
    return ERAR_SUCCESS;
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

ZUL_EXPORT void RARSetCallback(void* handle, UNRARCALLBACK callback, intptr_t userData) {
    if (handle) sessionOf(handle)->setCallback(callback, userData);
}

ZUL_EXPORT void RARSetChangeVolProc(void* handle, CHANGEVOLPROC proc) {
    if (handle) sessionOf(handle)->setChangeVolProc(proc);
}

ZUL_EXPORT void RARSetProcessDataProc(void* handle, PROCESSDATAPROC proc) {
    if (handle) sessionOf(handle)->setProcessDataProc(proc);
}

ZUL_EXPORT void RARSetPassword(void* handle, char* password) {
    if (handle) sessionOf(handle)->setPassword(password);
}

ZUL_EXPORT int RARGetDllVersion() {
    return RAR_DLL_VERSION;
}
