/*
 * Drives a dynamically loaded RAR library, whose entry points are held in dll_, to list, extract
 * and test archives, reporting through event handlers. OpenFile loads the library on demand,
 * stores the encoded archive name and runs List, which fills the shared TRARArchiveInformation.
 * Each pass goes openForPass, then OpenArchiveHandle, then passOverOpenArchive. That installs
 * UnRarCallback, loops readNextHeader plus RARProcessFile, and always closes the handle. The
 * abort_ flag is set by fatal codes, cancel answers or handler exceptions; it makes callbacks
 * answer -1 and ends the loops. Exceptions from handlers wait in pendingException_ and are
 * rethrown after each library call returns.
 */
#include "rar_archive.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <utility>

#include "executable_type.h"
#include "file_status.h"
#include "library_loader.h"
#include "program_mode.h"

namespace zul {
namespace {

// One 64 KiB buffer is allocated on first open and reused by every pass. A comment that does not
// fit comes back in CmtState as ERAR_SMALL_BUF and is reported.
constexpr unsigned kCommentBufferSize = 65536;
// Bounds the strnlen over the header's name fields, so a name without a terminating zero is cut at
// 1024 characters.
constexpr int kNameLimit = 1024;
// Older interfaces lack what the component needs; the user is told to update the library.
constexpr int kOldestGoodDllVersion = 4;
const char16_t kVersionWarning[] =
    u"please download the newest \"unrar.dll\" file. See http://www.rarlab.com";

// Codes after which the component stops the running operation.
bool isFatalCode(int32_t code) {
    // ReportError sets abort_ only for these codes. Any other code, including the 0 that List
    // sends for each entry, reaches OnError without stopping the pass.
    switch (code) {
        case ERAR_NO_MEMORY:
        case ERAR_BAD_DATA:
        case ERAR_UNKNOWN_FORMAT:
        case ERAR_EOPEN:
        case ERAR_ECREATE:
        case ERAR_ECLOSE:
        case ERAR_EREAD:
        case ERAR_EWRITE:
        case ERAR_SMALL_BUF:
        case ERAR_UNKNOWN:
        case ERAR_NO_LIBRARY:
            return true;
        default:
            return false;
    }
}

// What OnReplace is told of the file an entry replaces, from one look at it; nothing when no
// file (or only a folder) stands there.
std::optional<TRARReplaceData> replacedFileData(const std::string& path) {
    struct stat st {};
    // A stat failure and a folder both count as no file, so OnReplace is asked only about an
    // existing non-folder file.
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
    TRARReplaceData data{path, static_cast<int64_t>(st.st_size), {}, {}, {}};
    struct tm local {};
    // If localtime_r fails, Time keeps its default value.
    if (localtime_r(&st.st_mtime, &local)) {
        using namespace std::chrono;
        // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
        auto day = local_days(year(local.tm_year + 1900) / (local.tm_mon + 1) / local.tm_mday);
        data.Time = day + hours(local.tm_hour) + minutes(local.tm_min) + seconds(local.tm_sec);
    }
    return data;
}

// The permission bits the library gives a file it unpacks: those the archive records for a
// file made on Unix (0644 when it records none), less the umask.
std::optional<uint32_t> unpackedPermissions(unsigned hostOS, uint32_t attributes) {
    // Host 3 is the entry index that hostOSText names Unix. For example, attributes 0100755 keep
    // 0755, and with umask 022 the result is 0755. Attributes with no permission bits give 0644 &
    // ~022 = 0644.
    if (hostOS != 3) return std::nullopt;
    const uint32_t bits = attributes & 0777;
    return (bits ? bits : 0644) & ~static_cast<uint32_t>(currentUmask());
}

std::u16string hostOSText(unsigned hostOS) {
    static const char16_t* const kNames[] = {u"DOS", u"IBM OS/2", u"Windows", u"Unix"};
    // Hosts 0 to 3 index the table; any larger value reads as unknown.
    return hostOS < 4 ? kNames[hostOS] : u"unknown";
}

std::u16string lowerHex(uint32_t value) {
    char text[16];
    // Lowercase hex with no prefix or leading zeros, so 0x1A2B becomes "1a2b". The ASCII digits
    // are then widened one by one.
    std::snprintf(text, sizeof text, "%x", value);
    return std::u16string(text, text + std::strlen(text));
}

std::string withSlashes(std::string name) {
    // Names are normalised to '/' so that fileNamePart, isRefusedName and matching against the
    // file list all work on one separator.
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

std::string fileNamePart(const std::string& name) {
    // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole name is returned.
    // "a/b/c" gives "c".
    return name.substr(name.rfind('/') + 1);
}

// Copies text into a library buffer of `size` bytes, cut to fit with its terminating zero.
void copyToBuffer(char* buffer, size_t size, const std::string& text) {
    if (size == 0) return;
    // For example, size 4 and "abcdef" give "abc" followed by the zero.
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

}  // namespace

TRARDateTime dosDateTimeToLocal(uint32_t dosTime) {
    using namespace std::chrono;
    // The high 16 bits are the date (years since 1980, month, day) and the low 16 the time (hours,
    // minutes, seconds/2). For example, time 0x6C2E gives 13 h, 33 min and 14*2 = 28 s.
    unsigned date = dosTime >> 16, time = dosTime & 0xFFFF;
    year_month_day ymd{year(static_cast<int>(date >> 9) + 1980), month((date >> 5) & 15),
                       day(date & 31)};
    // An impossible date, such as month 0 or day 0, yields a default TRARDateTime.
    if (!ymd.ok()) return {};
    return local_days(ymd) + hours(time >> 11) + minutes((time >> 5) & 63) +
           seconds((time & 31) * 2);
}

// dllName_ starts as a bare name, so LoadDLL looks in updaterDirectory before the system search
// path. self_ becomes the callback's user data.
TRAR::TRAR(CodePage codePage, std::string updaterDirectory, MessageBoxes* boxes)
    : codePage_(std::move(codePage)),
      updaterDirectory_(std::move(updaterDirectory)),
      boxes_(boxes),
      archiveInformation_(std::make_unique<TRARArchiveInformation>()),
      header_(std::make_unique<RARHeaderDataEx>()),
      dllName_("unrar.dll"),
      self_(this) {}

TRAR::~TRAR() {
    commentBuffer_.reset();
    archiveInformation_.reset();
    UnloadDLL();
}

// ---- library --------------------------------------------------------------------------

void TRAR::LoadDLL() {
    // Any earlier library is closed first, so a reload never leaks a handle.
    UnloadDLL();
    library_ = loadLibraryByName(dllName_, updaterDirectory_);
    if (!library_) return;
    // A library whose entry points cannot be resolved is closed again, leaving no handle.
    if (!resolveRarDllEntryPoints(library_, dll_)) {
        UnloadDLL();
        return;
    }
    // An old library stays loaded and is still used. The user is only warned, and only when a
    // message box sink was given.
    if (dll_.RARGetDllVersion() < kOldestGoodDllVersion && boxes_)
        boxes_->showError(u"error", kVersionWarning);
}

void TRAR::UnloadDLL() {
    if (library_) ::dlclose(library_);
    library_ = nullptr;
    // The entry points are cleared so that no pointer into the closed library remains.
    dll_ = RarDllEntryPoints();
}

int32_t TRAR::GetDllVersion() {
    return isDLLLoaded() ? dll_.RARGetDllVersion() : 0;
}

// ---- reporting ------------------------------------------------------------------------

void TRAR::ReportError(int32_t ErrorCode, TRAROperation Operation) {
    // A fatal code sets abort_, which makes the running loop stop and the callback answer -1.
    if (isFatalCode(ErrorCode)) abort_ = true;
    if (OnError) OnError(*this, ErrorCode, Operation);
}

// ---- opening and listing --------------------------------------------------------------

bool TRAR::OpenFile(const std::u16string& FileName) {
    archiveInformation_->ResetInformation();
    progressInfo_.FileName.clear();  // no entry of this archive reached yet
    // The library is loaded lazily on the first open and kept for later ones.
    if (!isDLLLoaded()) LoadDLL();
    if (!isDLLLoaded()) {
        ReportError(ERAR_NO_LIBRARY, roInitArchive);
        return false;
    }
    // The narrow encoded name is what the library gets, since ArcNameW is left null.
    archiveInformation_->fileName_ = codePage_.encode(FileName);
    bool result = List();
    // opened_ is set whatever List returned. Callbacks rely on it: before it, a password request
    // means encrypted headers, and a volume request fails unless readMultiVolumeToEnd_ is set.
    archiveInformation_->opened_ = true;
    return result;
}

bool TRAR::OpenArchiveHandle(bool forExtract) {
    // The current entry is one of this pass over the archive, or none: the record keeps no
    // name of an earlier pass either.
    progressInfo_.FileName.clear();
    header_->FileName[0] = '\0';
    header_->FileNameW[0] = L'\0';
    // List or Extract after UnloadDLL: reported like a library that cannot be loaded.
    if (!isDLLLoaded()) {
        ReportError(ERAR_NO_LIBRARY, roInitArchive);
        return false;
    }
    commentState_ = 0;
    archiveData_ = RARArchiveDataEx{};
    archiveData_.OpenResult = 0;
    // With readMultiVolumeToEnd_, the listing sees each part of an entry split across volumes, and
    // ProcessHeader merges their packed sizes.
    archiveData_.OpenMode = forExtract              ? RAR_OM_EXTRACT
                            : readMultiVolumeToEnd_ ? RAR_OM_LIST_INCSPLIT
                                                    : RAR_OM_LIST;
    archiveData_.ArcName = archiveInformation_->fileName_.data();
    archiveData_.ArcNameW = nullptr;
    if (!commentBuffer_) commentBuffer_ = std::make_unique<char[]>(kCommentBufferSize);
    archiveData_.CmtBuf = commentBuffer_.get();
    archiveData_.CmtBufSize = kCommentBufferSize;
    archiveData_.CmtState = commentState_;
    archiveHandle_ = dll_.RAROpenArchiveEx(&archiveData_);
    if (!archiveHandle_) {
        // The library says why it could not open the archive (no RAR archive, unreadable): that
        // is the archive's failure, not the library's, and is reported as such. 99 only when it
        // gives no reason.
        const auto reason = static_cast<int32_t>(archiveData_.OpenResult);
        // For example, OpenResult ERAR_BAD_DATA is reported as is and aborts. A null handle with
        // OpenResult 0 is reported as 99, the ERAR_NO_LIBRARY code.
        ReportError(reason != ERAR_SUCCESS ? reason : ERAR_NO_LIBRARY, roInitArchive);
        return false;
    }
    TRARArchiveInformation& info = *archiveInformation_;
    unsigned flags = archiveData_.Flags;
    // These flags are only ever set here; OpenFile's ResetInformation is what clears them.
    if (flags & ROADF_LOCK) info.locked_ = true;
    if (flags & ROADF_SIGNED) info.signed_ = true;
    if (flags & ROADF_RECOVERY) info.recovery_ = true;
    if (flags & ROADF_SOLID) info.solid_ = true;
    if (flags & ROADF_COMMENT) info.archiveComment_ = true;
    if (flags & ROADF_ENCHEADERS) info.headerEncrypted_ = true;
    // The self-extracting mark comes from the DOS/PE header check on the archive file itself.
    if (isExecutableFile(info.fileName_)) info.sfx_ = true;
    // A state not listed below is not reported here, but it still fails the open further down.
    switch (archiveData_.CmtState) {
        case RAR_COMMENT_ABSENT:
            info.comment_.clear();
            info.archiveComment_ = false;
            break;
        case RAR_COMMENT_READ:
            info.comment_.assign(commentBuffer_.get(),
                                 strnlen(commentBuffer_.get(), kCommentBufferSize));
            info.archiveComment_ = true;
            break;
        case ERAR_NO_MEMORY:
        case ERAR_BAD_DATA:
        case ERAR_UNKNOWN_FORMAT:
        case ERAR_SMALL_BUF:
            ReportError(static_cast<int32_t>(archiveData_.CmtState), roInitArchive);
            break;
    }
    if (archiveData_.CmtState == RAR_COMMENT_ABSENT || archiveData_.CmtState == RAR_COMMENT_READ)
        return true;
    // The handle is not kept open when the open is reported as failed.
    CloseArchiveHandle();
    return false;
}

bool TRAR::CloseArchiveHandle() {
    // Having no handle counts as success. Only ERAR_ECLOSE is reported, and any other non-zero
    // code just yields false.
    int code = archiveHandle_ ? dll_.RARCloseArchive(archiveHandle_) : 0;
    archiveHandle_ = nullptr;
    if (code == ERAR_ECLOSE) ReportError(code, roInitArchive);
    return code == 0;
}

void TRAR::rethrowPending() {
    if (!pendingException_) return;
    std::exception_ptr pending = pendingException_;
    // Cleared before rethrowing, so the same exception is never thrown twice.
    pendingException_ = nullptr;
    std::rethrow_exception(pending);
}

// Runs one pass over the archive just opened, with the library's callback set, and closes the
// archive after it whatever happens: an exception from a handler is thrown again once the
// archive is closed.
template <typename Pass>
bool TRAR::passOverOpenArchive(Pass pass) {
    // UnRarCallback casts the user data back to this object, so self_ must stay valid while the
    // pass runs.
    dll_.RARSetCallback(archiveHandle_, UnRarCallback, reinterpret_cast<intptr_t>(self_));
    bool result = false;
    try {
        result = pass();
    } catch (...) {
        CloseArchiveHandle();
        throw;
    }
    CloseArchiveHandle();
    return result;
}

// The archive must still be there; the abort flag of an earlier pass is cleared.
bool TRAR::openForPass(bool forExtract) {
    // A vanished archive is treated as a logic_error rather than reported through OnError.
    if (!existsAsNonFolder(archiveInformation_->fileName_))
        throw std::logic_error("Assertion failure");
    // Clearing abort_ here keeps a cancel or fatal error from an earlier pass from stopping this
    // one.
    abort_ = false;
    return OpenArchiveHandle(forExtract);
}

bool TRAR::List() {
    bool result = openForPass(false);
    // An abort raised while opening, for example by a reported comment error, ends the listing
    // before the first header.
    if (!result || abort_) return result;
    return passOverOpenArchive([&] {
        while (result && readNextHeader(roListFiles, result)) {
            // Code 0 lets OnError see each entry as it starts; it never aborts.
            ReportError(0, roListFiles);
            ProcessHeader();
            // RAR_SKIP moves past the entry's data without unpacking it.
            const int code = dll_.RARProcessFile(archiveHandle_, RAR_SKIP, nullptr, nullptr);
            rethrowPending();
            if (code != ERAR_SUCCESS) result = false;
            ReportError(code, roListFiles);
        }
        return result;
    });
}

// Reads the next entry's header into header_: true for an entry; false at the end of the
// archive, or after a failure, which is reported for `operation` and clears `result`.
bool TRAR::readNextHeader(TRAROperation operation, bool& result) {
    const int code = dll_.RARReadHeaderEx(archiveHandle_, header_.get());
    rethrowPending();
    // The end of the archive is normal: it is not reported and leaves result untouched.
    if (code == ERAR_END_ARCHIVE) return false;
    if (code != 0) {
        result = false;
        // A library may name in the record the file a failed read was about (ours does when a
        // file of the package cannot take its place at the end): that is the file that failed.
        if (operation == roExtract) {
            // During extraction, the name in the failed record replaces the previous entry's name,
            // so OnError handlers see the file that failed.
            std::u16string named = entryNameW();
            if (!named.empty()) progressInfo_.FileName = std::move(named);
        }
        ReportError(code, operation);
        return false;
    }
    return true;
}

bool TRAR::isDirectoryEntry() const {
    // Either sign marks a folder: the directory attribute, or the dictionary bits holding the
    // directory value.
    return header_->FileAttr == RAR_FILEATTR_DIRECTORY ||
           (header_->Flags & RHDF_DICTMASK) == RHDF_DIRECTORY;
}

std::string TRAR::entryName() const {
    return withSlashes(std::string(header_->FileName, strnlen(header_->FileName, kNameLimit)));
}

std::u16string TRAR::entryNameW() const {
    std::u16string name =
        wideToUtf16({header_->FileNameW, wcsnlen(header_->FileNameW, kNameLimit)});
    std::replace(name.begin(), name.end(), u'\\', u'/');
    return name;
}

void TRAR::ProcessHeader() {
    if (readMultiVolumeToEnd_) {
        // The first part of a split entry records its packed size, and middle parts add theirs;
        // neither is reported. The last part gets the sum added and is reported once. Packed sizes
        // 100, 100 and 40 report 240.
        bool before = header_->Flags & RHDF_SPLITBEFORE, after = header_->Flags & RHDF_SPLITAFTER;
        if (after && !before) {
            splitPackedSize_ = header_->PackSize;
            return;
        }
        if (after && before) {
            splitPackedSize_ += header_->PackSize;
            return;
        }
        if (before) header_->PackSize += splitPackedSize_;
    }
    accountHeader();
    if (OnListFile) OnListFile(*this, fileItemOfHeader());
}

void TRAR::accountHeader() {
    TRARArchiveInformation& info = *archiveInformation_;
    unsigned unpVer = header_->UnpVer;
    // UnpVer is major*10+minor, and the highest seen is kept. For example, 29 gives major 2, minor
    // 9.
    if (info.archiverMajorVersion_ * 10 + info.archiverMinorVersion_ < unpVer) {
        info.archiverMinorVersion_ = unpVer % 10;
        info.archiverMajorVersion_ = (unpVer - unpVer % 10) / 10;
    }
    if (header_->Flags & RHDF_ENCRYPTED) info.encryption_ = true;
    if (header_->Flags & RHDF_SOLID) info.solid_ = true;
    // Overwritten by every entry, so the last entry's host remains.
    info.hostOS_ = hostOSText(header_->HostOS);
    if (!isDirectoryEntry()) {
        ++info.totalFiles_;
        // Dictionary values 0 to 6 give 64 KiB << n, so n = 4 is 1 MiB. Each file overwrites the
        // size, so the last file's value remains.
        unsigned n = (header_->Flags & RHDF_DICTMASK) >> RHDF_DICTSHIFT;
        if (n <= 6) info.dictionarySize_ = int64_t{65536} << n;
    }
    // Folders add to the sizes but not to totalFiles_.
    info.compressedSize_ += header_->PackSize;
    info.unCompressedSize_ += header_->UnpSize;
    if (header_->Flags & (RHDF_SPLITBEFORE | RHDF_SPLITAFTER)) info.multiVolume_ = true;
    if (header_->CmtSize != 0) info.fileComment_ = true;
}

TRARFileItem TRAR::fileItemOfHeader() const {
    TRARFileItem item;
    item.FileName = entryName();
    item.FileNameW = entryNameW();
    item.CompressedSize = header_->PackSize;
    item.UnCompressedSize = header_->UnpSize;
    item.HostOS = hostOSText(header_->HostOS);
    item.CRC32 = lowerHex(header_->FileCRC);
    item.Attributes = header_->FileAttr;
    item.Time = dosDateTimeToLocal(header_->FileTime);
    item.CompressionStrength = header_->Method;
    item.ArchiverVersion = header_->UnpVer;
    item.Encrypted = header_->Flags & RHDF_ENCRYPTED;
    return item;
}

// ---- extracting -----------------------------------------------------------------------

// The name as the library writes it: "a//b", "./a" and "a/./b" all write "a/b".
bool TRAR::isRefusedName(std::string_view name) const {
    // Parts that are empty or "." are dropped before comparing. A refused name then matches itself
    // and anything below it: "a/b" refuses "a/b" and "a/b/c" but not "a/bc".
    std::string written;
    while (!name.empty()) {
        const size_t slash = name.find('/');
        const std::string_view part = name.substr(0, slash);
        name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (!written.empty()) written += '/';
        written += part;
    }
    for (const std::string& refused : RefusedNames)
        if (written == refused ||
            (written.starts_with(refused) && written.size() > refused.size() &&
             written[refused.size()] == '/'))
            return true;
    return false;
}

int TRAR::processFile(int operation, const std::string* folder, const std::string* name) {
    std::string folderCopy = folder ? *folder : std::string();
    std::string nameCopy = name ? *name : std::string();
    // The copies hand the library writable char buffers; an absent argument stays null.
    int code = dll_.RARProcessFile(archiveHandle_, operation, folder ? folderCopy.data() : nullptr,
                                   name ? nameCopy.data() : nullptr);
    // An exception a handler threw during this call surfaces here, after the library has returned.
    rethrowPending();
    return code;
}

// One entry after its header was read: the file list, the replace request and the write.
bool TRAR::extractEntry(const std::string& path, bool restoreFolder,
                        const std::vector<std::string>& files, bool haveList) {
    // The per-entry progress counters restart for every entry.
    progressInfo_.FileBytesDone = 0;
    progressInfo_.FileBytesTotal = static_cast<int32_t>(header_->UnpSize);
    progressInfo_.FileName = entryNameW();
    TRARReplace action = rrOverwrite;
    const std::string name = entryName();
    int code = 0;
    // List entries are compared whole against the entry name after backslashes become '/'. An
    // entry not on the list is skipped.
    if (haveList && std::find(files.begin(), files.end(), name) == files.end()) {
        code = processFile(RAR_SKIP, nullptr, nullptr);
    } else if (isRefusedName(restoreFolder ? name : fileNamePart(name))) {
        // A refused name is never passed to the library. ERAR_ECREATE is fatal, so the whole
        // extraction aborts.
        code = ERAR_ECREATE;
    } else {
        std::string newName = restoreFolder ? name : fileNamePart(name);
        std::string existing = path + newName;
        // OnReplace is asked only when something already stands there. action starts as
        // rrOverwrite, so new files are written without asking.
        const std::optional<TRARReplaceData> existingData = replacedFileData(existing);
        TRARReplaceData newData{
            newName, static_cast<int64_t>(header_->UnpSize), dosDateTimeToLocal(header_->FileTime),
            unpackedPermissions(header_->HostOS, header_->FileAttr),
            header_->FileCRC ? std::optional<uint32_t>(header_->FileCRC) : std::nullopt};
        if (existingData && OnReplace) OnReplace(*this, *existingData, newData, action);
        if (action == rrCancel) {
            // A cancel touches nothing further; abort_ makes extractEntry return false, which ends
            // the loop.
            abort_ = true;
        } else if (action == rrOverwrite) {
            // When restoring folders, the library builds the target from path and the stored name.
            // Otherwise the full destination file is given, and folder entries get no call.
            if (restoreFolder)
                code = processFile(RAR_EXTRACT, &path, nullptr);
            else if (!isDirectoryEntry())
                code = processFile(RAR_EXTRACT, nullptr, &existing);
        } else {
            // Any other answer skips the entry, and its size still counts as done in the progress.
            code = processFile(RAR_SKIP, &path, nullptr);
            progressInfo_.FileBytesDone += static_cast<int32_t>(header_->UnpSize);
        }
    }
    bool result = true;
    if (code != 0) {
        result = false;
        ReportError(code, roExtract);
    }
    // The result is also false when a handler set abort_ during the library call.
    return result && !abort_;
}

void TRAR::SetFilesToRemove(std::vector<std::u16string> Files) {
    filesToRemove_ = std::move(Files);
}

bool TRAR::Extract(const std::string& Path, bool RestoreFolder,
                   const std::vector<std::u16string>* Files) {
    // Planned removals are used by this call only: exchange leaves filesToRemove_ empty even when
    // the open fails.
    const std::vector<std::u16string> removals = std::exchange(filesToRemove_, {});
    if (!openForPass(true) || abort_) return false;
    // An empty path stays empty: entries then go below the current folder, never below "/".
    std::string path = Path;
    // For example, "out" becomes "out/", so path + name joins as "out/a.txt".
    if (!path.empty() && path.back() != '/') path += '/';
    // This entry point is optional, so it is used only when the loaded library provides it.
    if (dll_.RARRemoveWithPlacement)
        for (const std::u16string& removal : removals) {
            std::string name = codePage_.encode(removal);
            dll_.RARRemoveWithPlacement(archiveHandle_, path.data(), name.data());
        }
    std::vector<std::string> files;
    if (Files)
        for (const auto& item : *Files) files.push_back(codePage_.encode(item));
    // TotalSize counts this pass only; processData adds each chunk to it.
    progressInfo_.TotalSize = 0;
    const bool result = passOverOpenArchive([&] {
        bool ok = true;
        while (ok && readNextHeader(roExtract, ok))
            ok = extractEntry(path, RestoreFolder, files, Files != nullptr);
        return ok;
    });
    return result && !abort_;
}

bool TRAR::Test() {
    if (!openForPass(true) || abort_) return false;
    progressInfo_.TotalSize = 0;
    const bool result = passOverOpenArchive([&] {
        bool ok = true;
        // Unlike Extract's loop, this one also checks abort_ before reading each header.
        while (ok && !abort_ && readNextHeader(roTest, ok)) {
            progressInfo_.FileBytesDone = 0;
            progressInfo_.FileBytesTotal = static_cast<int32_t>(header_->UnpSize);
            progressInfo_.FileName = entryNameW();
            const int code = processFile(RAR_TEST, nullptr, nullptr);
            // The comma operator both clears ok and reports the code.
            if (code != ERAR_SUCCESS) ok = false, ReportError(code, roTest);
        }
        return ok;
    });
    return result && !abort_;
}

// ---- the library callback -------------------------------------------------------------

int TRAR::UnRarCallback(unsigned int msg, intptr_t UserData, intptr_t P1, intptr_t P2) {
    auto* self = reinterpret_cast<TRAR*>(UserData);
    // A handler's exception must not cross the library: it stops the library call and is
    // thrown again once that call has returned.
    try {
        // UserData is the self_ pointer set by passOverOpenArchive.
        return self->handleCallback(msg, P1, P2);
    } catch (...) {
        self->pendingException_ = std::current_exception();
        self->abort_ = true;
        // -1 tells the library to stop the call that is running.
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
    // abort_, set by any handler or a fatal report, overrides the handler's answer.
    return abort_ ? -1 : answer;
}

int TRAR::changeVolume(char* volumeName, intptr_t mode) {
    // Only a request for a missing volume is handled; a notice about a volume found is
    // acknowledged with 0.
    if (mode != RAR_VOL_ASK) return 0;
    // During OpenFile's first listing, a missing volume fails at once unless readMultiVolumeToEnd_
    // is set.
    if (!archiveInformation_->opened_ && !readMultiVolumeToEnd_) return -1;
    bool cancel = false;
    if (OnNextVolumeRequired) {
        std::string newName;
        OnNextVolumeRequired(*this, std::string(volumeName), newName, cancel);
        // The buffer is rewritten with newName, cut to RAR_VOLUME_NAME_BUFFER; a handler that
        // leaves newName empty writes an empty name.
        copyToBuffer(volumeName, RAR_VOLUME_NAME_BUFFER, newName);
    }
    return abort_ || cancel ? -1 : 0;
}

int TRAR::processData(intptr_t bytes) {
    // Each chunk unpacked adds to both the entry's count and the pass total.
    progressInfo_.FileBytesDone += static_cast<int32_t>(bytes);
    progressInfo_.TotalSize += static_cast<int32_t>(bytes);
    if (OnProgress)
        OnProgress(*this, progressInfo_.FileName,
                   static_cast<uint32_t>(archiveInformation_->unCompressedSize_),
                   static_cast<uint32_t>(progressInfo_.TotalSize),
                   static_cast<uint32_t>(progressInfo_.FileBytesTotal),
                   static_cast<uint32_t>(progressInfo_.FileBytesDone));
    return abort_ ? -1 : 0;
}

int TRAR::needPassword(char* buffer, intptr_t size) {
    // Before opened_ is set, a request can only be for encrypted headers, so that fact is recorded
    // and the archive's name is passed. After it, the request is for the current entry.
    bool headerPassword = !archiveInformation_->opened_;
    std::string name;
    if (headerPassword) {
        archiveInformation_->headerEncrypted_ = true;
        name = archiveInformation_->fileName_;
    } else {
        name = codePage_.encode(progressInfo_.FileName);
    }
    std::string password;
    bool cancel = false;
    if (OnPasswordRequired) OnPasswordRequired(*this, headerPassword, name, password, cancel);
    // The password is cut to the library's buffer; without a handler, an empty one is written.
    copyToBuffer(buffer, static_cast<size_t>(size), password);
    return abort_ || cancel ? -1 : 0;
}

}  // namespace zul
