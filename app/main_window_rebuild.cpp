// Differential updates: when the server publishes a manifest beside the package
// ("<package>.manifest"), the package is rebuilt in the download folder from the installed
// files, a package kept from an earlier update, patches and the byte ranges that are missing,
// instead of being downloaded whole. The rebuilt file then takes the road of a downloaded one:
// signature, unpacking. It gets no completion mark: it is not flushed (the unpacking flushes
// what it places), and a later run rebuilds it again from the pieces it finds in place, each
// checked, at the cost of reading it once. Whatever keeps the rebuild from giving the package
// (no manifest, a manifest that does not read, a server that ignores ranges, a file whose digest
// differs) leaves one log line and the package is downloaded as before. A failure of the machine
// (no room, no write access) or a server that cannot be reached for now ends the run instead:
// the whole package would meet the same disk or the same server, and the bytes the rebuild has
// placed stay for the next run.
#include <sys/stat.h>

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "code_page.h"
#include "download_decision.h"
#include "download_statistics.h"
#include "download_stats_text.h"
#include "ed25519.h"
#include "file_status.h"
#include "format_byte_size.h"
#include "http_remote_files.h"
#include "http_text_request.h"
#include "local_fault_text.h"
#include "main_window.h"
#include "main_window_helpers.h"
#include "multi_progress_bar.h"
#include "multipart_http_downloader.h"
#include "package_rebuild.h"
#include "space_check.h"
#include "rebuild_progress.h"
#include "received_ranges.h"
#include "update_folder.h"
#include "url_parts.h"
#include "whole_file.h"

