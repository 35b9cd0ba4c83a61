#pragma once
// Declarations shared by the RAR library (UnRAR.dll) and the component that loads it: the
// records exchanged across the C boundary, the codes, the callback messages and the eleven
// entry points. The records use the natural Linux layout (64-bit pointers, 32-bit wchar_t).
//
// Conventions of this library for the file-header flag word (Flags):
//   0x01 continued from the previous volume, 0x02 continued in the next volume,
//   0x04 encrypted data, 0x08 entry comment, 0x10 solid (needs the previous entries),
//   bits 5 to 7 (mask 0xE0) the dictionary size n (64 KiB << n, n = 0..6);
//   n = 7 (all three bits set) marks a directory.
// A directory is therefore an entry whose Flags & 0xE0 == 0xE0, or whose FileAttr is exactly
// 0x10 (the Windows directory attribute alone); the component tests exactly that.
#include <cstdint>
#include <cwchar>

#ifdef __cplusplus
extern "C" {
#endif

// Result codes of the entry points.
enum {
    ERAR_SUCCESS = 0,
    ERAR_END_ARCHIVE = 10,
    ERAR_NO_MEMORY = 11,
    ERAR_BAD_DATA = 12,
    ERAR_BAD_ARCHIVE = 13,
    ERAR_UNKNOWN_FORMAT = 14,
    ERAR_EOPEN = 15,
    ERAR_ECREATE = 16,
    ERAR_ECLOSE = 17,
    ERAR_EREAD = 18,
    ERAR_EWRITE = 19,
    ERAR_SMALL_BUF = 20,
    ERAR_UNKNOWN = 21,
    ERAR_MISSING_PASSWORD = 22,
};

// Not a code of the library: the component reports it when no library could be loaded, or
// when the library gave no handle for an archive.
enum { ERAR_NO_LIBRARY = 99 };

// Open modes.
enum { RAR_OM_LIST = 0, RAR_OM_EXTRACT = 1, RAR_OM_LIST_INCSPLIT = 2 };

// Operations of RARProcessFile.
enum { RAR_SKIP = 0, RAR_TEST = 1, RAR_EXTRACT = 2 };

// Callback messages and the second parameter of the volume message.
enum { UCM_CHANGEVOLUME = 0, UCM_PROCESSDATA = 1, UCM_NEEDPASSWORD = 2 };
enum { RAR_VOL_ASK = 0, RAR_VOL_NOTIFY = 1 };

// Size in bytes of the volume-name buffer handed with UCM_CHANGEVOLUME (terminating zero
// included); a new name written there must fit.
enum { RAR_VOLUME_NAME_BUFFER = 1024 };

// Comment states of the open-archive record; any other state is one of the result codes.
enum { RAR_COMMENT_ABSENT = 0, RAR_COMMENT_READ = 1 };

// Archive flags of the open-archive record.
enum {
    ROADF_VOLUME = 0x0001,
    ROADF_COMMENT = 0x0002,
    ROADF_LOCK = 0x0004,
    ROADF_SOLID = 0x0008,
    ROADF_NEWNUMBERING = 0x0010,
    ROADF_SIGNED = 0x0020,
    ROADF_RECOVERY = 0x0040,
    ROADF_ENCHEADERS = 0x0080,
    ROADF_FIRSTVOLUME = 0x0100,
};

// File-header flags (see the conventions above).
enum {
    RHDF_SPLITBEFORE = 0x01,
    RHDF_SPLITAFTER = 0x02,
    RHDF_ENCRYPTED = 0x04,
    RHDF_COMMENT = 0x08,
    RHDF_SOLID = 0x10,
    RHDF_DICTMASK = 0xE0,
    RHDF_DICTSHIFT = 5,
    RHDF_DIRECTORY = 0xE0,
};

// The Windows directory attribute, which marks a directory when it stands alone in FileAttr.
enum { RAR_FILEATTR_DIRECTORY = 0x10 };

enum { RAR_HOST_MSDOS = 0, RAR_HOST_OS2 = 1, RAR_HOST_WIN32 = 2, RAR_HOST_UNIX = 3 };

struct RARArchiveData {
    char* ArcName;
    unsigned int OpenMode;
    unsigned int OpenResult;
    char* CmtBuf;
    unsigned int CmtBufSize;
    unsigned int CmtSize;
    unsigned int CmtState;
};

struct RARArchiveDataEx {
    char* ArcName;
    wchar_t* ArcNameW;
    unsigned int OpenMode;
    unsigned int OpenResult;
    char* CmtBuf;
    unsigned int CmtBufSize;
    unsigned int CmtSize;
    unsigned int CmtState;
    unsigned int Flags;
    unsigned int Reserved[32];
};

struct RARHeaderData {
    char ArcName[260];
    char FileName[260];
    unsigned int Flags;
    unsigned int PackSize;
    unsigned int UnpSize;
    unsigned int HostOS;
    unsigned int FileCRC;
    unsigned int FileTime;
    unsigned int UnpVer;
    unsigned int Method;
    unsigned int FileAttr;
    char* CmtBuf;
    unsigned int CmtBufSize;
    unsigned int CmtSize;
    unsigned int CmtState;
};

struct RARHeaderDataEx {
    char ArcName[1024];
    wchar_t ArcNameW[1024];
    char FileName[1024];
    wchar_t FileNameW[1024];
    unsigned int Flags;
    unsigned int PackSize;
    unsigned int PackSizeHigh;
    unsigned int UnpSize;
    unsigned int UnpSizeHigh;
    unsigned int HostOS;
    unsigned int FileCRC;
    unsigned int FileTime;
    unsigned int UnpVer;
    unsigned int Method;
    unsigned int FileAttr;
    char* CmtBuf;
    unsigned int CmtBufSize;
    unsigned int CmtSize;
    unsigned int CmtState;
    unsigned int Reserved[1024];
};

// The callback: message, user data, two message parameters. 0 goes on, -1 stops.
typedef int (*UNRARCALLBACK)(unsigned int msg, intptr_t UserData, intptr_t P1, intptr_t P2);
// Older single-purpose callbacks; a negative answer stops.
typedef int (*CHANGEVOLPROC)(char* ArcName, int Mode);
typedef int (*PROCESSDATAPROC)(unsigned char* Addr, int Size);

// The interface version this library reports through RARGetDllVersion.
enum { RAR_DLL_VERSION = 8 };

typedef void* (*RAROpenArchiveFunc)(RARArchiveData* ArchiveData);
typedef void* (*RAROpenArchiveExFunc)(RARArchiveDataEx* ArchiveData);
typedef int (*RARCloseArchiveFunc)(void* hArcData);
typedef int (*RARReadHeaderFunc)(void* hArcData, RARHeaderData* HeaderData);
typedef int (*RARReadHeaderExFunc)(void* hArcData, RARHeaderDataEx* HeaderData);
typedef int (*RARProcessFileFunc)(void* hArcData, int Operation, char* DestPath, char* DestName);
typedef void (*RARSetCallbackFunc)(void* hArcData, UNRARCALLBACK Callback, intptr_t UserData);
typedef void (*RARSetChangeVolProcFunc)(void* hArcData, CHANGEVOLPROC ChangeVolProc);
typedef void (*RARSetProcessDataProcFunc)(void* hArcData, PROCESSDATAPROC ProcessDataProc);
typedef void (*RARSetPasswordFunc)(void* hArcData, char* Password);
typedef int (*RARGetDllVersionFunc)();
// Not one of the eleven: see RARRemoveWithPlacement below.
typedef int (*RARRemoveWithPlacementFunc)(void* hArcData, char* DestPath, char* FileName);

// The entry points themselves, for code that links the library directly.
void* RAROpenArchive(RARArchiveData* ArchiveData);
void* RAROpenArchiveEx(RARArchiveDataEx* ArchiveData);
int RARCloseArchive(void* hArcData);
int RARReadHeader(void* hArcData, RARHeaderData* HeaderData);
int RARReadHeaderEx(void* hArcData, RARHeaderDataEx* HeaderData);
int RARProcessFile(void* hArcData, int Operation, char* DestPath, char* DestName);
void RARSetCallback(void* hArcData, UNRARCALLBACK Callback, intptr_t UserData);
void RARSetChangeVolProc(void* hArcData, CHANGEVOLPROC ChangeVolProc);
void RARSetProcessDataProc(void* hArcData, PROCESSDATAPROC ProcessDataProc);
void RARSetPassword(void* hArcData, char* Password);
int RARGetDllVersion();
// This library's own addition: after an archive is opened for extraction and before its end is
// read, names an installed file (below DestPath, "/" between folders, in the code page of the
// other names) that the package no longer ships. It is removed when the extracted files are put
// into place, together with them, and stays when the placement is undone; nothing happens to a
// file the archive brings itself or that is not a regular file. ERAR_ECREATE for a name that
// leaves DestPath.
int RARRemoveWithPlacement(void* hArcData, char* DestPath, char* FileName);

#ifdef __cplusplus
}  // extern "C"
#endif
