/*
 * Looks up the RAR library's C entry points in a handle from dlopen and fills a RarDllEntryPoints
 * table. The table is filled either with every required pointer or with none. The removal entry
 * point is looked up only after all the required ones have been found.
 */
#include "unrar_library.h"

#include <dlfcn.h>

namespace {

// Casts the address dlsym returns to the function pointer type of target and stores it, null
// included.
template <typename Function>
bool resolve(void* library, const char* name, Function& target) {
    target = reinterpret_cast<Function>(::dlsym(library, name));
    return target != nullptr;
}

}  // namespace

bool resolveRarDllEntryPoints(void* libraryHandle, RarDllEntryPoints& entries) {
    RarDllEntryPoints found;
    // The && chain stops at the first name that is missing, so no name after it is looked up.
    bool all = resolve(libraryHandle, "RAROpenArchive", found.RAROpenArchive) &&
               resolve(libraryHandle, "RAROpenArchiveEx", found.RAROpenArchiveEx) &&
               resolve(libraryHandle, "RARCloseArchive", found.RARCloseArchive) &&
               resolve(libraryHandle, "RARReadHeader", found.RARReadHeader) &&
               resolve(libraryHandle, "RARReadHeaderEx", found.RARReadHeaderEx) &&
               resolve(libraryHandle, "RARProcessFile", found.RARProcessFile) &&
               resolve(libraryHandle, "RARSetCallback", found.RARSetCallback) &&
               resolve(libraryHandle, "RARSetChangeVolProc", found.RARSetChangeVolProc) &&
               resolve(libraryHandle, "RARSetProcessDataProc", found.RARSetProcessDataProc) &&
               resolve(libraryHandle, "RARSetPassword", found.RARSetPassword) &&
               resolve(libraryHandle, "RARGetDllVersion", found.RARGetDllVersion);
    // Whether this optional lookup succeeds does not change the result. A library without the name
    // simply leaves RARRemoveWithPlacement null.
    if (all) resolve(libraryHandle, "RARRemoveWithPlacement", found.RARRemoveWithPlacement);
    // Assigning a default-constructed table on failure throws away any pointers found before the
    // missing one. The caller never sees a half-filled table.
    entries = all ? found : RarDllEntryPoints();
    return all;
}
