// The update run: library check, updater check, package download, unpacking, for server
// installations the executable move and the database migration, the confirmation, the restart of
// the caller and the small-version record. Also the updater's replacement of itself and the
// installation of the migration tool.
#include <sys/stat.h>

#include <filesystem>

#include "code_page.h"
#include "file_status.h"
#include "file_version.h"
#include "installed_version.h"
#include "main_window.h"
#include "main_window_helpers.h"
#include "multipart_http_downloader.h"
#include "option_defaults.h"
#include "process_control.h"
#include "url_parts.h"
#include "version_text.h"

namespace zul {
namespace {

const char kRequiredRarVersion[] = "5.40.4.2034";

QString asciiLower(QString text) {
    for (QChar& c : text)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + 32);
    return text;
}

}  // namespace

void TfrmMain::connectRunHandlers() {
    connect(btnUpdate, &QPushButton::clicked, this,
            [this] { guarded([this] { runManually([this] { btnUpdateClick(); }); }); });
    connect(btnTest, &QPushButton::clicked, this,
            [this] { guarded([this] { runManually([this] { btnTestClick(); }); }); });
    connect(btnStopDownload, &QPushButton::clicked, this,
            [this] { guarded([this] { btnStopDownloadClick(); }); });
    connect(btnDownloadFlyway, &QPushButton::clicked, this,
            [this] { guarded([this] { runManually([this] { btnDownloadFlywayClick(); }); }); });
}

void TfrmMain::runManually(const std::function<void()>& handler) {
    if (manualRun_) return;
    manualRun_ = true;
    enabledBeforeRun_.clear();
    for (QPushButton* button : {btnUpdate, btnTest, btnDownloadFlyway}) {
        enabledBeforeRun_.emplace_back(button, button->isEnabled());
        button->setEnabled(false);
    }
    struct EndWhenIdle {
        TfrmMain& window;
        ~EndWhenIdle() { window.endManualRunWhenIdle(); }
    } endWhenIdle{*this};
    handler();
}

void TfrmMain::endManualRunWhenIdle() {
    if (!manualRun_ || reportDepth_ > 0 || pendingSteps_ > 0 || downloader->FileStream) return;
    manualRun_ = false;
    for (const auto& [button, enabled] : enabledBeforeRun_) button->setEnabled(enabled);
}

void TfrmMain::enableUpdateButton() {
    if (!manualRun_) {
        btnUpdate->setEnabled(true);
        return;
    }
    for (auto& [button, enabled] : enabledBeforeRun_)
        if (button == btnUpdate) enabled = true;
}

void TfrmMain::btnUpdateClick() {
    UpdateVersion = edtUrl->text();
    StartUpdate();
}

QString TfrmMain::httpServer() const {
    return QString::fromStdU16String(
        optionFile().readString(kOptionSection, u"HttpServer", kDefaultHttpServer));
}

void TfrmMain::StartUpdate() {
    const std::string rarLibrary = context_.updaterDirectory + "UnRAR.dll";
    if (!isRegularFile(rarLibrary)) {
        ShowLog(QStringLiteral("[错误]解压包【UnRAR.dll】不存在,请检查..."));
        noteFailure(RunResult::LocalFiles);
        enableUpdateButton();
        return;
    }
    RarVersion = GetFileVersionStr(rarLibrary);
    ShowStatus(QStringLiteral("获取RAR版本"));
    if (RarVersion != kRequiredRarVersion) {
        ShowLog(
            QStringLiteral("[错误]解压包【UnRAR.dll】版本不正确,请核对版本号为5.40.4.2034的文件."));
        noteFailure(RunResult::LocalFiles);
        enableUpdateButton();
        return;
    }
    if (UpdateVersion.isEmpty()) {
        ShowLog(QStringLiteral("[错误]传入版本号为空,请检查参数是否正确..."));
        noteFailure(RunResult::BadCommandLine);
        enableUpdateButton();
        return;
    }
    readRunConfiguration();
    ShowLog(QStringLiteral("更新类型:[") + typeName + QStringLiteral("]"));
    // The revocations of the installed version and of the target come first: a shop on a revoked
    // version rolls back or takes the replacement even while a newer target is held back, and a
    // replacement target is then gated like any other.
    if (!revocationsAllowUpdate()) return;
    // A staged rollout that has not reached this shop ends the run before anything else is
    // fetched.
    if (!rolloutLetsRunOn()) return;
    ShowStatus(QStringLiteral("更新自身"));
    UpdateSelf();
    if (!IsUpdateSelfSuccess) return;
    continueUpdateRun();
}

