#pragma once
// The RAR library as the component loads it at run time: its eleven entry points, looked up by
// name in the loaded library.
#include "unrar_interface.h"

// The eleven entry points resolved by name from a loaded library, in the order they are
// looked up.
struct RarDllEntryPoints {
    RAROpenArchiveFunc RAROpenArchive = nullptr;
    RAROpenArchiveExFunc RAROpenArchiveEx = nullptr;
    RARCloseArchiveFunc RARCloseArchive = nullptr;
    RARReadHeaderFunc RARReadHeader = nullptr;
    RARReadHeaderExFunc RARReadHeaderEx = nullptr;
    RARProcessFileFunc RARProcessFile = nullptr;
    RARSetCallbackFunc RARSetCallback = nullptr;
    RARSetChangeVolProcFunc RARSetChangeVolProc = nullptr;
    RARSetProcessDataProcFunc RARSetProcessDataProc = nullptr;
    RARSetPasswordFunc RARSetPassword = nullptr;
    RARGetDllVersionFunc RARGetDllVersion = nullptr;
    // The library's own addition; null for a library without it.
    RARRemoveWithPlacementFunc RARRemoveWithPlacement = nullptr;
};

// Looks the eleven entry points up in a handle from dlopen (and the addition, where the library
// has it). True when all eleven were found; on false every pointer is left null.
bool resolveRarDllEntryPoints(void* libraryHandle, RarDllEntryPoints& entries);
