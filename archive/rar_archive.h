#pragma once
// TRAR: opens, lists and extracts RAR archives through the UnRAR library, which it loads by
// name at run time (the updater's directory first). It keeps a summary of the open archive in
// a TRARArchiveInformation object and reports everything else through events, all raised on
// the calling thread in the middle of an operation.
//
// Names crossing the library boundary are in the ANSI code page handed to the constructor;
// "\" separators in entry names become "/". ANSI text is std::string (bytes in the code page),
// other text std::u16string. An entry is a directory when its FileAttr is
// exactly 0x10 or when its flag word has all three dictionary bits set (Flags & 0xE0 == 0xE0,
// the library's directory mark, see the library's C interface, unrar_interface.h).
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code_page.h"
#include "message_boxes.h"
#include "unrar_library.h"

namespace zul {

enum TRAROperation { roInitArchive, roListFiles, roExtract, roTest };
enum TRARReplace { rrCancel, rrOverwrite, rrSkip };

// Local wall-clock time without a time zone; the zero value stands for "unknown".
using TRARDateTime = std::chrono::local_seconds;

struct TRARProgressInfo {
    int32_t FileBytesDone = 0;
    int32_t FileBytesTotal = 0;
    std::u16string FileName;
    int32_t TotalSize = 0;  // bytes unpacked so far in the whole extraction
};

struct TRARFileItem {
    std::string FileName;  // ANSI
    std::u16string FileNameW;
    uint32_t CompressedSize = 0;
    uint32_t UnCompressedSize = 0;
    std::u16string HostOS;
    std::u16string CRC32;  // lower-case hexadecimal without leading zeros
    uint32_t Attributes = 0;
    std::string Comment;
    TRARDateTime Time{};
    uint32_t CompressionStrength = 0;
    uint32_t ArchiverVersion = 0;
    bool Encrypted = false;
};

struct TRARReplaceData {
    std::string FileName;  // ANSI
    int64_t Size = 0;
    TRARDateTime Time{};
    // Of an entry: the permission bits its unpacked file gets (the umask taken off), where the
    // archive records them (one made on Unix); nothing otherwise.
    std::optional<uint32_t> Permissions;
    // Of an entry: the CRC-32 the archive records for its data; nothing where it records none
    // (a BLAKE2 hash instead), or where it is 0, which cannot be told from none.
    std::optional<uint32_t> Crc32;
};

class TRARArchiveInformation {
public:
    void ResetInformation() { *this = TRARArchiveInformation(); }

    bool Opened() const { return opened_; }
    const std::string& FileName() const { return fileName_; }
    uint32_t ArchiverMajorVersion() const { return archiverMajorVersion_; }
    uint32_t ArchiverMinorVersion() const { return archiverMinorVersion_; }
    int64_t DictionarySize() const { return dictionarySize_; }
    bool Encryption() const { return encryption_; }
    bool Solid() const { return solid_; }
    const std::u16string& HostOS() const { return hostOS_; }
    int32_t TotalFiles() const { return totalFiles_; }
    int64_t CompressedSize() const { return compressedSize_; }
    int64_t UnCompressedSize() const { return unCompressedSize_; }
    bool HeaderEncrypted() const { return headerEncrypted_; }
    bool MultiVolume() const { return multiVolume_; }
    bool ArchiveComment() const { return archiveComment_; }
    bool FileComment() const { return fileComment_; }
    const std::string& Comment() const { return comment_; }
    bool Signed() const { return signed_; }
    bool Locked() const { return locked_; }
    bool Recovery() const { return recovery_; }
    bool SFX() const { return sfx_; }

private:
    friend class TRAR;
    bool opened_ = false;
    std::string fileName_;
    uint32_t archiverMajorVersion_ = 0;
    uint32_t archiverMinorVersion_ = 0;
    int64_t dictionarySize_ = 0;
    bool encryption_ = false;
    bool solid_ = false;
    std::u16string hostOS_;
    int32_t totalFiles_ = 0;
    int64_t compressedSize_ = 0;
    int64_t unCompressedSize_ = 0;
    bool headerEncrypted_ = false;
    bool multiVolume_ = false;
    bool archiveComment_ = false;
    bool fileComment_ = false;
    std::string comment_;
    bool signed_ = false;
    bool locked_ = false;
    bool recovery_ = false;
    bool sfx_ = false;
};

class TRAR {
public:
    using TOnRARErrorNotifyEvent =
        std::function<void(TRAR& Sender, int32_t ErrorCode, TRAROperation Operation)>;
    using TOnRARListFile = std::function<void(TRAR& Sender, const TRARFileItem& FileInformation)>;
    using TOnRARPasswordRequired =
        std::function<void(TRAR& Sender, bool HeaderPassword, const std::string& FileName,
                           std::string& NewPassword, bool& Cancel)>;
    using TOnRARNextVolumeRequired = std::function<void(
        TRAR& Sender, const std::string& requiredFileName, std::string& newFileName, bool& Cancel)>;
    using TOnRARProcess = std::function<void(TRAR& Sender, const std::u16string& FileName,
                                             uint32_t ArchiveBytesTotal, uint32_t ArchiveBytesDone,
                                             uint32_t FileBytesTotal, uint32_t FileBytesDone)>;
    using TOnRARReplace = std::function<void(TRAR& Sender, const TRARReplaceData& ExistingData,
                                             const TRARReplaceData& NewData, TRARReplace& Action)>;