// The run once the updater is known to be current: the migration tool check and the package.
void TfrmMain::continueUpdateRun() {
    if (typeName != QLatin1String("client") && !FlywayExists(FlywayPath)) {
        ShowLog(QStringLiteral("Flyway不存在,请安装..."));
        ShowLog(fromPath(FlywayPath));
        noteFailure(RunResult::Migration, QStringLiteral("Flyway不存在,请安装..."));
        btnDownloadFlyway->show();
        enableUpdateButton();
        return;
    }
    startPackageDownload();
}

void TfrmMain::readRunConfiguration() {
    ShowStatus(QStringLiteral("读取配置"));
    ProfileFile option = optionFile();
    baseUrl = httpServer();
    typeName = asciiLower(QString::fromStdU16String(
        option.readString(kOptionSection, u"UpdateType", kDefaultUpdateType)));
    updateName.clear();
    if (typeName == QLatin1String("client"))
        updateName = QString::fromStdU16String(
            option.readString(kOptionSection, u"ClientUpdateRARName", kDefaultClientUpdateRARName));
    else if (typeName == QLatin1String("datasnap"))
        updateName = QString::fromStdU16String(option.readString(
            kOptionSection, u"DataSnapUpdateRARName", kDefaultDataSnapUpdateRARName));
    else if (typeName == QLatin1String("middleware"))
        updateName = QString::fromStdU16String(option.readString(
            kOptionSection, u"MiddleWareUpdateRARName", kDefaultMiddleWareUpdateRARName));
    DataSnapFileName = QString::fromStdU16String(
        option.readString(kOptionSection, u"DataSnapFileName", kStandardServerExe));
}

void TfrmMain::startPackageDownload() {
    if (!SVersionFileName.isEmpty() && typeName == QLatin1String("datasnap")) {
        context_.boxes->showQuestionOk(u"提示",
                                       u"小版本服务器端不更新, 请手动替换和执行脚本\r\n\r\n"
                                       u"当更新程序稳定之后则可以启用, 确定退出");
        if (FIsAutoRun) {
            noteSuccess(RunResult::NothingToDo);  // not updated by design
            terminate();
            return;
        }
    }
    QString prefix = UpdateVersion;
    if (SVersionFileName.isEmpty()) {
        ShowLog(QStringLiteral("----主版本更新-----"));
        url = baseUrl + UpdateVersion + QLatin1Char('/') + updateName;
    } else {
        prefix = UpdateVersion + QLatin1Char('.') + SVersionFileName;
        url = baseUrl + prefix + QLatin1Char('/') + updateName;
        ShowLog(QStringLiteral("----小版本升级----"));
    }
    // A user name and password in the server's address never reach the log.
    const QString shownUrl = qs(withoutCredentials(u16(url)));
    ShowLog(QStringLiteral("下载升级包 [") + shownUrl + QStringLiteral("]"));
    ShowLog(SVersionFileName.isEmpty() ? QStringLiteral("下载主版本升级包...")
                                       : QStringLiteral("下载小版本升级包..."));
    // With a PublicKey, the package's signed release record comes first, for both roads.
    if (!packageReleaseAccepted(url, prefix)) return;
    // A package the server describes by a manifest is rebuilt from the installation; the
    // download of the whole package is the road when it cannot be.
    if (rebuildFromInstallation(url, prefix)) return;
    const QString stateFile =
        prefix + ExtractUrlFileName(trimControl(url)) + QStringLiteral(".down");
    if (!roomForDownload(GetUpdateDir() + toPath(stateFile))) return;
    bool alreadyDone = false;
    if (!CreateDownloadTask(url, QString(), prefix, alreadyDone)) {
        ShowStatus(QStringLiteral("创建下载失败"));
        ShowLog(QStringLiteral("创建下载任务失败"));
        noteFailure(RunResult::LocalFiles);
        return;
    }
    if (!alreadyDone) {
        ShowStatus(QStringLiteral("下载中"));
        ShowLog(QStringLiteral("文件【") + shownUrl + QStringLiteral("】下载中..."));
    }
}

