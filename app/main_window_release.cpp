// Signed releases. With a PublicKey, a package, new updater or migration tool archive is taken
// only when the server's release record for exactly the address (and version) the updater asked
// for, "<file>.release", carries the publisher's signature ("<file>.release.sig") and covers the
// file's size and SHA-256; a package or new updater older than what the installation holds is
// refused unless its record allows it. A package or updater's record is checked before anything
// is downloaded, the migration tool's when its download is complete. A tree without records (404)
// is refused, unless the configuration allows the weaker bytes-only signature
// (AllowBytesOnlySignatures=1): the ".sig" of the file alone is checked then.
#include <filesystem>

#include "code_page.h"
#include "file_version.h"
#include "installed_version.h"
#include "main_window.h"
#include "main_window_helpers.h"
#include "multipart_http_downloader.h"
#include "option_defaults.h"
#include "package_manifest.h"
#include "release_check.h"
#include "url_parts.h"

namespace zul {

bool TfrmMain::bytesOnlySignaturesAllowed() const {
    return optionFile().readString(kOptionSection, u"AllowBytesOnlySignatures", u"0") == u"1";
}

std::string TfrmMain::installedVersionFile() const {
    return context_.updaterDirectory + kInstalledVersionFile;
}

// After a package is in place its version is the floor of later updates.
void TfrmMain::recordInstalledVersion(const QString& version) {
    try {
        writeInstalledVersion(installedVersionFile(), version.toStdString());
    } catch (const std::exception& error) {
        ShowLog(QStringLiteral("[警告]无法记录已安装的版本:") + QString::fromUtf8(error.what()));
    }
}

// The record of `fileUrl` and its signature fetched, verified against the PublicKey and read. A
// refusal is logged and noted (a record or signature that cannot be fetched is a network failure;
// a 404, or one that does not verify or read, refuses the file).
TfrmMain::RecordFetch TfrmMain::fetchSignedRecord(const QString& fileUrl, ReleaseRecord& record) {
    const QString recordUrl = fileUrl + QString::fromLatin1(kReleaseSuffix);
    const QString shownRecord = qs(withoutCredentials(u16(recordUrl)));
    const QString requestName = QStringLiteral("发布记录请求");
    std::string text;
    long status = 0;
    const TreeFileAnswer answer =
        fetchTreeFile({recordUrl, requestName, requestName, kMaxReleaseRecordBytes}, text, status);
    const RunResult notFetched =
        status == 404 ? RunResult::PackageRejected : RunResult::NetworkOrServer;
    QString failure;
    switch (answer) {
        case TreeFileAnswer::Stopped:
            return RecordFetch::Failed;
        case TreeFileAnswer::Absent:
        case TreeFileAnswer::Unreachable:
            if (status == 404 && bytesOnlySignaturesAllowed()) {
                ShowLog(QStringLiteral(
                            "[警告]服务器没有发布记录, 按AllowBytesOnlySignatures=1只验证文件签名"
                            "(较弱: 不能防止旧版本或其他类型的文件冒充):") +
                        shownRecord);
                return RecordFetch::BytesOnly;
            }
            refuseRelease(QStringLiteral("[错误]无法取得发布记录(") + answerStatusText(status) +
                              QStringLiteral("):") + shownRecord,
                          notFetched);
            return RecordFetch::Failed;
        case TreeFileAnswer::SignatureAbsent:
        case TreeFileAnswer::SignatureUnreachable:
            refuseRelease(QStringLiteral("[错误]无法取得签名文件(") + answerStatusText(status) +
                              QStringLiteral("):") + shownRecord + QStringLiteral(".sig"),
                          notFetched);
            return RecordFetch::Failed;
        case TreeFileAnswer::SignatureWrong:
            failure = QStringLiteral("[错误]签名验证失败, 文件不是发布者签名的文件:") + shownRecord;
            break;
        case TreeFileAnswer::Read:
            try {
                record = parseReleaseRecord(text);
                return RecordFetch::Read;
            } catch (const ReleaseRecordError& error) {
                failure = QStringLiteral("[错误]发布记录无法读取(") +
                          QString::fromUtf8(error.what()) + QStringLiteral("):") + shownRecord;
            }
            break;
    }
    refuseRelease(failure, RunResult::PackageRejected);
    return RecordFetch::Failed;
}

// The record of `fileUrl` checked against the request (address and version) and the
// installation's floor. On success it is kept for the check of the downloaded file.
bool TfrmMain::releaseAccepted(const QString& requestedUrl, const ReleaseRequest& request,
                               const std::optional<std::string>& floor) {
    const QString fileUrl = trimControl(requestedUrl);  // as the download task takes it
    const std::optional<std::string> key = configuredPublicKey();
    if (!key) return true;
    if (release_ && release_->url == fileUrl) return true;
    release_.reset();
    releaseFailure_ = RunResult::Interrupted;  // until a refusal says otherwise
    ReleaseRecord record;
    switch (fetchSignedRecord(fileUrl, record)) {
        case RecordFetch::Failed:
            return false;
        case RecordFetch::BytesOnly:
            release_ = ExpectedRelease{fileUrl, request, std::nullopt};
            return true;
        case RecordFetch::Read:
            break;
    }
    if (const std::optional<BindingFault> fault = bindingFault(record, request)) {
        const bool path = *fault == BindingFault::OtherPath;
        const std::string recorded = path ? record.path : record.version.value_or("");
        const std::string asked = path ? request.path : request.version.value_or("");
        return refuseRelease(QStringLiteral("[错误]发布记录与请求的文件不符, 拒绝安装: 记录为[") +
                                 QString::fromStdString(recorded) + QStringLiteral("], 请求的是[") +
                                 QString::fromStdString(asked) + QStringLiteral("]"),
                             RunResult::PackageRejected);
    }
    const InstallOrder order = installOrder(record, floor);
    const QString versions = QStringLiteral("[") +
                             QString::fromStdString(record.version.value_or("")) +
                             QStringLiteral("]低于本机的版本[") +
                             QString::fromStdString(floor.value_or("")) + QStringLiteral("]");
    if (order == InstallOrder::OlderRefused)
        return refuseRelease(
            QStringLiteral("[错误]版本") + versions + QStringLiteral(", 不安装比本机旧的版本"),
            RunResult::PackageRejected);
    if (order == InstallOrder::OlderAllowed)
        ShowLog(QStringLiteral("[信息]发布者允许安装旧版本: 版本") + versions);
    ShowLog(QStringLiteral("[信息]发布记录验证通过:") +
            qs(withoutCredentials(u16(fileUrl + QString::fromLatin1(kReleaseSuffix)))));
    release_ = ExpectedRelease{fileUrl, request, record};
    return true;
}

bool TfrmMain::refuseRelease(const QString& line, RunResult result) {
    releaseFailure_ = result;
    ShowLog(line);
    ShowLog(QStringLiteral("[信息]未安装任何文件"));
    noteFailure(result, line);
    if (result == RunResult::PackageRejected) ShowStatus(QStringLiteral("签名验证失败"));
    return false;
}

// The record of the package about to be fetched: its path below the server's base and its
// version folder, held to the version the installation last installed.
bool TfrmMain::packageReleaseAccepted(const QString& packageUrl, const QString& versionFolder) {
    const ReleaseRequest request{(versionFolder + QLatin1Char('/') + updateName).toStdString(),
                                 versionFolder.toStdString()};
    // The replacement of a revoked installed version is the vendor's word, older or not.
    return releaseAccepted(packageUrl, request,
                           olderReplacementAllowed_ ? std::nullopt
                                                    : readInstalledVersion(installedVersionFile()));
}

// The record of the new updater the version text names, held to the running updater's version.
bool TfrmMain::updaterReleaseAccepted(const QString& exeUrl, const QString& version) {
    const ReleaseRequest request{"zulupdate/" + version.toStdString() + ".exe",
                                 version.toStdString()};
    return releaseAccepted(exeUrl, request, GetFileVersionStr(context_.executablePath));
}

// A manifest whose package is not the one the record describes is not used: a signed manifest
// of another version would rebuild that version.
bool TfrmMain::manifestMatchesRelease(const PackageManifest& manifest, const QString& packageUrl) {
    if (!release_ || release_->url != trimControl(packageUrl) || !release_->record) return true;
    const ReleaseRecord& record = *release_->record;
    if (manifest.packageSize == record.size && manifest.packageSha256 == record.sha256) return true;
    return refuseRelease(QStringLiteral("[错误]升级包清单与发布记录不符, 拒绝安装:") +
                             qs(withoutCredentials(u16(packageUrl))),
                         RunResult::PackageRejected);
}

// The finished download against its release record. The migration tool's record is fetched now
// (its path is its address below the server's base); a package's or updater's was checked
// before the download started.
TfrmMain::DownloadRelease TfrmMain::downloadAgainstRelease() {
    const QString fileUrl = qs(downloader->URL);
    if (!release_ || release_->url != fileUrl) {
        const QString base = httpServer();
        const QString relative = fileUrl.startsWith(base) ? fileUrl.mid(base.size()) : fileUrl;
        if (!releaseAccepted(fileUrl, ReleaseRequest{relative.toStdString(), std::nullopt},
                             std::nullopt)) {
            // A record that cannot be fetched leaves the file for the next run; a refused one
            // takes it away.
            if (releaseFailure_ != RunResult::PackageRejected) return DownloadRelease::Kept;
            discardRefusedDownload();
            return DownloadRelease::Refused;
        }
    }
    if (!release_->record) return DownloadRelease::BytesOnly;
    if (fileMatchesRecord(*release_->record, FLocalFileName)) {
        ShowLog(QStringLiteral("[信息]签名验证通过:") +
                qs(withoutCredentials(u16(fileUrl + QString::fromLatin1(kReleaseSuffix)))));
        return DownloadRelease::Accepted;
    }
    const QString failure =
        QStringLiteral("[错误]签名验证失败, 文件不是发布者签名的文件:") + fromPath(FLocalFileName);
    ShowLog(failure);
    noteFailure(RunResult::PackageRejected, failure);
    discardRefusedDownload();
    return DownloadRelease::Refused;
}

// Neither the file nor its completion mark may lead a later run to use it.
void TfrmMain::discardRefusedDownload() {
    std::error_code ignored;
    std::filesystem::remove(downloader->StateFileName(), ignored);
    std::filesystem::remove(FLocalFileName, ignored);
    ShowLog(QStringLiteral("[信息]已删除下载的文件和状态文件, 未安装任何文件:") +
            fromPath(FLocalFileName));
}

}  // namespace zul