namespace zul {
namespace {

constexpr size_t kMaxSignatureAnswer = 4096;

QString percentOf(uint64_t part, uint64_t whole) {
    return QString::number(
               whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0, 'f',
               2) +
           QLatin1Char('%');
}

}  // namespace

// A file beside the package, taken whole: the manifest or its signature. False with `status`
// 404 when the server has none, or with `stopped` when the operator ended the wait. The window
// stays painted and its stop button live while the request waits.
bool TfrmMain::fetchBesidePackage(const QString& fileUrl, size_t maxBytes, std::string& bytes,
                                  long& status, bool& stopped, std::string* contentEncoding) {
    HttpTextOptions options = context_.textRequest;
    options.maxBodyBytes = maxBytes;
    options.requestName = u"清单请求";
    return waitForTextRequest(
        options,
        [&](const HttpTextOptions& waiting) {
            return HttpGetFile(
                u16(fileUrl), bytes, status,
                [this](const std::u16string& line) { ShowLog(qs(line)); }, waiting,
                contentEncoding);
        },
        stopped);
}

// With a PublicKey, the manifest must carry the publisher's signature like every download: one
// that is missing or wrong ends the run as a refused download does; one that cannot be fetched
// ends it as a network failure.
bool TfrmMain::manifestSignatureAccepted(const QString& manifestUrl, const std::string& manifest) {
    const std::optional<std::string> key = configuredPublicKey();
    if (!key) return true;
    const QString signatureUrl = manifestUrl + QStringLiteral(".sig");
    const QString shownUrl = qs(withoutCredentials(u16(signatureUrl)));
    std::string signature;
    long status = 0;
    bool stopped = false;
    QString failure;
    const bool fetched =
        fetchBesidePackage(signatureUrl, kMaxSignatureAnswer, signature, status, stopped);
    if (stopped) return false;  // the operator ended the run: nothing more is done
    if (!fetched && !signatureMissing(status)) {
        signatureNotFetched(status, shownUrl);
        return false;
    }
    if (!fetched)
        failure = QStringLiteral("[错误]无法取得签名文件(") + QString::number(status) +
                  QStringLiteral("):") + shownUrl;
    else if (key->empty() || !verifyEd25519(*key, manifest, signature))
        failure = QStringLiteral("[错误]签名验证失败, 文件不是发布者签名的文件:") +
                  qs(withoutCredentials(u16(manifestUrl)));
    if (failure.isEmpty()) {
        ShowLog(QStringLiteral("[信息]签名验证通过:") + shownUrl);
        return true;
    }
    ShowLog(failure);
    ShowLog(QStringLiteral("[信息]升级包清单未通过签名验证, 未安装任何文件"));
    noteFailure(RunResult::PackageRejected);
    ShowStatus(QStringLiteral("签名验证失败"));
    return false;
}

bool TfrmMain::rebuildFromInstallation(const QString& packageUrl, const QString& prefix) {
    droppedFiles_.reset();
    const QString taskUrl = trimControl(packageUrl);
    const QString fileName = ExtractUrlFileName(taskUrl);
    if (fileName.isEmpty()) return false;
    const std::string folder = context_.updaterDirectory + "Update/";
    const std::string local = folder + toPath(prefix + fileName);
    const std::string stateFile = local + ".down";
    // A package already complete goes the download's own way to its unpacking.
    if (cbIfResume->isChecked() && isRegularFile(local) && isRegularFile(stateFile) &&
        ProfileFile(stateFile, context_.codePage).readBool(u"Complete", u"Completed", false)) {
        useKeptManifestForDroppedFiles(local);
        return false;
    }

    std::string manifestBytes;
    PackageManifest manifest;
    const ManifestOutcome outcome = fetchManifest(taskUrl, manifestBytes, manifest);
    if (outcome != ManifestOutcome::Usable) return outcome == ManifestOutcome::RunTaken;
    if (!manifestMatchesRelease(manifest, taskUrl)) return true;
    // Whichever way the package comes, its unpacking removes what this version no longer ships.
    droppedFiles_.reset(local, manifest);

    if (!roomForRebuild(manifest, local)) return true;
    const RebuildSources sources = rebuildSources(local, fileName);
    // An installation that holds little of the package gains nothing from a rebuild: the
    // download, with its own resume, fetches it whole.
    if (bytesAvailableLocally(manifest, sources) < manifest.packageSize / 2) {
        ShowLog(QStringLiteral("[信息]本机文件不足以重建升级包, 下载完整升级包"));
        return false;
    }
    std::filesystem::create_directories(folder);
    downloader->URL = u16(taskUrl);
    downloader->SetStateFileName(stateFile);
    FLocalFileName = local;
    noteRunningKind(DownloadKind::UpdatePackage);
    const RebuildResult result = runRebuild(manifest, local, sources, stateFile);
    if (result.stopped) {
        // As a stopped download: what was fetched stays for the next run, nothing follows.
        ShowLog(QStringLiteral("[信息]重建升级包已停止, 已下载的部分保留, 下次更新时继续"));
        return true;
    }
    if (!result.complete) return rebuildEndsTheRun(result, local);
    keepManifest(local, manifestBytes);
    unchangedFiles_.reset(local, result.unchanged);
    if (downloadSignatureAccepted()) FinishUpdate();
    unchangedFiles_.reset();
    return true;
}

// A rebuild that did not give the package: true when the run ends here, false when the whole
// package is to be downloaded instead.
bool TfrmMain::rebuildEndsTheRun(const RebuildResult& result, const std::string& local) {
    if (result.failureKind == RebuildFailure::Local) {
        ShowLog(QStringLiteral("[错误]") + localFaultText(result.localError) +
                QStringLiteral(", 无法写入升级包:") + fromPath(local));
        noteFailure(RunResult::LocalFiles);
        ShowStatus(localFaultText(result.localError));
        return true;
    }
    // With resume on, the pieces already placed are found again by the next run's rebuild.
    if (result.failureKind == RebuildFailure::Network && cbIfResume->isChecked()) {
        ShowLog(QStringLiteral("[错误]无法从服务器取得升级包的变化部分(") +
                QString::fromUtf8(result.failure) +
                QStringLiteral("), 已收到的部分保留, 下次更新时继续"));
        noteFailure(RunResult::NetworkOrServer);
        ShowStatus(QStringLiteral("下载失败"));
        return true;
    }
    ShowLog(QStringLiteral("[信息]无法重建升级包(") + QString::fromUtf8(result.failure) +
            QStringLiteral("), 下载完整升级包"));
    std::error_code ignored;
    std::filesystem::remove(local, ignored);
    std::filesystem::remove(local + kReceivedRangesSuffix, ignored);
    return false;
}

// Room for the rebuilt package beside what the file already holds, and for the entries whose
// installed files differ in size, before anything is fetched.
bool TfrmMain::roomForRebuild(const PackageManifest& manifest, const std::string& local) {
    uint64_t held = 0;
    struct stat status {};
    if (cbIfResume->isChecked() && ::stat(local.c_str(), &status) == 0 && S_ISREG(status.st_mode))
        held =
            std::min<uint64_t>(static_cast<uint64_t>(status.st_blocks) * 512, manifest.packageSize);
    RebuildSources installed;
    installed.installedPath = installedPathOfEntry();
    return roomForPackage(manifest.packageSize - held, entryBytesToUnpack(manifest, installed),
                          QStringLiteral("下载"));
}

// A package downloaded by an earlier run: the manifest kept beside it, when it describes a file
// of that size, still says which files the package no longer ships.
void TfrmMain::useKeptManifestForDroppedFiles(const std::string& local) {
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(local, error);
    const std::string manifestPath = local + kManifestSuffix;
    if (error || std::filesystem::file_size(manifestPath, error) > kMaxManifestBytes || error)
        return;
    std::ifstream in(manifestPath, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        const PackageManifest manifest = parseManifest(bytes);
        if (manifest.packageSize == size) droppedFiles_.reset(local, manifest);
    } catch (const ManifestError&) {
        // An unreadable manifest says nothing: the files stay, as without one.
    }
}

// The manifest beside the package, fetched, checked and read: Usable with `manifest` set; None
// leaves the run to the download (a line says why, unless the tree has no manifests); RunTaken
// when the operator ended the wait or the manifest's signature refused the run.
TfrmMain::ManifestOutcome TfrmMain::fetchManifest(const QString& taskUrl, std::string& bytes,
                                                  PackageManifest& manifest) {
    const QString manifestUrl = taskUrl + QString::fromLatin1(kManifestSuffix);
    std::string encoding;
    long status = 0;
    bool stopped = false;
    if (!fetchBesidePackage(manifestUrl, kMaxManifestBytes, bytes, status, stopped, &encoding)) {
        if (stopped) return ManifestOutcome::RunTaken;  // no download follows
        // No manifest (404) is a tree published without them: nothing to say.
        if (status != 404)
            ShowLog(QStringLiteral("[信息]无法取得升级包清单(") +
                    (status ? QString::number(status) : QStringLiteral("无答复")) +
                    QStringLiteral("), 下载完整升级包"));
        return ManifestOutcome::None;
    }
    // An encoded answer is not the manifest's bytes (identity was asked for): no manifest, not a
    // forged one.
    if (!encoding.empty() &&
        QString::fromStdString(encoding).toLower() != QLatin1String("identity")) {
        ShowLog(QStringLiteral("[信息]升级包清单无法使用(Content-Encoding: ") +
                QString::fromStdString(encoding) + QStringLiteral("), 下载完整升级包"));
        return ManifestOutcome::None;
    }
    if (!manifestSignatureAccepted(manifestUrl, bytes)) return ManifestOutcome::RunTaken;
    try {
        manifest = parseManifest(bytes);
    } catch (const ManifestError& error) {
        ShowLog(QStringLiteral("[信息]升级包清单无法使用(") + QString::fromUtf8(error.what()) +
                QStringLiteral("), 下载完整升级包"));
        return ManifestOutcome::None;
    }
    return ManifestOutcome::Usable;
}

std::function<std::string(const std::string&)> TfrmMain::installedPathOfEntry() const {
    return [this](const std::string& entry) {
        return context_.updaterDirectory + context_.codePage.encode(utf8ToUtf16(entry));
    };
}

RebuildSources TfrmMain::rebuildSources(const std::string& local, const QString& fileName) {
    RebuildSources sources;
    sources.installedPath = installedPathOfEntry();
    for (KeptPackage& kept : keptPackages(context_.updaterDirectory + "Update/", toPath(fileName)))
        if (kept.path != local) sources.kept.push_back(std::move(kept));
    return sources;
}

RebuildResult TfrmMain::runRebuild(const PackageManifest& manifest, const std::string& local,
                                   const RebuildSources& sources, const std::string& stateFile) {
    ShowLog(QStringLiteral("[信息]服务器提供升级包清单, 用本机文件重建升级包, 只下载变化的部分"));
    ShowStatus(QStringLiteral("重建升级包"));
    // The download's parts no longer describe the file once the rebuild writes into it.
    std::error_code ignored;
    std::filesystem::remove(stateFile, ignored);
    RebuildOptions options;
    options.keepPartial = cbIfResume->isChecked();
    options.ranges.connections = static_cast<unsigned>(std::max(1, sePartCount->value()));
    // The local copy blocks the window like an unpacking: its share of the package is painted
    // at most about thirty times a second.
    auto painted = std::make_shared<QElapsedTimer>();
    painted->start();
    options.localProgress = [this, painted](uint64_t done, uint64_t total) {
        if (painted->elapsed() < 33 && done < total) return;
        painted->restart();
        sbStatus->setPanelText(3, PercentDoneText(DownloadStatistics::percentDone(
                                      static_cast<int64_t>(done), static_cast<int64_t>(total))));
        sbStatus->repaint();
    };
    HttpRemoteFiles remote(downloader->URL, remoteOptions());
    RebuildProgress progress(manifest);
    progress.start();
    showRebuildProgress(remote, progress);
    // The statistics once a second while ranges come, as a download's.
    QTimer statistics;
    statistics.setInterval(context_.downloaderTuning.statsInterval);
    QObject::connect(&statistics, &QTimer::timeout, this, [this, &progress] {
        progress.tick();
        showRebuildStatistics(progress);
    });
    statistics.start();
    // A rebuild with resume on can be stopped as a download can: what it fetched stays.
    struct Running {
        TfrmMain& window;
        ~Running() {
            window.runningRebuild_ = nullptr;
            window.btnStopDownload->hide();
        }
    } running{*this};
    runningRebuild_ = &remote;
    if (options.keepPartial) btnStopDownload->show();
    const ButtonsHeldDisabled runButtons{btnUpdate, btnTest, btnDownloadFlyway};
    RebuildResult result;
    try {
        result = rebuildPackage(manifest, local, sources, remote, options);
    } catch (const std::exception& error) {
        result.failureKind = RebuildFailure::Unusable;
        result.failure = error.what();
    }
    statistics.stop();
    progress.stop();
    showRebuildStatistics(progress);
    if (!result.stopped && result.failureKind != RebuildFailure::Local) logRebuild(result);
    return result;
}

HttpRemoteOptions TfrmMain::remoteOptions() const {
    HttpRemoteOptions options;
    options.connections = sePartCount->value();
    options.tuning = context_.downloaderTuning;
    return options;
}

// The ranges being fetched are the segments of the download bar; the statistics panels show
// the rebuild's own figures.
void TfrmMain::showRebuildProgress(HttpRemoteFiles& remote, RebuildProgress& progress) {
    auto starts = std::make_shared<std::vector<int64_t>>();
    remote.onPlanned = [this, starts, &progress](const std::vector<RemoteRequest>& requests) {
        progress.planned(requests);
        showRebuildStatistics(progress);
        pbDownBar->Clear();
        starts->clear();
        int64_t start = 0;
        for (const RemoteRequest& request : requests) {
            const auto span = static_cast<int64_t>(request.size);
            pbDownBar->AddSegment(start, span, start, QColor(Qt::green));
            starts->push_back(start);
            start += span;
        }
    };
    remote.onProgress = [this, starts, &progress](size_t index, uint64_t bytes) {
        pbDownBar->SetPosition(static_cast<int>(index),
                               starts->at(index) + static_cast<int64_t>(bytes));
        progress.received(index, bytes);
        sbStatus->setPanelText(2, ReceivedText(static_cast<int64_t>(progress.fetched()),
                                               context_.regional.decimalSeparator));
    };
    remote.onRetry = [this](const std::string& reason) {
        ShowLog(QStringLiteral("[信息]服务器忙或连接失败(") + QString::fromStdString(reason) +
                QStringLiteral("), 稍后自动重试..."));
    };
}

void TfrmMain::showRebuildStatistics(const RebuildProgress& progress) {
    const QChar separator = context_.regional.decimalSeparator;
    sbStatus->setPanelText(1, TotalSizeText(static_cast<int64_t>(progress.toFetch()), separator));
    sbStatus->setPanelText(2, ReceivedText(static_cast<int64_t>(progress.fetched()), separator));
    sbStatus->setPanelText(3, PercentDoneText(progress.percentDone()));
    sbStatus->setPanelText(4, SpeedText(progress.speedKbits(), separator));
    sbStatus->setPanelText(5, ElapsedText(progress.elapsed()));
    if (!progress.entry().empty())
        sbStatus->setPanelText(
            6, QStringLiteral("文件名:") + QString::fromStdString(progress.entry()));
}

void TfrmMain::logRebuild(const RebuildResult& result) {
    const RebuildCounts& counts = result.counts;
    reportFacts_.rebuildBytes += counts.fetchedBytes;
    reportFacts_.rebuilt = result.complete;
    const QChar separator = context_.regional.decimalSeparator;
    ShowLog(QStringLiteral("[信息]重建升级包: 共") + QString::number(counts.entries) +
            QStringLiteral("个文件, 本机已有") +
            QString::number(counts.fromInstallation + counts.fromKept + counts.fromPartial) +
            QStringLiteral("个, 补丁生成") + QString::number(counts.fromPatches) +
            QStringLiteral("个, 从服务器下载") + QString::number(counts.fromServer) +
            QStringLiteral("个"));
    if (counts.failedPatches > 0)
        ShowLog(QStringLiteral("[信息]补丁无法使用, 已改为从服务器下载:") +
                QString::number(counts.failedPatches) + QStringLiteral("个"));
    ShowLog(QStringLiteral("[信息]从服务器下载") +
            FormatByteSize(static_cast<int64_t>(counts.fetchedBytes), separator) +
            QStringLiteral(", 升级包大小") +
            FormatByteSize(static_cast<int64_t>(counts.packageBytes), separator) +
            QStringLiteral(" (") + percentOf(counts.fetchedBytes, counts.packageBytes) +
            QStringLiteral(")"));
}

// The manifest stays beside the package, so that the next update can take entries from it.
void TfrmMain::keepManifest(const std::string& local, const std::string& manifestBytes) {
    try {
        writeWholeFile(local + kManifestSuffix, manifestBytes, 0644);
    } catch (const std::exception& error) {
        ShowLog(QStringLiteral("[警告]无法保存升级包清单:") + QString::fromUtf8(error.what()));
    }
}

// After a successful update only the package just installed stays in the download folder: the
// packages of other versions, their state files and manifests go. True when any went.
bool TfrmMain::removeOtherPackageVersions() {
    const QString version = SVersionFileName.isEmpty()
                                ? UpdateVersion
                                : UpdateVersion + QLatin1Char('.') + SVersionFileName;
    const std::vector<std::string> removed = removeOtherVersions(
        context_.updaterDirectory + "Update/", toPath(updateName), toPath(version));
    for (const std::string& name : removed)
        ShowLog(QStringLiteral("[信息]已删除旧版本的升级包文件:") + fromPath(name));
    return !removed.empty();
}

// Room for `download` more bytes in the download folder and `unpack` in the installation, or in
// `destination` when given (their sum where both are one file system). When short, the packages of
// other versions go first; when still short, one line gives both figures and the run ends as a
// local failure before the step
// (`step`: 下载 or 解压) begins.
bool TfrmMain::roomForPackage(uint64_t download, uint64_t unpack, const QString& step,
                              const std::string& destination) {
    const SpaceNeed need{GetUpdateDir(), download,
                         destination.empty() ? context_.updaterDirectory : destination, unpack};
    std::optional<SpaceShortage> shortage = findSpaceShortage(need);
    // Only a package of the installation makes room by removing its other versions.
    const bool forPackage = !updateName.isEmpty() && need.installation == context_.updaterDirectory;
    if (shortage && forPackage && removeOtherPackageVersions()) shortage = findSpaceShortage(need);
    if (!shortage) return true;
    const QChar separator = context_.regional.decimalSeparator;
    ShowLog(QStringLiteral("[错误]磁盘空间不足, 无法") + step + QStringLiteral("升级包: ") +
            fromPath(shortage->folder) + QStringLiteral(" 需要") +
            FormatByteSize(static_cast<int64_t>(shortage->needed), separator) +
            QStringLiteral(", 可用") +
            FormatByteSize(static_cast<int64_t>(shortage->available), separator));
    noteFailure(RunResult::LocalFiles);
    ShowStatus(QStringLiteral("磁盘空间不足"));
    return false;
}

}  // namespace zul