void TfrmMain::FinishUpdate() {
    ShowLog(QStringLiteral("开始解压升级包文件..."));
    ShowStatus(QStringLiteral("解包中"));
    lastArchiveError_ = 0;
    const std::vector<std::string> removals = planDroppedFileRemoval();
    const std::optional<std::string> versionBefore = readInstalledVersion(installedVersionFile());
    startRollbackSet(FLocalFileName, removals);
    if (!ExtractPackage(FLocalFileName, context_.updaterDirectory)) {
        discardRollbackSet();
        ShowLog(QStringLiteral("解压升级包失败,请重试..."));
        noteFailure(packageUnusable(lastArchiveError_) ? RunResult::PackageRejected
                                                       : RunResult::LocalFiles);
        if (packageUnusable(lastArchiveError_)) discardUnusableDownload();
        return;
    }
    ShowLog(QStringLiteral("解压升级包成功."));
    reportFacts_.packagePlaced = true;
    logDroppedFilesRemoved(removals);
    const QString installed = SVersionFileName.isEmpty()
                                  ? UpdateVersion
                                  : UpdateVersion + QLatin1Char('.') + SVersionFileName;
    recordInstalledVersion(installed);
    rollbackVersions_ = {versionBefore, installed};
    if (!isServerType(typeName)) completeRollbackSet();
    removeOtherPackageVersions();
    if (isServerType(typeName))
        finishServerUpdate();
    else
        finishClientUpdate();
}

// The files that earlier versions shipped and this one does not go with the placement of the
// package's files (and come back if it is undone); one the shop changed stays, with a line.
std::vector<std::string> TfrmMain::planDroppedFileRemoval() {
    const DroppedFiles::Plan plan =
        droppedFiles_.plan(FLocalFileName, [this](const std::string& entry) {
            return context_.updaterDirectory + context_.codePage.encode(utf8ToUtf16(entry));
        });
    for (const std::string& entry : plan.changed)
        ShowLog(QStringLiteral("[信息]保留本机修改过的文件(新版本已不再包含):") +
                QString::fromStdString(entry));
    std::vector<std::u16string> names;
    for (const std::string& entry : plan.remove) names.push_back(utf8ToUtf16(entry));
    Rarchive->SetFilesToRemove(std::move(names));
    return plan.remove;
}

void TfrmMain::logDroppedFilesRemoved(const std::vector<std::string>& removals) {
    int removed = 0;
    for (const std::string& entry : removals) {
        const std::string path =
            context_.updaterDirectory + context_.codePage.encode(utf8ToUtf16(entry));
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) ++removed;
    }
    if (removed > 0)
        ShowLog(QStringLiteral("[信息]已删除新版本不再包含的文件:") + QString::number(removed) +
                QStringLiteral("个"));
}

void TfrmMain::finishServerUpdate() {
    if (DataSnapFileName != QString::fromUtf16(kStandardServerExe))
        ReplaceRunningFile(toPath(QString::fromUtf16(kStandardServerExe)), toPath(DataSnapFileName),
                           context_.updaterDirectory, *context_.processes, context_.pause);
    completeRollbackSet();
    ShowLog(QStringLiteral("执行更新脚本..."));
    ShowStatus(QStringLiteral("执行脚本"));
    CommandStr = BuildFlywayCommand(FlywayPath);
    if (!RunCommand(CommandStr)) {
        ShowLog(QStringLiteral("执行数据库升级失败"));
        ShowLog(QStringLiteral("请检查是否Flyway已正常下载安装"));
        ShowLog(QStringLiteral("请检查脚本是否类似V1.1__sql.txt"));
        noteFailure(RunResult::Migration, QStringLiteral("执行数据库升级失败"));
        context_.boxes->showMessage(
            u16(context_.applicationTitle),
            u"执行数据库升级失败, 请处理问题后执行目录下[重新运行上次更新.cmd]来重新进行更新");
        return;
    }
    ShowLog(QStringLiteral("服务端或中间件更新完成"));
    if (!callerStartConfirmed()) {
        noteSuccess(RunResult::UpdatedNotStarted);
        pauseDownloader();
        return;
    }
    const bool callerStarted = RelaunchCaller(QStringLiteral("运行Snap["));
    recordSmallVersion();
    noteSuccess(callerStarted ? RunResult::Updated : RunResult::UpdatedNotStarted);
    terminate();
}

