// A stand-in RAR library that misbehaves on purpose, so the component's failure paths are
// tested across a real library boundary. Chosen through the environment:
//   ZUL_FAKE_UNRAR_VERSION   interface version reported (default 8)
//   ZUL_FAKE_UNRAR_ENTRIES   number of entries "entry1.txt", ... of 10 bytes (default 2)
//   ZUL_FAKE_UNRAR_FAIL      "<entry point>:<call number>:<code>": that call returns the code
//                            (RAROpenArchiveEx: returns no handle, the code in OpenResult,
//                            or none for a code below 0;
//                            RAROpenArchiveExComment: the code as comment state)
//   ZUL_FAKE_UNRAR_LOG       file that receives one line per RARProcessFile call
//   ZUL_FAKE_UNRAR_CLOSE_LOG file that receives one line per RARCloseArchive call
// Built a second time without RARSetPassword, as a library that lacks an entry point.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "unrar_interface.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct FakeArchive {
    int nextEntry = 0;
};

int readHeaderCalls = 0, processCalls = 0, closeCalls = 0, openCalls = 0;

int envInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

// Call counters start again whenever the chosen failure changes: the library may stay
// mapped between tests.
void restartCountersOnNewChoice() {
    static std::string lastChoice;
    const char* failure = std::getenv("ZUL_FAKE_UNRAR_FAIL");
    std::string choice = failure ? failure : "";
    if (choice == lastChoice) return;
    lastChoice = choice;
    readHeaderCalls = processCalls = closeCalls = openCalls = 0;
}

// The code chosen for call number `call` of `entry`, or 0.
int chosenFailure(const char* entry, int call) {
    const char* failure = std::getenv("ZUL_FAKE_UNRAR_FAIL");
    if (!failure) return 0;
    std::string text = failure;
    size_t first = text.find(':'), second = text.rfind(':');
    if (first == std::string::npos || second == first) return 0;
    if (text.substr(0, first) != entry) return 0;
    if (std::atoi(text.substr(first + 1, second - first - 1).c_str()) != call) return 0;
    return std::atoi(text.substr(second + 1).c_str());
}

void logLine(const std::string& line, const char* logVariable = "ZUL_FAKE_UNRAR_LOG") {
    const char* path = std::getenv(logVariable);
    if (!path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

}  // namespace

FAKE_EXPORT void* RAROpenArchive(RARArchiveData*) {
    return nullptr;
}

FAKE_EXPORT void* RAROpenArchiveEx(RARArchiveDataEx* data) {
    restartCountersOnNewChoice();
    ++openCalls;
    readHeaderCalls = processCalls = 0;
    if (int code = chosenFailure("RAROpenArchiveEx", openCalls)) {
        data->OpenResult = code < 0 ? 0 : code;  // below 0: no handle and no reason
        return nullptr;
    }
    data->OpenResult = 0;
    data->Flags = 0;
    data->CmtState = chosenFailure("RAROpenArchiveExComment", openCalls);
    return new FakeArchive;
}

FAKE_EXPORT int RARCloseArchive(void* handle) {
    delete static_cast<FakeArchive*>(handle);
    logLine("close", "ZUL_FAKE_UNRAR_CLOSE_LOG");
    return chosenFailure("RARCloseArchive", ++closeCalls);
}

FAKE_EXPORT int RARReadHeader(void*, RARHeaderData*) {
    return ERAR_UNKNOWN;
}

FAKE_EXPORT int RARReadHeaderEx(void* handle, RARHeaderDataEx* header) {
    if (int code = chosenFailure("RARReadHeaderEx", ++readHeaderCalls)) return code;
    auto* archive = static_cast<FakeArchive*>(handle);
    if (archive->nextEntry >= envInt("ZUL_FAKE_UNRAR_ENTRIES", 2)) return ERAR_END_ARCHIVE;
    std::memset(header, 0, sizeof *header);
    std::string name = "entry" + std::to_string(++archive->nextEntry) + ".txt";
    std::strcpy(header->FileName, name.c_str());
    for (size_t i = 0; i < name.size(); ++i) header->FileNameW[i] = name[i];
    header->PackSize = header->UnpSize = 10;
    header->HostOS = RAR_HOST_UNIX;
    header->UnpVer = 29;
    header->Method = 0x30;
    header->FileAttr = 0100644;
    return ERAR_SUCCESS;
}

FAKE_EXPORT int RARProcessFile(void*, int operation, char* destPath, char* destName) {
    logLine("process " + std::to_string(operation) + " " + (destPath ? destPath : "-") + " " +
            (destName ? destName : "-"));
    return chosenFailure("RARProcessFile", ++processCalls);
}

FAKE_EXPORT void RARSetCallback(void*, UNRARCALLBACK, intptr_t) {}
FAKE_EXPORT void RARSetChangeVolProc(void*, CHANGEVOLPROC) {}
FAKE_EXPORT void RARSetProcessDataProc(void*, PROCESSDATAPROC) {}
#ifndef ZUL_FAKE_WITHOUT_SET_PASSWORD
FAKE_EXPORT void RARSetPassword(void*, char*) {}
#endif
FAKE_EXPORT int RARGetDllVersion() {
    return envInt("ZUL_FAKE_UNRAR_VERSION", 8);
}
