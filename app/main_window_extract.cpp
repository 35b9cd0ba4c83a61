// Package extraction: the unpacking of a package into a folder on the archive component, with
// its summary, progress, error messages, and the ending of programs that run files being replaced.
#include <algorithm>
#include <cmath>

#include "file_status.h"
#include "format_byte_size.h"
#include "installed_version.h"
#include "kept_rollouts.h"
#include "main_window.h"
#include "main_window_helpers.h"
#include "process_table.h"
#include "rar_archive.h"
#include "rollback_set.h"
#include "shop_id.h"

namespace zul {
namespace {

// 100 ÷ total × done, rounded to the nearest whole number (ties to the even one); 0 without a
// total.
int percentOf(uint32_t done, uint32_t total) {
    if (total == 0) return 0;
    return static_cast<int>(std::nearbyintl(100.0L / total * done));
}

QString errorText(int32_t code) {
    switch (code) {
        case ERAR_NO_MEMORY:
            return QStringLiteral("解压升级包失败,错误:内存不足");
        case ERAR_BAD_DATA:
            return QStringLiteral("解压升级包失败,错误:损坏的数据");
        case ERAR_UNKNOWN_FORMAT:
            return QStringLiteral("解压升级包失败,错误:未知格式");
        case ERAR_EOPEN:
            return QStringLiteral("解压升级包失败,错误:打开失败");
        case ERAR_ECREATE:
            return QStringLiteral("解压升级包失败,错误:创建失败");
        case ERAR_ECLOSE:
            return QStringLiteral("解压升级包失败,错误:关闭失败");
        case ERAR_EREAD:
            return QStringLiteral("解压升级包失败,错误:读取失败");
        case ERAR_EWRITE:
            return QStringLiteral("解压升级包失败,错误:写入失败");
        case ERAR_SMALL_BUF:
            return QStringLiteral("解压升级包失败,错误:缓冲区过小");
        case ERAR_UNKNOWN:
            return QStringLiteral("解压升级包失败,错误:未知错误");
        case ERAR_NO_LIBRARY:
            return QStringLiteral("解压升级包失败,错误:载入UNRAR.dll失败");
        default:
            return QString();
    }
}

}  // namespace

void TfrmMain::createArchiveComponent() {
    Rarchive = std::make_unique<TRAR>(context_.codePage, context_.updaterDirectory, context_.boxes);
    Rarchive->setReadMultiVolumeToEnd(false);
    Rarchive->setDllName("unrar.dll");
    // The shop's identity, the rollout records it keeps, the version the installation last
    // installed and the rollback set are the updater's own files: no package writes them.
    Rarchive->RefusedNames = {std::string("Update/") + kShopIdName,
                              std::string("Update/") + kKeptRolloutsName, kInstalledVersionFile,
                              kRollbackSetFolder, kRollbackStagingFolder};
    Rarchive->OnError = [this](TRAR&, int32_t code, TRAROperation operation) {
        RarchiveError(code, operation);
    };
    Rarchive->OnProgress = [this](TRAR&, const std::u16string& name, uint32_t archiveTotal,
                                  uint32_t archiveDone, uint32_t fileTotal, uint32_t fileDone) {
        RarchiveProgress(qs(name), archiveTotal, archiveDone, fileTotal, fileDone);
    };
    Rarchive->OnReplace = [this](TRAR&, const TRARReplaceData& existing,
                                 const TRARReplaceData& entry, TRARReplace& action) {
        RarchiveReplace(existing.FileName, entry, action);
    };
}

bool TfrmMain::ExtractPackage(const std::string& archive, const std::string& destination) {
    const QString archiveName = fromPath(archive);
    if (!isRegularFile(archive)) {
        ShowLog(QStringLiteral("解压失败:目标文件不存在") + archiveName);
        return false;
    }
    if (!Rarchive->OpenFile(context_.codePage.decode(archive))) {
        ShowLog(QStringLiteral("解压失败:打开文件失败") + archiveName);
        return false;
    }
    const TRARArchiveInformation& information = Rarchive->ArchiveInformation();
    const QChar separator = context_.regional.decimalSeparator;
    ShowLog(QStringLiteral("文件和文件夹数量:") + QString::number(information.TotalFiles()));
    ShowLog(QStringLiteral("压缩包大小:") +
            FormatByteSize(information.CompressedSize(), separator));
    ShowLog(QStringLiteral("解压后大小:") +
            FormatByteSize(information.UnCompressedSize(), separator));
    ShowLog(QStringLiteral("压缩系统:") + qs(information.HostOS()));
    ShowLog(QStringLiteral("文件夹大小:") +
            FormatByteSize(information.DictionarySize(), separator));
    pbMain->setRange(0, 100);
    pbSub->setRange(0, 100);
    // The unpacking writes every file it does not leave in place beside the one it replaces.
    const auto unpacked =
        static_cast<uint64_t>(std::max<int64_t>(0, information.UnCompressedSize()));
    if (!roomForPackage(0, unpacked - std::min(unpacked, unchangedFiles_.bytesOf(archive)),
                        QStringLiteral("解压"), destination)) {
        Rarchive->UnloadDLL();
        pbSub->setValue(100);
        pbMain->setValue(100);
        return false;
    }
    rarProgressPaints.reset();
    runningPrograms_.reset();
    unpackingArchive_ = archive;
    filesLeftInPlace_ = 0;
    bool result = false;
    {
        const MemoLines::Hold held(memoLines_);
        result = Rarchive->Extract(destination, true);
        Rarchive->UnloadDLL();
        runningPrograms_.reset();
        if (rarProgressPaints.takePending()) showRarProgress();
    }
    unpackingArchive_.clear();
    pbSub->setValue(100);
    pbMain->setValue(100);
    if (result && filesLeftInPlace_ > 0)
        ShowLog(QStringLiteral("[信息]本机文件与升级包相同, 未重新写入:") +
                QString::number(filesLeftInPlace_) + QStringLiteral("个"));
    return result;
}

// The component reports every block it unpacks, thousands of times for a large package, while
// the window's event loop waits for the unpacking to end. Only the reports the throttle admits are
// painted, right away; the others are kept, and the last one is painted when the unpacking ends.
void TfrmMain::RarchiveProgress(const QString& FileName, uint32_t ArchiveBytesTotal,
                                uint32_t ArchiveBytesDone, uint32_t FileBytesTotal,
                                uint32_t FileBytesDone) {
    rarProgress_ = {FileName, ArchiveBytesTotal, ArchiveBytesDone, FileBytesTotal, FileBytesDone};
    if (rarProgressPaints.admit()) showRarProgress();
}

void TfrmMain::showRarProgress() {
    const RarProgressReport& report = rarProgress_;
    const QChar separator = context_.regional.decimalSeparator;
    sbRarProgress->setPanelText(
        0, QStringLiteral("进度1:") + FormatByteSize(report.archiveDone, separator) +
               QLatin1Char('/') + FormatByteSize(report.archiveTotal, separator));
    sbRarProgress->setPanelText(
        1, QStringLiteral("进度2:") + FormatByteSize(report.fileDone, separator) +
               QLatin1Char('/') + FormatByteSize(report.fileTotal, separator));
    sbRarProgress->setPanelText(2, QStringLiteral("文件名:") + report.fileName);
    memoLines_.flush();
    // No event loop runs until the unpacking ends: the panels are painted now, as the bars paint
    // themselves when their value changes.
    sbRarProgress->repaint();
    pbMain->setValue(percentOf(report.fileDone, report.fileTotal));
    pbSub->setValue(percentOf(report.archiveDone, report.archiveTotal));
}

void TfrmMain::RarchiveError(int32_t ErrorCode, int /*Operation*/) {
    lastArchiveError_ = ErrorCode;
    Rarchive->Abort();
    const QString text = errorText(ErrorCode);
    if (text.isEmpty()) return;
    ShowLog(text);
    // The package may already have replaced other files: say which one failed.
    const QString entry = qs(Rarchive->CurrentFileName());
    if (!entry.isEmpty()) ShowLog(QStringLiteral("[错误]解压失败的文件:") + entry);
}

void TfrmMain::RarchiveReplace(const std::string& existingFile, const TRARReplaceData& NewData,
                               TRARReplace& Action) {
    // The process table is read once per unpacking, at its first existing file.
    if (!runningPrograms_) runningPrograms_.emplace(*context_.processes);
    const std::optional<uint32_t> pid = runningPrograms_->find(existingFile);
    // A file that already is what the entry holds is not written again, unless a program runs
    // from it: that program is ended as for any file replaced, so that no old version keeps
    // running beside the updated files.
    const UnchangedFiles::Entry entry{static_cast<uint64_t>(NewData.Size), NewData.Crc32,
                                      NewData.Permissions};
    if (!pid && unchangedFiles_.canStay(unpackingArchive_, existingFile, entry)) {
        Action = rrSkip;
        ++filesLeftInPlace_;
        return;
    }
    const QString name = fromPath(existingFile);
    ShowLog(QStringLiteral("正在替换文件:") + name);
    if (!pid) return;
    ShowLog(QStringLiteral("文件进程正在运行中:") + name);
    // Ended through a handle on the process found, never a later one that reuses its ID.
    const std::unique_ptr<ProcessHandle> process = context_.processes->open(*pid);
    if (process && process->imagePath() == existingFile && process->terminate()) {
        ShowLog(QStringLiteral("结束文件进程:") + name + QStringLiteral(" 成功"));
    } else {
        ShowLog(QStringLiteral("结束文件进程:") + name + QStringLiteral(" 失败"));
        Rarchive->Abort();
    }
}

}  // namespace zul