void TfrmMain::finishClientUpdate() {
    ShowLog(QStringLiteral("不是服务端和中间件, 不执行脚本..."));
    ShowLog(QStringLiteral("客户端更新结束..."));
    if (!callerStartConfirmed()) {
        noteSuccess(RunResult::UpdatedNotStarted);
        return;
    }
    const bool callerStarted = RelaunchCaller(QStringLiteral("运行原始调用程序["));
    if (!FIsAutoRun) return;
    recordSmallVersion();
    noteSuccess(callerStarted ? RunResult::Updated : RunResult::UpdatedNotStarted);
    terminate();
}

// The confirmation before the caller starts again. A box nobody answered (closed by the countdown,
// or by a signal that ends the updater) starts the caller as Yes would: the shop gets its program
// back; only a person's No leaves it stopped.
bool TfrmMain::callerStartConfirmed() {
    if (!cbNeedCommit->isChecked()) return true;
    if (context_.boxes->askYesNo(u"提示", u"更新完成是否启动软件?")) return true;
    if (!countdown_->expired() && !interruptPending_) return false;
    ShowLog(QStringLiteral("[信息]无人确认, 自动启动软件"));
    return true;
}

void TfrmMain::recordSmallVersion() {
    if (FIsAutoRun && IsUpdateSelfSuccess && (UpdateType == 1 || UpdateType == 2))
        WriteSmallVersion(UpdateType == 1);
}

// ---------------------------------------------------------------- the updater itself

void TfrmMain::btnTestClick() {
    UpdateSelf();
}

void TfrmMain::UpdateSelf() {
    ShowLog(QStringLiteral("准备更新升级程序..."));
    if (!publicKeyUsable()) {
        noteFailure(RunResult::LocalFiles);
        enableUpdateButton();
        IsUpdateSelfSuccess = false;
        return;
    }
    const QString base = httpServer();
    const QString ownVersion = QString::fromStdString(GetFileVersionStr(context_.executablePath));
    QString answer;
    HttpGetText(base + QStringLiteral("zulupdate/zulupdateversion.txt"), answer);
    // The text goes into a URL: only a plain version, without the line break an editor adds.
    const std::optional<QString> named = serverUpdaterVersion(answer);
    if (!named) {
        if (!answer.isEmpty()) {
            ShowLog(QStringLiteral("[错误]服务器的升级程序版本号不是四段十进制数字, 拒绝使用:[") +
                    printableExcerpt(answer) + QStringLiteral("]"));
            noteFailure(RunResult::NetworkOrServer);
        }
        ShowLog(QStringLiteral("取更新版本号异常,请检查网络状态..."));
        noteFailure(RunResult::NetworkOrServer);
        enableUpdateButton();
        IsUpdateSelfSuccess = false;
        return;
    }
    const QString serverVersion = *named;
    serverUpdaterVersion_ = serverVersion;
    if (serverVersion == ownVersion) {
        ShowLog(QStringLiteral("版本为最新,不需要更新..."));
        enableUpdateButton();
        IsUpdateSelfSuccess = true;
        return;
    }
    IsUpdateSelfSuccess = false;
    bool alreadyDone = false;
    const QString exeUrl =
        base + QStringLiteral("zulupdate/") + serverVersion + QStringLiteral(".exe");
    // With a PublicKey, the new updater's signed record must name it, and it must not be older.
    if (!updaterReleaseAccepted(exeUrl, serverVersion)) {
        enableUpdateButton();
        return;
    }
    if (!CreateDownloadTask(exeUrl, QStringLiteral("self"), QString(), alreadyDone)) {
        ShowLog(QStringLiteral("创建下载任务失败..."));
        noteFailure(RunResult::LocalFiles);
        return;
    }
    if (!alreadyDone) {
        ShowLog(QStringLiteral("开始下载升级程序自身..."));
        IsUpdateSelf = true;
    }
}

