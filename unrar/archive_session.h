#pragma once
// One open archive of the library: the headers read by our own reader (all volumes) matched
// entry by entry with libarchive's stream, which delivers the data.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "code_page.h"
#include "libarchive_reader.h"
#include "rar_headers.h"
#include "result_codes.h"
#include "unrar_interface.h"

struct archive;
struct archive_entry;

namespace zul::unrar {

// One entry as the caller sees it: a file's parts in all volumes (or a single part when the
// archive was opened to list split parts).
struct EntryView {
    RarFileHeader header;  // sizes and flags merged over the parts
    bool lastPart = true;  // the libarchive entry is consumed after this part
};

class ArchiveSession {
public:
    // Reads the first volume's headers. On failure returns null and sets openResult.
    static std::unique_ptr<ArchiveSession> open(const std::string& archiveName, unsigned mode,
                                                unsigned& openResult);
    ~ArchiveSession();
    ArchiveSession(const ArchiveSession&) = delete;
    ArchiveSession& operator=(const ArchiveSession&) = delete;

    uint32_t archiveFlags() const { return first_.archiveFlags; }
    int readHeader(RARHeaderDataEx& out);
    int processFile(int operation, const char* destPath, const char* destName);
    // The installed file `fileName` (below `destPath`, "/" between folders) goes with the
    // placement of this extraction, when it is a regular file and the archive brings no file of
    // that name: removed when the files are put into place, kept when the placement is undone.
    int removeWithPlacement(const char* destPath, const char* fileName);

    void setCallback(UNRARCALLBACK callback, intptr_t userData) {
        callback_ = callback;
        userData_ = userData;
    }
    void setChangeVolProc(CHANGEVOLPROC proc) { changeVolProc_ = proc; }
    void setProcessDataProc(PROCESSDATAPROC proc) { processDataProc_ = proc; }
    void setPassword(const char* password) { password_ = password ? password : ""; }

private:
    ArchiveSession(std::string archiveName, unsigned mode, RarVolumeInfo first);

    Failure scanVolumes();
    Failure addVolume(std::string& name);
    bool askForVolume(std::string& name, int mode);
    void buildEntries();
    Failure openLibarchive();
    Failure advanceLibarchive();
    void fillRecord(const EntryView& view, RARHeaderDataEx& out) const;
    bool askPassword();
    Failure extractCurrent(int operation, const char* destPath, const char* destName);
    Failure extractData(const std::shared_ptr<class PendingFile>& file);
    Failure writeEntry(int root, const std::vector<std::string>& folderPath, int folder,
                       const std::string& name);
    Failure linkEntry(int root, const std::vector<std::string>& folderPath, int folder,
                      const std::string& name, const std::vector<std::string>& targetPath);
    Failure symlinkEntry(int root, const std::vector<std::string>& folderPath, int folder,
                         const std::string& name);
    Failure extractBelow(const char* destPath, const std::string& entryName);
    Failure extractTo(const std::string& destName);
    int endOfArchive(RARHeaderDataEx& out);
    std::string ansiFromUtf8(const char* utf8) const;
    std::string linkTarget(bool hard) const;
    bool isHardlink() const;
    bool reportData(const void* data, size_t size);

    std::string archiveName_;
    unsigned mode_;
    CodePage codePage_;
    std::u32string archiveNameWide_;  // decoded once, given with every header
    RarVolumeInfo first_;
    std::vector<std::string> volumes_;
    std::vector<RarFileHeader> parts_;
    bool damaged_ = false;
    bool scanned_ = false;
    Failure scanFailure_ = Failure::None;
    std::vector<EntryView> entries_;
    size_t next_ = 0;                     // index in entries_ of the next header to read
    const EntryView* current_ = nullptr;  // the entry last read, until processed
    bool processed_ = true;
    std::unique_ptr<class StagedOutput> output_;                 // extraction only
    std::vector<std::pair<std::string, std::string>> removals_;  // destination, file
    // Writes the files; declared after output_ so that it has stopped before the temporaries
    // of an extraction left unfinished are removed.
    std::unique_ptr<class BackgroundWriter> writer_;
    LibarchiveReader reader_;
    archive_entry* readerEntry_ = nullptr;
    bool readerBroken_ = false;
    UNRARCALLBACK callback_ = nullptr;
    intptr_t userData_ = 0;
    CHANGEVOLPROC changeVolProc_ = nullptr;
    PROCESSDATAPROC processDataProc_ = nullptr;
    std::string password_;
};

}  // namespace zul::unrar
