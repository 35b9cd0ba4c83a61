#include "archive_session.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "crc32.h"

#include <algorithm>
#include <cstring>

#include "background_writer.h"
#include "file_status.h"
#include "link_resolution.h"
#include "output_tree.h"
#include "staged_output.h"
#include "volume_names.h"

namespace zul::unrar {
namespace {

// libarchive hands out at most 64 KiB of a stored entry at a time, and copies such a piece
// whenever it crosses the end of a block read from the file: blocks of 1 MiB keep that copy to
// one piece in sixteen and the reads to one per MiB.
constexpr size_t kReadBlockSize = 1 << 20;
constexpr int kVolumeAttempts = 8;
constexpr size_t kPasswordBuffer = 128;

std::string withoutTrailingSlashes(std::string name) {
    for (auto& c : name)
        if (c == '\\') c = '/';
    while (!name.empty() && name.back() == '/') name.pop_back();
    return name;
}

template <size_t N>
void copyText(char (&to)[N], const std::string& from) {
    size_t n = std::min(from.size(), N - 1);
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

template <size_t N>
void copyText(wchar_t (&to)[N], const std::u32string& from) {
    size_t n = std::min(from.size(), N - 1);
    for (size_t i = 0; i < n; ++i) to[i] = static_cast<wchar_t>(from[i]);
    to[n] = L'\0';
}

}  // namespace

std::unique_ptr<ArchiveSession> ArchiveSession::open(const std::string& archiveName, unsigned mode,
                                                     unsigned& openResult) {
    RarVolumeInfo first;
    int code = readRarVolume(archiveName, first);
    openResult = static_cast<unsigned>(code);
    if (code != ERAR_SUCCESS) return nullptr;
    return std::unique_ptr<ArchiveSession>(new ArchiveSession(archiveName, mode, std::move(first)));
}

ArchiveSession::ArchiveSession(std::string archiveName, unsigned mode, RarVolumeInfo first)
    : archiveName_(std::move(archiveName)),
      mode_(mode),
      codePage_(CodePage::fromEnvironment()),
      archiveNameWide_(utf16ToUtf32(codePage_.decode(archiveName_))),
      first_(std::move(first)),
      output_(std::make_unique<StagedOutput>()) {}

ArchiveSession::~ArchiveSession() = default;

// All volumes are found before the first header is handed out: libarchive reads them as one
// stream, and a set with a missing volume must fail here rather than extract a wrong file.
Failure ArchiveSession::scanVolumes() {
    volumes_ = {archiveName_};
    parts_ = first_.files;
    damaged_ = first_.damaged;
    if (first_.headersEncrypted) {
        askPassword();
        return Failure::CannotDecrypt;
    }
    bool continues = (first_.archiveFlags & ROADF_VOLUME) && first_.continues;
    bool newNumbering = first_.rar5 || (first_.archiveFlags & ROADF_NEWNUMBERING);
    while (continues && !damaged_) {
        std::string name = nextVolumeName(volumes_.back(), newNumbering);
        Failure failure = addVolume(name);
        if (failure != Failure::None) return failure;
        // A volume that names itself or an earlier one as the next would be read for ever.
        if (std::find(volumes_.begin(), volumes_.end(), name) != volumes_.end())
            return Failure::OpenFailed;
        RarVolumeInfo info;
        int code = readRarVolume(name, info);
        if (code != ERAR_SUCCESS) return Failure::OpenFailed;
        volumes_.push_back(name);
        parts_.insert(parts_.end(), info.files.begin(), info.files.end());
        damaged_ = info.damaged;
        continues = info.continues;
    }
    // A file that says it continues in a volume that does not come is incomplete.
    if (!parts_.empty() && parts_.back().splitAfter()) damaged_ = true;
    buildEntries();
    return Failure::None;
}

// Announces a present volume, or asks for a missing one until the caller supplies it.
Failure ArchiveSession::addVolume(std::string& name) {
    for (int attempt = 0; attempt < kVolumeAttempts; ++attempt) {
        if (isRegularFile(name))
            return askForVolume(name, RAR_VOL_NOTIFY) ? Failure::None : Failure::OpenFailed;
        std::string asked = name;
        if (!askForVolume(name, RAR_VOL_ASK)) return Failure::OpenFailed;
        if (name.empty() || (name == asked && !isRegularFile(name))) return Failure::OpenFailed;
    }
    return Failure::OpenFailed;
}

bool ArchiveSession::askForVolume(std::string& name, int mode) {
    char buffer[RAR_VOLUME_NAME_BUFFER] = {};
    copyText(buffer, name);
    if (callback_ &&
        callback_(UCM_CHANGEVOLUME, userData_, reinterpret_cast<intptr_t>(buffer), mode) == -1)
        return false;
    if (changeVolProc_ && changeVolProc_(buffer, mode) < 0) return false;
    name.assign(buffer, strnlen(buffer, sizeof buffer));
    return true;
}

void ArchiveSession::buildEntries() {
    entries_.clear();
    bool open = false;  // the last entry continues in the next part
    for (const auto& part : parts_) {
        if (mode_ == RAR_OM_LIST_INCSPLIT) {
            entries_.push_back({part, !part.splitAfter()});
            continue;
        }
        if (part.splitBefore() && open) {
            RarFileHeader& merged = entries_.back().header;
            merged.packSize += part.packSize;
            merged.unpSize = part.unpSize;
            merged.crc = part.crc;  // the last part carries the checksum of the whole file
            merged.hasCrc = part.hasCrc;
            merged.hasBlake2 = part.hasBlake2;
        } else {
            entries_.push_back({part, true});
        }
        open = part.splitAfter();
    }
}

Failure ArchiveSession::openLibarchive() {
    reader_ = newRarReader();
    if (!reader_) return Failure::OutOfMemory;
    std::vector<const char*> names;
    for (const auto& volume : volumes_) names.push_back(volume.c_str());
    names.push_back(nullptr);
    if (archive_read_open_filenames(reader_.get(), names.data(), kReadBlockSize) != ARCHIVE_OK) {
        readerBroken_ = true;
        return Failure::OpenFailed;
    }
    return Failure::None;
}

// Moves libarchive to the entry that matches the next header of our own reader.
Failure ArchiveSession::advanceLibarchive() {
    if (readerBroken_) return Failure::ArchiveDamaged;
    int r = archive_read_next_header(reader_.get(), &readerEntry_);
    if (r < ARCHIVE_WARN || r == ARCHIVE_EOF) {
        readerBroken_ = true;
        return Failure::ArchiveDamaged;
    }
    const char* name = archive_entry_pathname_utf8(readerEntry_);
    std::string expected =
        withoutTrailingSlashes(utf16ToUtf8(utf32ToUtf16(entries_[next_ - 1].header.name)));
    if (name && withoutTrailingSlashes(name) != expected) {
        readerBroken_ = true;
        return Failure::ArchiveDamaged;
    }
    return Failure::None;
}

int ArchiveSession::readHeader(RARHeaderDataEx& out) {
    if (!scanned_) {
        scanned_ = true;
        Failure failure = scanVolumes();
        if (failure != Failure::None) {
            damaged_ = true;
            scanFailure_ = failure;
        }
    }
    if (scanFailure_ != Failure::None) return codeOf(scanFailure_);
    if (next_ >= entries_.size()) return endOfArchive(out);
    const EntryView& view = entries_[next_++];
    // Listing needs only the headers; libarchive follows when data is to be read.
    if (mode_ == RAR_OM_EXTRACT) {
        if (!reader_) {
            Failure failure = openLibarchive();
            if (failure != Failure::None) return codeOf(failure);
        }
        Failure failure = advanceLibarchive();
        if (failure != Failure::None) return codeOf(failure);
    }
    current_ = &view;
    processed_ = false;
    fillRecord(view, out);
    return ERAR_SUCCESS;
}

// Every entry has been read: an extraction now puts its files into place, all at once. A
// damaged archive puts none of them there (the session's end removes the temporaries). When a
// file cannot take its place, the record names that file (its path below the destination), so
// that the caller can say which one failed.
int ArchiveSession::endOfArchive(RARHeaderDataEx& out) {
    if (damaged_) return codeOf(Failure::ArchiveDamaged);
    if (mode_ == RAR_OM_EXTRACT) {
        if (writer_ && !writer_->drain()) return codeOf(Failure::WriteFailed);
        for (const auto& [destination, file] : removals_) {
            std::vector<std::string> path;
            const int root = output_->root(destination);
            if (root < 0 || !splitSafePath(file, path)) continue;
            std::string name = path.back();
            path.pop_back();
            output_->stageRemoval(root, path, std::move(name));
        }
        removals_.clear();
        Failure failure = output_->commit();
        if (failure != Failure::None) {
            const std::string& failed = output_->failedPath();
            if (!failed.empty()) {
                copyText(out.FileName, failed);
                copyText(out.FileNameW, utf16ToUtf32(codePage_.decode(failed)));
            }
            return codeOf(failure);
        }
    }
    return codeOf(Failure::EndOfArchive);
}

void ArchiveSession::fillRecord(const EntryView& view, RARHeaderDataEx& out) const {
    const RarFileHeader& h = view.header;
    std::u16string wideName = utf32ToUtf16(h.name);
    copyText(out.ArcName, archiveName_);
    copyText(out.ArcNameW, archiveNameWide_);
    copyText(out.FileName, codePage_.encode(wideName));
    copyText(out.FileNameW, h.name);
    out.Flags = h.flags;
    out.PackSize = static_cast<unsigned>(h.packSize);
    out.PackSizeHigh = static_cast<unsigned>(h.packSize >> 32);
    out.UnpSize = static_cast<unsigned>(h.unpSize);
    out.UnpSizeHigh = static_cast<unsigned>(h.unpSize >> 32);
    out.HostOS = h.hostOS;
    out.FileCRC = h.crc;
    out.FileTime = h.dosTime;
    out.UnpVer = h.unpVer;
    out.Method = h.method;
    out.FileAttr = h.attributes;
    out.CmtSize = 0;
    out.CmtState = 0;
}

bool ArchiveSession::askPassword() {
    if (!password_.empty()) return true;
    char buffer[kPasswordBuffer] = {};
    if (callback_ && callback_(UCM_NEEDPASSWORD, userData_, reinterpret_cast<intptr_t>(buffer),
                               sizeof buffer) == -1)
        return false;
    password_.assign(buffer, strnlen(buffer, sizeof buffer));
    return true;
}

int ArchiveSession::removeWithPlacement(const char* destPath, const char* fileName) {
    std::vector<std::string> path;
    if (mode_ != RAR_OM_EXTRACT || !fileName || !splitSafePath(fileName, path)) return ERAR_ECREATE;
    removals_.emplace_back(destPath ? destPath : "", fileName);
    return ERAR_SUCCESS;
}

int ArchiveSession::processFile(int operation, const char* destPath, const char* destName) {
    if (!current_ || processed_) return codeOf(Failure::ArchiveDamaged);
    processed_ = true;
    // Skipped data is stepped over by libarchive when it moves to the next entry.
    if (mode_ != RAR_OM_EXTRACT || operation == RAR_SKIP || !current_->lastPart)
        return ERAR_SUCCESS;
    return codeOf(extractCurrent(operation, destPath, destName));
}

bool ArchiveSession::reportData(const void* data, size_t size) {
    auto* bytes = static_cast<unsigned char*>(const_cast<void*>(data));
    if (callback_ && callback_(UCM_PROCESSDATA, userData_, reinterpret_cast<intptr_t>(bytes),
                               static_cast<intptr_t>(size)) == -1)
        return false;
    return !(processDataProc_ && processDataProc_(bytes, static_cast<int>(size)) < 0);
}

Failure ArchiveSession::extractData(const std::shared_ptr<PendingFile>& file) {
    const RarFileHeader& h = current_->header;
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    uint64_t total = 0;
    uint32_t crc = 0;
    for (;;) {
        int r = archive_read_data_block(reader_.get(), &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) {
            readerBroken_ = r == ARCHIVE_FATAL;
            return Failure::DataCheckFailed;
        }
        if (static_cast<uint64_t>(offset) != total) return Failure::DataCheckFailed;
        crc = crc32Continued(crc, block, size);
        if (file && !writer_->append(file, block, size)) return Failure::WriteFailed;
        total += size;
        if (!reportData(block, size)) return Failure::Stopped;
    }
    if (total != h.unpSize) return Failure::DataCheckFailed;
    // BLAKE2sp checksums are verified by libarchive itself (it fails the read above).
    if (h.hasCrc && crc != h.crc) return Failure::DataCheckFailed;
    return Failure::None;
}

std::string ArchiveSession::ansiFromUtf8(const char* utf8) const {
    return utf8 ? codePage_.encode(utf8ToUtf16(utf8)) : std::string();
}

// libarchive gives the hard-link target only in the encodings it can convert to.
bool ArchiveSession::isHardlink() const {
    return archive_entry_hardlink_utf8(readerEntry_) || archive_entry_hardlink(readerEntry_) ||
           archive_entry_hardlink_w(readerEntry_);
}

// Link targets: libarchive gives UTF-8 when it can convert them, else the stored bytes.
std::string ArchiveSession::linkTarget(bool hard) const {
    const char* utf8 =
        hard ? archive_entry_hardlink_utf8(readerEntry_) : archive_entry_symlink_utf8(readerEntry_);
    if (utf8) return ansiFromUtf8(utf8);
    const char* raw =
        hard ? archive_entry_hardlink(readerEntry_) : archive_entry_symlink(readerEntry_);
    return raw ? raw : "";
}

// A regular file's data, written under a temporary name beside its target and flushed; it
// takes its final name when the whole archive has passed. Set-user-ID, set-group-ID and sticky
// bits are not taken over from the archive.
Failure ArchiveSession::writeEntry(int root, const std::vector<std::string>& folderPath, int folder,
                                   const std::string& name) {
    // A folder is never replaced by a file: one of the installation's refuses the package, one
    // this package made for other entries contradicts it.
    struct stat existing {};
    std::vector<std::string> path = folderPath;
    path.push_back(name);
    if (::fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(existing.st_mode))
        return output_->createdHere(root, path) ? Failure::CreateFailed : Failure::LocalRefusal;
    mode_t mode = archive_entry_perm(readerEntry_) & 0777;
    auto file = std::make_shared<PendingFile>(folder, name, mode ? mode : 0644);
    if (!file->valid()) return Failure::LocalRefusal;
    if (!writer_) writer_ = std::make_unique<BackgroundWriter>();
    Failure failure = extractData(file);
    if (failure != Failure::None) {
        // The helper lets go of the file before it is removed here, in its folder still open.
        writer_->drain();
        return failure;
    }
    output_->stageFile(root, folderPath, file->tempName(), name, file->needsFlush());
    if (!writer_->close(std::move(file), archive_entry_mtime(readerEntry_),
                        archive_entry_mtime_nsec(readerEntry_)))
        return Failure::WriteFailed;
    return Failure::None;
}

// A hard link to an entry of this archive (still under its temporary name) or to a file
// already in the destination.
Failure ArchiveSession::linkEntry(int root, const std::vector<std::string>& folderPath, int folder,
                                  const std::string& name,
                                  const std::vector<std::string>& targetPath) {
    std::vector<std::string> targetFolderPath(targetPath.begin(), targetPath.end() - 1);
    UniqueFd targetFolder = openFolderInside(root, targetFolderPath, false);
    if (!targetFolder.valid()) return Failure::CreateFailed;
    const std::string* staged = output_->stagedTemporary(root, targetPath);
    const std::string source = staged ? *staged : targetPath.back();
    struct stat st {};
    if (::fstatat(targetFolder.get(), source.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
        return Failure::CreateFailed;
    const std::string temp = temporaryName(name);
    if (::linkat(targetFolder.get(), source.c_str(), folder, temp.c_str(), 0) != 0)
        return Failure::LocalRefusal;
    // Its data is that of a file flushed on its own, or of one already in place.
    output_->stageFile(root, folderPath, temp, name, false);
    return Failure::None;
}

Failure ArchiveSession::symlinkEntry(int root, const std::vector<std::string>& folderPath,
                                     int folder, const std::string& name) {
    const std::string target = linkTarget(false);
    if (!linkResolvesInside(root, folderPath, target, *output_)) return Failure::CreateFailed;
    const std::string temp = makeTemporarySymlink(folder, name, target);
    if (temp.empty()) return Failure::LocalRefusal;
    output_->stageLink(root, folderPath, temp, name, target);
    return Failure::None;
}

// Below destPath with the entry's stored folders; nothing may land outside destPath.
Failure ArchiveSession::extractBelow(const char* destPath, const std::string& entryName) {
    std::vector<std::string> path;
    if (!splitSafePath(entryName, path)) return Failure::CreateFailed;
    const int root = output_->root(destPath ? destPath : "");
    if (root < 0) return Failure::LocalRefusal;
    mode_t type = archive_entry_filetype(readerEntry_);
    if (type == AE_IFDIR || current_->header.directory)
        return output_->openFolder(root, path) >= 0 ? Failure::None : Failure::LocalRefusal;
    std::string name = path.back();
    path.pop_back();
    const int folder = output_->openFolder(root, path);
    if (folder < 0) return Failure::LocalRefusal;
    if (isHardlink()) {
        std::vector<std::string> target;
        if (!splitSafePath(linkTarget(true), target)) return Failure::CreateFailed;
        return linkEntry(root, path, folder, name, target);
    }
    if (type == AE_IFLNK) return symlinkEntry(root, path, folder, name);
    return writeEntry(root, path, folder, name);
}

// Exactly at destName, a path chosen by the caller (the entry's folders are not used).
Failure ArchiveSession::extractTo(const std::string& destName) {
    mode_t type = archive_entry_filetype(readerEntry_);
    if (type == AE_IFDIR || current_->header.directory)
        return openOrCreateFolder(destName).valid() ? Failure::None : Failure::LocalRefusal;
    size_t slash = destName.rfind('/');
    std::string folderPath = slash == std::string::npos ? "." : destName.substr(0, slash);
    if (slash == 0) folderPath = "/";
    std::string name = slash == std::string::npos ? destName : destName.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return Failure::CreateFailed;
    const int root = output_->root(folderPath);
    if (root < 0) return Failure::LocalRefusal;
    const int folder = output_->openFolder(root, {});
    if (folder < 0) return Failure::LocalRefusal;
    if (isHardlink()) {
        // Without the stored folders the link target is looked for beside the link.
        std::string target = linkTarget(true);
        std::string targetName = target.substr(target.rfind('/') + 1);
        if (targetName.empty() || targetName == "." || targetName == "..")
            return Failure::CreateFailed;
        return linkEntry(root, {}, folder, name, {targetName});
    }
    if (type == AE_IFLNK) return symlinkEntry(root, {}, folder, name);
    return writeEntry(root, {}, folder, name);
}

Failure ArchiveSession::extractCurrent(int operation, const char* destPath, const char* destName) {
    const RarFileHeader& h = current_->header;
    if (h.encrypted || archive_entry_is_data_encrypted(readerEntry_) > 0) {
        askPassword();  // asked for the caller's sake; the data cannot be deciphered here
        return Failure::CannotDecrypt;
    }
    if (readerBroken_) return Failure::ArchiveDamaged;
    mode_t type = archive_entry_filetype(readerEntry_);
    if (operation == RAR_TEST)
        return type == AE_IFREG && !isHardlink() ? extractData(nullptr) : Failure::None;
    if (operation != RAR_EXTRACT) return Failure::Unknown;
    if (destName) return extractTo(destName);
    return extractBelow(destPath, codePage_.encode(utf32ToUtf16(h.name)));
}

}  // namespace zul::unrar
