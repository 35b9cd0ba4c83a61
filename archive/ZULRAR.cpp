/*
 * Wraps the unrar library loaded at run time. OpenFile lists the archive once to fill
 * fArchiveInformation, and Extract and Test open it again and walk the entries header by header.
 * Each pass opens a handle, registers UnRarCallback with MySelf, reads each header and processes
 * its entry, then closes the handle, also when an exception passes. The callback forwards
 * progress, volume and password requests to the On handlers. fAbort, which fatal codes, a cancel
 * or a handler's exception set, makes the callback answer -1 and ends the pass.
 */
#include "ZULRAR.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <stdexcept>

#include "executable_type.h"
#include "library_loader.h"

namespace zul {
namespace {

// The comment buffer is allocated on the first open and reused; the comment is read back with
// strnlen bounded by this size.
constexpr unsigned kCommentBufferSize = 65536;
constexpr int kNameLimit = 1024;
// Reported when the library cannot be loaded or the archive cannot be opened; isFatalCode includes
// it, so the report also sets fAbort.
constexpr int32_t kNoLibrary = 99;
const char16_t kVersionWarning[] =
    u"please download the newest \"unrar.dll\" file. See http://www.rarlab.com";

// Codes after which the component stops the running operation.
bool isFatalCode(int32_t code) {
    // Any other code, 0 included, reaches OnError without setting fAbort.
    switch (code) {
        case 11:
        case 12:
        case 14:
        case 15:
        case 16:
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
        case 99:
            return true;
        default:
            return false;
    }
}

bool fileExists(const std::string& path) {
    struct stat st {};
    // A folder counts as absent, so List, Extract and Test throw for a path that names a folder.
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// What OnReplace is told of the file an entry replaces, from one look at it; nothing when no
// file (or only a folder) stands there.
std::optional<TRARReplaceData> replacedFileData(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
    TRARReplaceData data{path, static_cast<int64_t>(st.st_size), {}};
    struct tm local {};
    // When localtime_r fails, Time keeps its default and the size is still reported.
    if (localtime_r(&st.st_mtime, &local)) {
        using namespace std::chrono;
        auto day = local_days(year(local.tm_year + 1900) / (local.tm_mon + 1) / local.tm_mday);
        data.Time = day + hours(local.tm_hour) + minutes(local.tm_min) + seconds(local.tm_sec);
    }
    return data;
}

std::u16string hostOSText(unsigned hostOS) {
    static const char16_t* const kNames[] = {u"DOS", u"IBM OS/2", u"Windows", u"Unix"};
    // Indices 0 to 3 are named, so 3 gives "Unix"; any larger value gives "unknown".
    return hostOS < 4 ? kNames[hostOS] : u"unknown";
}

std::u16string lowerHex(uint32_t value) {
    char text[16];
    // No padding is added: 0x0000abcd is written as "abcd".
    std::snprintf(text, sizeof text, "%x", value);
    return std::u16string(text, text + std::strlen(text));
}

std::string withSlashes(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

std::string fileNamePart(const std::string& name) {
    // With no slash, rfind gives npos and npos + 1 wraps to 0, so "b.txt" stays whole while
    // "a/b.txt" gives "b.txt".
    return name.substr(name.rfind('/') + 1);
}

// Copies text into a library buffer of `size` bytes, cut to fit with its terminating zero.
void copyToBuffer(char* buffer, size_t size, const std::string& text) {
    // A zero-size buffer has no room even for the terminator.
    if (size == 0) return;
    // A 10-byte text in a 4-byte buffer leaves its first 3 bytes and a zero.
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

}  // namespace

TRARDateTime dosDateTimeToLocal(uint32_t dosTime) {
    using namespace std::chrono;
    // The DOS format: the high word holds the year since 1980 in bits 9-15, the month in 5-8 and
    // the day in 0-4; the low word holds the hour in 11-15, the minute in 5-10 and half the
    // seconds in 0-4.
    unsigned date = dosTime >> 16, time = dosTime & 0xFFFF;
    year_month_day ymd{year(static_cast<int>(date >> 9) + 1980), month((date >> 5) & 15),
                       day(date & 31)};
    // A day that does not exist, such as month 0 from a zero stamp, gives the default
    // TRARDateTime.
    if (!ymd.ok()) return {};
    // The time word 0x5A3C gives 11 hours, 17 minutes and 28 * 2 = 56 seconds.
    return local_days(ymd) + hours(time >> 11) + minutes((time >> 5) & 63) +
           seconds((time & 31) * 2);
}

// hdrData and fArchiveInformation are made once and reused on every pass; MySelf is the user data
// handed to the library and turned back into this object in UnRarCallback.
TRAR::TRAR(CodePage codePage, std::string updaterDirectory, MessageBoxes* boxes)
    : codePage_(std::move(codePage)),
      updaterDirectory_(std::move(updaterDirectory)),
      boxes_(boxes),
      fArchiveInformation(std::make_unique<TRARArchiveInformation>()),
      hdrData(std::make_unique<RARHeaderDataEx>()),
      fDLLName("unrar.dll"),
      MySelf(this) {}

TRAR::~TRAR() {
    Comment.reset();
    fArchiveInformation.reset();
    UnloadDLL();
}

// ---- library --------------------------------------------------------------------------

void TRAR::LoadDLL() {
    // Unloading first means a second LoadDLL never keeps two handles open.
    UnloadDLL();
    RARDLLInstance = loadLibraryByName(fDLLName, updaterDirectory_);
    if (!RARDLLInstance) return;
    // When the entry points cannot be resolved, the library is closed again, leaving no instance
    // and an empty dll_.
    if (!resolveRarDllEntryPoints(RARDLLInstance, dll_)) {
        UnloadDLL();
        return;
    }
    // A library older than version 4 stays loaded; only a warning box is shown, and only when
    // boxes were given.
    if (dll_.RARGetDllVersion() < 4 && boxes_) boxes_->showError(u"error", kVersionWarning);
}

void TRAR::UnloadDLL() {
    if (RARDLLInstance) ::dlclose(RARDLLInstance);
    RARDLLInstance = nullptr;
    // Clearing dll_ leaves no pointer into the closed library.
    dll_ = RarDllEntryPoints();
}

int32_t TRAR::GetDllVersion() {
    return isDLLLoaded() ? dll_.RARGetDllVersion() : 0;
}

// ---- reporting ------------------------------------------------------------------------

void TRAR::ReportError(int32_t ErrorCode, TRAROperation Operation) {
    // fAbort is cleared only at the start of List, Extract and Test.
    if (isFatalCode(ErrorCode)) fAbort = true;
    if (OnError) OnError(*this, ErrorCode, Operation);
}

// ---- opening and listing --------------------------------------------------------------

bool TRAR::OpenFile(const std::u16string& FileName) {
    fArchiveInformation->ResetInformation();
    fProgressInfo.FileName.clear();  // no entry of this archive reached yet
    // The library is loaded by the first open and kept for later ones.
    if (!isDLLLoaded()) LoadDLL();
    if (!isDLLLoaded()) {
        ReportError(kNoLibrary, roInitArchive);
        return false;
    }
    // OpenArchiveHandle passes this string's data as ArcName, so the string must not change while
    // a handle is open.
    fArchiveInformation->fFileName = codePage_.encode(FileName);
    bool result = List();
    // fOpened is set whatever the listing gave. Until then, needPassword treats a request as one
    // for encrypted headers, and changeVolume refuses a missing volume unless fReadMVToEnd is set.
    fArchiveInformation->fOpened = true;
    return result;
}

bool TRAR::OpenArchiveHandle(bool forExtract) {
    // The current entry is one of this pass over the archive, or none.
    fProgressInfo.FileName.clear();
    // List or Extract after UnloadDLL: reported like a library that cannot be loaded.
    if (!isDLLLoaded()) {
        ReportError(kNoLibrary, roInitArchive);
        return false;
    }
    CommentResult = 0;
    // Cleared for each open, because the library writes its flags and comment state into it.
    ArchiveData = RARArchiveDataEx{};
    ArchiveData.OpenResult = 0;
    // A listing includes parts split into other volumes only when fReadMVToEnd is set.
    ArchiveData.OpenMode = forExtract     ? RAR_OM_EXTRACT
                           : fReadMVToEnd ? RAR_OM_LIST_INCSPLIT
                                          : RAR_OM_LIST;
    ArchiveData.ArcName = fArchiveInformation->fFileName.data();
    ArchiveData.ArcNameW = nullptr;
    if (!Comment) Comment = std::make_unique<char[]>(kCommentBufferSize);
    ArchiveData.CmtBuf = Comment.get();
    ArchiveData.CmtBufSize = kCommentBufferSize;
    ArchiveData.CmtState = CommentResult;
    ArchiveHandle = dll_.RAROpenArchiveEx(&ArchiveData);
    // A refused archive is reported with kNoLibrary's code, which is fatal and sets fAbort.
    if (!ArchiveHandle) {
        ReportError(kNoLibrary, roInitArchive);
        return false;
    }
    TRARArchiveInformation& info = *fArchiveInformation;
    unsigned flags = ArchiveData.Flags;
    if (flags & 0x04) info.fLocked = true;
    if (flags & 0x20) info.fSigned = true;
    if (flags & 0x40) info.fRecovery = true;
    if (flags & 0x08) info.fSolid = true;
    if (flags & 0x02) info.fArchiveComment = true;
    if (flags & 0x80) info.fHeaderEncrypted = true;
    if (isExecutableFile(info.fFileName)) info.fSFX = true;
    switch (ArchiveData.CmtState) {
        case 0:
            info.fComment.clear();
            info.fArchiveComment = false;
            break;
        case 1:
            info.fComment.assign(Comment.get(), strnlen(Comment.get(), kCommentBufferSize));
            info.fArchiveComment = true;
            break;
        // Only these states go to OnError; any state other than 0 or 1 still fails the open below.
        case 11:
        case 12:
        case 14:
        case 20:
            ReportError(static_cast<int32_t>(ArchiveData.CmtState), roInitArchive);
            break;
    }
    if (ArchiveData.CmtState == 0 || ArchiveData.CmtState == 1) return true;
    // The handle is not kept open when the open is reported as failed.
    CloseArchiveHandle();
    return false;
}

bool TRAR::CloseArchiveHandle() {
    // With no handle open, nothing is closed and the result counts as success.
    int code = ArchiveHandle ? dll_.RARCloseArchive(ArchiveHandle) : 0;
    ArchiveHandle = nullptr;
    // Only ERAR_ECLOSE is reported; any other nonzero code just makes the result false.
    if (code == ERAR_ECLOSE) ReportError(code, roInitArchive);
    return code == 0;
}

// Called after each library call, so an exception caught in UnRarCallback is thrown once, outside
// the library; the stored pointer is cleared first.
void TRAR::rethrowPending() {
    if (!pendingException_) return;
    std::exception_ptr pending = pendingException_;
    pendingException_ = nullptr;
    std::rethrow_exception(pending);
}

bool TRAR::List() {
    // A missing archive is thrown as a caller's error, not reported through OnError.
    if (!fileExists(fArchiveInformation->fFileName)) throw std::logic_error("Assertion failure");
    fAbort = false;
    bool result = OpenArchiveHandle(false);
    if (!result || fAbort) return result;
    // The callback belongs to the handle, so every pass registers it again after opening.
    dll_.RARSetCallback(ArchiveHandle, UnRarCallback, reinterpret_cast<intptr_t>(MySelf));
    try {
        while (result && readNextHeader(roListFiles, result)) {
            // OnError hears code 0 once per entry before the entry is processed, then the code of
            // its skip.
            ReportError(0, roListFiles);
            ProcessHeader();
            const int code = dll_.RARProcessFile(ArchiveHandle, RAR_SKIP, nullptr, nullptr);
            rethrowPending();
            if (code != 0) result = false;
            ReportError(code, roListFiles);
        }
    } catch (...) {
        CloseArchiveHandle();
        throw;
    }
    CloseArchiveHandle();
    return result;
}

// Reads the next entry's header into hdrData: true for an entry; false at the end of the
// archive, or after a failure, which is reported for `operation` and clears `result`.
bool TRAR::readNextHeader(TRAROperation operation, bool& result) {
    const int code = dll_.RARReadHeaderEx(ArchiveHandle, hdrData.get());
    rethrowPending();
    if (code == ERAR_END_ARCHIVE) return false;
    if (code != 0) {
        result = false;
        ReportError(code, operation);
        return false;
    }
    return true;
}

bool TRAR::isDirectoryEntry() const {
    return hdrData->FileAttr == 0x10 || (hdrData->Flags & RHDF_DICTMASK) == RHDF_DIRECTORY;
}

std::string TRAR::entryName() const {
    // strnlen bounds a name that has no zero within kNameLimit bytes; the slashes make names
    // comparable with Extract's file list.
    return withSlashes(std::string(hdrData->FileName, strnlen(hdrData->FileName, kNameLimit)));
}

std::u16string TRAR::entryNameW() const {
    std::u16string name;
    for (int i = 0; i < kNameLimit && hdrData->FileNameW[i]; ++i) {
        char32_t c = static_cast<char32_t>(hdrData->FileNameW[i]);
        // Characters above U+FFFF become surrogate pairs: U+1F600 leaves 0xF600 after the
        // subtraction, giving 0xD83D and 0xDE00.
        if (c >= 0x10000) {
            name.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            name.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            name.push_back(static_cast<char16_t>(c == U'\\' ? U'/' : c));
        }
    }
    return name;
}

void TRAR::ProcessHeader() {
    // With fReadMVToEnd, a file split over volumes is counted and listed once, at its last part.
    if (fReadMVToEnd) {
        bool before = hdrData->Flags & RHDF_SPLITBEFORE, after = hdrData->Flags & RHDF_SPLITAFTER;
        if (after && !before) {
            // The first part starts the running packed size.
            fPackedSizeMVVolume = hdrData->PackSize;
            return;
        }
        if (after && before) {
            // A middle part only adds to the running size.
            fPackedSizeMVVolume += hdrData->PackSize;
            return;
        }
        // For parts of 100, 100 and 40 bytes, the last part is reported with 240 packed bytes.
        if (before) hdrData->PackSize += fPackedSizeMVVolume;
    }
    accountHeader();
    if (OnListFile) OnListFile(*this, fileItemOfHeader());
}

void TRAR::accountHeader() {
    TRARArchiveInformation& info = *fArchiveInformation;
    unsigned unpVer = hdrData->UnpVer;
    // The highest UnpVer wins: 29 becomes major 2, minor 9, and it replaces the stored version
    // only when larger than major * 10 + minor.
    if (info.fArchiverMajorVersion * 10 + info.fArchiverMinorVersion < unpVer) {
        info.fArchiverMinorVersion = unpVer % 10;
        info.fArchiverMajorVersion = (unpVer - unpVer % 10) / 10;
    }
    if (hdrData->Flags & RHDF_ENCRYPTED) info.fEncryption = true;
    if (hdrData->Flags & RHDF_SOLID) info.fSolid = true;
    // Overwritten for each entry, so the last entry's system is the one kept.
    info.fHostOS = hostOSText(hdrData->HostOS);
    if (!isDirectoryEntry()) {
        ++info.fTotalFiles;
        unsigned n = (hdrData->Flags >> 5) & 7;
        // 65536 << n, so n = 2 gives 262144 bytes; the last counted file sets the value.
        if (n <= 6) info.fDictionarySize = int64_t{65536} << n;
    }
    // Folder entries add their sizes too, though only files count in fTotalFiles.
    info.fCompressedSize += hdrData->PackSize;
    info.fUnCompressedSize += hdrData->UnpSize;
    if (hdrData->Flags & (RHDF_SPLITBEFORE | RHDF_SPLITAFTER)) info.fMultiVolume = true;
    if (hdrData->CmtSize != 0) info.fFileComment = true;
}

TRARFileItem TRAR::fileItemOfHeader() const {
    TRARFileItem item;
    item.FileName = entryName();
    item.FileNameW = entryNameW();
    item.CompressedSize = hdrData->PackSize;
    item.UnCompressedSize = hdrData->UnpSize;
    item.HostOS = hostOSText(hdrData->HostOS);
    item.CRC32 = lowerHex(hdrData->FileCRC);
    item.Attributes = hdrData->FileAttr;
    item.Time = dosDateTimeToLocal(hdrData->FileTime);
    item.CompressionStrength = hdrData->Method;
    item.ArchiverVersion = hdrData->UnpVer;
    item.Encrypted = hdrData->Flags & RHDF_ENCRYPTED;
    return item;
}

// ---- extracting -----------------------------------------------------------------------

int TRAR::processFile(int operation, const std::string* folder, const std::string* name) {
    // The library takes writable char pointers, so it gets copies; a null pointer stays null.
    std::string folderCopy = folder ? *folder : std::string();
    std::string nameCopy = name ? *name : std::string();
    int code = dll_.RARProcessFile(ArchiveHandle, operation, folder ? folderCopy.data() : nullptr,
                                   name ? nameCopy.data() : nullptr);
    rethrowPending();
    return code;
}

// One entry after its header was read: the file list, the replace request and the write.
bool TRAR::extractEntry(const std::string& path, bool restoreFolder,
                        const std::vector<std::string>& files, bool haveList) {
    fProgressInfo.FileBytesDone = 0;
    // Set before the library call, so the progress callbacks for this entry name it and count from
    // 0.
    fProgressInfo.FileBytesTotal = static_cast<int32_t>(hdrData->UnpSize);
    fProgressInfo.FileName = entryNameW();
    TRARReplace action = rrOverwrite;
    const std::string name = entryName();
    int code = 0;
    // With a list, an entry must match its exact code-page name with "/" separators; other entries
    // are skipped without asking OnReplace.
    if (haveList && std::find(files.begin(), files.end(), name) == files.end()) {
        code = processFile(RAR_SKIP, nullptr, nullptr);
    } else {
        // Without folder restore only the name part is used, so "docs/a.txt" goes to path +
        // "a.txt".
        std::string newName = restoreFolder ? name : fileNamePart(name);
        std::string existing = path + newName;
        const std::optional<TRARReplaceData> existingData = replacedFileData(existing);
        TRARReplaceData newData{newName, static_cast<int64_t>(hdrData->UnpSize),
                                dosDateTimeToLocal(hdrData->FileTime)};
        // OnReplace is asked only when a file already stands at the target; action starts as
        // rrOverwrite, so with no handler the entry is written.
        if (existingData && OnReplace) OnReplace(*this, *existingData, newData, action);
        if (action == rrCancel) {
            // Cancel writes nothing and ends the pass through fAbort.
            fAbort = true;
        } else if (action == rrOverwrite) {
            // With folder restore, the library builds the target below path from the entry's name;
            // otherwise it writes to the exact file path, and folder entries get no call.
            if (restoreFolder)
                code = processFile(RAR_EXTRACT, &path, nullptr);
            else if (!isDirectoryEntry())
                code = processFile(RAR_EXTRACT, nullptr, &existing);
        } else {
            // Any other answer skips the entry but still adds its size to FileBytesDone.
            code = processFile(RAR_SKIP, &path, nullptr);
            fProgressInfo.FileBytesDone += static_cast<int32_t>(hdrData->UnpSize);
        }
    }
    bool result = true;
    if (code != 0) {
        result = false;
        ReportError(code, roExtract);
    }
    return result && !fAbort;
}

bool TRAR::Extract(const std::string& Path, bool RestoreFolder,
                   const std::vector<std::u16string>* Files) {
    if (!fileExists(fArchiveInformation->fFileName)) throw std::logic_error("Assertion failure");
    fAbort = false;
    if (!OpenArchiveHandle(true) || fAbort) return false;
    // An empty path stays empty: entries then go below the current folder, never below "/".
    std::string path = Path;
    // "out" becomes "out/", so entry names can be appended directly.
    if (!path.empty() && path.back() != '/') path += '/';
    std::vector<std::string> files;
    // Encoded once, to compare with entryName; a null list extracts every entry.
    if (Files)
        for (const auto& item : *Files) files.push_back(codePage_.encode(item));
    dll_.RARSetCallback(ArchiveHandle, UnRarCallback, reinterpret_cast<intptr_t>(MySelf));
    // processData adds to TotalSize from zero for this pass.
    fProgressInfo.TotalSize = 0;
    bool result = true;
    try {
        while (result && readNextHeader(roExtract, result)) {
            result = extractEntry(path, RestoreFolder, files, Files != nullptr);
        }
    } catch (...) {
        CloseArchiveHandle();
        throw;
    }
    CloseArchiveHandle();
    return result && !fAbort;
}

bool TRAR::Test() {
    if (!fileExists(fArchiveInformation->fFileName)) throw std::logic_error("Assertion failure");
    fAbort = false;
    if (!OpenArchiveHandle(true) || fAbort) return false;
    dll_.RARSetCallback(ArchiveHandle, UnRarCallback, reinterpret_cast<intptr_t>(MySelf));
    fProgressInfo.TotalSize = 0;
    bool result = true;
    try {
        while (result && !fAbort && readNextHeader(roTest, result)) {
            fProgressInfo.FileBytesDone = 0;
            fProgressInfo.FileBytesTotal = static_cast<int32_t>(hdrData->UnpSize);
            fProgressInfo.FileName = entryNameW();
            const int code = processFile(RAR_TEST, nullptr, nullptr);
            // The first failing entry ends the test, and its code goes to OnError.
            if (code != 0) result = false, ReportError(code, roTest);
        }
    } catch (...) {
        CloseArchiveHandle();
        throw;
    }
    CloseArchiveHandle();
    return result && !fAbort;
}

// ---- the library callback -------------------------------------------------------------

int TRAR::UnRarCallback(unsigned int msg, intptr_t UserData, intptr_t P1, intptr_t P2) {
    auto* self = reinterpret_cast<TRAR*>(UserData);
    // A handler's exception must not cross the library: it stops the library call and is
    // thrown again once that call has returned.
    try {
        return self->handleCallback(msg, P1, P2);
    } catch (...) {
        self->pendingException_ = std::current_exception();
        self->fAbort = true;
        // -1 makes the library stop the running operation.
        return -1;
    }
}

int TRAR::handleCallback(unsigned int msg, intptr_t P1, intptr_t P2) {
    int answer = 0;
    switch (msg) {
        case UCM_CHANGEVOLUME:
            answer = changeVolume(reinterpret_cast<char*>(P1), P2);
            break;
        case UCM_PROCESSDATA:
            answer = processData(P2);
            break;
        case UCM_NEEDPASSWORD:
            answer = needPassword(reinterpret_cast<char*>(P1), P2);
            break;
        default:
            break;
    }
    // A set fAbort turns any answer into -1; an unhandled message otherwise gets 0.
    return fAbort ? -1 : answer;
}

int TRAR::changeVolume(char* volumeName, intptr_t mode) {
    // Only a request for the next volume is handled; a notice that a volume was opened gets 0.
    if (mode != RAR_VOL_ASK) return 0;
    if (!fArchiveInformation->fOpened && !fReadMVToEnd) return -1;
    bool cancel = false;
    if (OnNextVolumeRequired) {
        std::string newName;
        OnNextVolumeRequired(*this, std::string(volumeName), newName, cancel);
        // The handler's name is cut to fit the library's buffer; with no handler, the library's
        // name stays.
        copyToBuffer(volumeName, RAR_VOLUME_NAME_BUFFER, newName);
    }
    return fAbort || cancel ? -1 : 0;
}

int TRAR::processData(intptr_t bytes) {
    // FileBytesDone counts within the entry and TotalSize over the pass.
    fProgressInfo.FileBytesDone += static_cast<int32_t>(bytes);
    fProgressInfo.TotalSize += static_cast<int32_t>(bytes);
    if (OnProgress)
        OnProgress(*this, fProgressInfo.FileName,
                   static_cast<uint32_t>(fArchiveInformation->fUnCompressedSize),
                   static_cast<uint32_t>(fProgressInfo.TotalSize),
                   static_cast<uint32_t>(fProgressInfo.FileBytesTotal),
                   static_cast<uint32_t>(fProgressInfo.FileBytesDone));
    return fAbort ? -1 : 0;
}

int TRAR::needPassword(char* buffer, intptr_t size) {
    // A request before the first listing has finished can only be for encrypted headers, so the
    // archive is named; later requests name the current entry.
    bool headerPassword = !fArchiveInformation->fOpened;
    std::string name;
    if (headerPassword) {
        fArchiveInformation->fHeaderEncrypted = true;
        name = fArchiveInformation->fFileName;
    } else {
        name = codePage_.encode(fProgressInfo.FileName);
    }
    std::string password;
    bool cancel = false;
    if (OnPasswordRequired) OnPasswordRequired(*this, headerPassword, name, password, cancel);
    copyToBuffer(buffer, static_cast<size_t>(size), password);
    return fAbort || cancel ? -1 : 0;
}

}  // namespace zul