    // updaterDirectory ends with "/"; a bare DllName is looked for there first. boxes may be
    // null (no version warning is shown then).
    TRAR(CodePage codePage, std::string updaterDirectory, MessageBoxes* boxes);
    ~TRAR();
    TRAR(const TRAR&) = delete;
    TRAR& operator=(const TRAR&) = delete;

    std::u16string Version() const { return u"1.2"; }
    bool ReadMultiVolumeToEnd() const { return readMultiVolumeToEnd_; }
    void setReadMultiVolumeToEnd(bool value) { readMultiVolumeToEnd_ = value; }
    const std::string& DllName() const { return dllName_; }
    void setDllName(std::string value) { dllName_ = std::move(value); }
    const TRARArchiveInformation& ArchiveInformation() const { return *archiveInformation_; }

    TOnRARErrorNotifyEvent OnError;
    TOnRARListFile OnListFile;
    TOnRARPasswordRequired OnPasswordRequired;
    TOnRARNextVolumeRequired OnNextVolumeRequired;
    TOnRARProcess OnProgress;
    TOnRARReplace OnReplace;
    // Names (ANSI, "/" between folders, relative to the destination) that Extract never writes:
    // an entry of such a name, or below it, ends the extraction with ERAR_ECREATE before anything
    // of the archive is put in place.
    std::vector<std::string> RefusedNames;

    bool OpenFile(const std::u16string& FileName);
    bool List();
    // Installed files below the destination (UTF-16 names, "/" between folders) that the next
    // Extract removes together with the placement of its files, where the library can; cleared
    // by that Extract. A library without that ability removes nothing.
    void SetFilesToRemove(std::vector<std::u16string> Files);
    // Files: only entries whose ANSI name equals an item exactly; null for every entry.
    bool Extract(const std::string& Path, bool RestoreFolder,
                 const std::vector<std::u16string>* Files = nullptr);
    void Abort() { abort_ = true; }
    // The abort flag: set by Abort, by fatal codes and by rrCancel; cleared by List and Extract.
    bool Aborted() const { return abort_; }
    // The wide name of the entry being processed: empty until the current pass over the archive
    // (listing, extracting or testing) reaches its first entry.
    const std::u16string& CurrentFileName() const { return progressInfo_.FileName; }
    void LoadDLL();
    void UnloadDLL();
    bool isDLLLoaded() const { return library_ != nullptr; }
    // Reads every entry's data through the library without writing it.
    bool Test();
    // The library's interface version; 0 when no library is loaded.
    int32_t GetDllVersion();

private:
    static int UnRarCallback(unsigned int msg, intptr_t UserData, intptr_t P1, intptr_t P2);
    int handleCallback(unsigned int msg, intptr_t P1, intptr_t P2);
    int changeVolume(char* volumeName, intptr_t mode);
    int processData(intptr_t bytes);
    int needPassword(char* buffer, intptr_t size);
    void ReportError(int32_t ErrorCode, TRAROperation Operation);
    bool readNextHeader(TRAROperation operation, bool& result);
    bool OpenArchiveHandle(bool forExtract);
    bool CloseArchiveHandle();
    void ProcessHeader();
    void accountHeader();
    TRARFileItem fileItemOfHeader() const;
    bool extractEntry(const std::string& path, bool restoreFolder,
                      const std::vector<std::string>& files, bool haveList);
    int processFile(int operation, const std::string* folder, const std::string* name);
    bool isRefusedName(std::string_view name) const;
    std::string entryName() const;
    std::u16string entryNameW() const;
    bool isDirectoryEntry() const;
    void rethrowPending();
    bool openForPass(bool forExtract);
    template <typename Pass>
    bool passOverOpenArchive(Pass pass);

    CodePage codePage_;
    std::string updaterDirectory_;
    MessageBoxes* boxes_;
    RarDllEntryPoints dll_;
    void* library_ = nullptr;
    bool abort_ = false;
    TRARProgressInfo progressInfo_;
    bool readMultiVolumeToEnd_ = false;
    uint32_t splitPackedSize_ = 0;
    std::unique_ptr<char[]> commentBuffer_;
    uint32_t commentState_ = 0;
    std::unique_ptr<TRARArchiveInformation> archiveInformation_;
    RARArchiveDataEx archiveData_{};
    void* archiveHandle_ = nullptr;
    std::unique_ptr<RARHeaderDataEx> header_;
    std::string dllName_;
    TRAR* self_;
    std::vector<std::u16string> filesToRemove_;
    std::exception_ptr pendingException_;  // thrown by a handler inside a library callback
};

// MS-DOS date (high word) and time (low word) as a local date-time, without time-zone change.
TRARDateTime dosDateTimeToLocal(uint32_t dosTime);

}  // namespace zul