void TfrmMain::FinishUpdateSelf() {
    ShowLog(QStringLiteral("下载升级程序成功, 即将重启主程序进行版本更新...."));
    if (!callerStartConfirmed()) {
        noteSuccess(RunResult::NewUpdaterDownloaded);  // ready for the caller's next start
        return;
    }
    RelaunchCaller(QStringLiteral("运行原始调用程序["));
    ShowLog(QStringLiteral("正在结束程序..."));
    if (!FIsAutoRun) return;
    noteSuccess(RunResult::NewUpdaterDownloaded);
    terminate();
}

// A new updater that is not the version the server named would be downloaded again by every
// run it starts, and the package never reached: it is refused, and the run goes on with the
// updater it has.
// A file stamped as another program of the release (the RAR library, the publisher) carries the
// same version: put in the updater's place it would run instead of the updater on every start,
// and no later update could repair that, so it is refused the same way.
bool TfrmMain::newUpdaterIsTheNamedOne() {
    const QString stamped = QString::fromStdString(GetFileVersionStr(FLocalFileName));
    const std::string program = stampedProgramName(FLocalFileName);
    if (program != kUpdaterProgramName) {
        ShowLog(QStringLiteral("[错误]下载的升级程序不是升级程序(程序名[") +
                QString::fromStdString(program) + QStringLiteral("], 应为[") +
                QLatin1String(kUpdaterProgramName) +
                QStringLiteral("]), 已删除, 继续使用当前升级程序更新"));
    } else if (!serverUpdaterVersion_.isEmpty() && stamped == serverUpdaterVersion_) {
        return true;
    } else {
        ShowLog(QStringLiteral("[错误]下载的升级程序版本号[") + stamped +
                QStringLiteral("]与服务器指定的版本号[") + serverUpdaterVersion_ +
                QStringLiteral("]不符, 已删除, 继续使用当前升级程序更新"));
    }
    std::error_code ignored;
    std::filesystem::remove(FLocalFileName, ignored);
    std::filesystem::remove(downloader->StateFileName(), ignored);
    return false;
}

// The package download starts from the event loop, once the report of the refused updater's
// download is over.
void TfrmMain::continueWithoutNewUpdater() {
    IsUpdateSelf = false;
    IsUpdateSelfSuccess = true;
    queueRunStep([this] { continueUpdateRun(); });
}

// ---------------------------------------------------------------- the migration tool

void TfrmMain::btnDownloadFlywayClick() {
    if (FlywayExists(FlywayPath)) {
        ShowLog(QStringLiteral("Flyway已安装..."));
        ShowLog(QStringLiteral("请手动执行更新..."));
        return;
    }
    if (!publicKeyUsable()) return;
    // The archive is stored in the tool folder: only a trusted folder receives it.
    if (!ToolFolderTrusted()) return;
    baseUrl = httpServer();
    ShowLog(QStringLiteral("下载Flyway..."));
    bool alreadyDone = false;
    if (!CreateDownloadTask(baseUrl + QStringLiteral("flyway.rar"), fromPath(FlywayPath), QString(),
                            alreadyDone)) {
        ShowLog(QStringLiteral("创建下载Flyway失败,请重试..."));
        return;
    }
    // A download found complete has been unpacked already; only a running one is the tool's.
    if (!alreadyDone) IsDownFlyway = true;
}

void TfrmMain::FinishFlywayDownload() {
    lastArchiveError_ = 0;
    if (ToolFolderTrusted() && ExtractPackage(FLocalFileName, FlywayPath)) {
        ShowLog(QStringLiteral("请手动执行更新..."));
    } else {
        ShowLog(QStringLiteral("解压Flyway失败,请重试..."));
        if (packageUnusable(lastArchiveError_)) discardUnusableDownload();
    }
}

}  // namespace zul
