// Downloads: the download task acting on the resume decision, and the handlers of the downloader's
// reports (statistics, segments, positions, the final report, background errors).
#include <sys/stat.h>

#include <QColor>
#include <QEvent>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "download_decision.h"
#include "download_state_file.h"
#include "download_stats_text.h"
#include "file_status.h"
#include "http_remote_files.h"
#include "http_text_request.h"
#include "local_fault_text.h"
#include "main_window.h"
#include "main_window_helpers.h"
#include "multi_progress_bar.h"
#include "multipart_http_downloader.h"
#include "program_mode.h"
#include "url_parts.h"

namespace zul {
namespace {

// How the removal of a file went. The system refusing to remove a file it holds (in use,
// protected, on a read-only mount) is no error of its own: the test that finds the file still
// there reports it. Any other failure is an error with its log line.
enum class Removal { Done, Refused, Failed };

// Removes a file if it exists; when that does not succeed, `failure` holds the text of the log
// line.
Removal removeFile(const std::string& path, QString& failure, const CodePage& codePage) {
    std::error_code error;
    std::filesystem::remove(path, error);
    if (!error) return Removal::Done;
    failure = QStringLiteral("[错误]删除文件异常, 可能需要手动删除:") + qs(codePage.decode(path));
    for (std::errc refusal : {std::errc::permission_denied, std::errc::operation_not_permitted,
                              std::errc::device_or_resource_busy, std::errc::text_file_busy,
                              std::errc::read_only_file_system})
        if (error == refusal) return Removal::Refused;
    return Removal::Failed;
}

bool completionMarked(const std::string& stateFile, const CodePage& codePage) {
    return isRegularFile(stateFile) &&
           ProfileFile(stateFile, codePage).readBool(u"Complete", u"Completed", false);
}

// The new updater arrives under this name beside the running one and becomes "ZulUpdate1.exe"
// only when it is whole and on the disk: the calling program installs any "ZulUpdate1.exe" it
// finds, so a partial one must never carry that name.
constexpr char kNewUpdater[] = "ZulUpdate1.exe";
constexpr char kNewUpdaterPartial[] = "ZulUpdate1.exe.download";

// Where the file of each kind is stored: the new updater beside the running one, under a
// temporary name (an older copy of both is removed first, so that it is always fetched anew), a
// package in the updater's Update folder, the migration tool in the Update folder below the
// tool's own folder.
std::string localFileOf(DownloadKind kind, const std::string& updaterDirectory,
                        const QString& targetFolder, const QString& prefixedName,
                        const CodePage& codePage) {
    if (kind == DownloadKind::NewUpdater) {
        std::error_code ignored;  // a file that cannot be removed is opened all the same
        std::filesystem::remove(updaterDirectory + kNewUpdater, ignored);
        std::filesystem::remove(updaterDirectory + kNewUpdaterPartial, ignored);
        return updaterDirectory + kNewUpdaterPartial;
    }
    const std::string folder =
        (kind == DownloadKind::UpdatePackage ? updaterDirectory
                                             : codePage.encode(u16(targetFolder))) +
        "Update/";
    std::filesystem::create_directories(folder);
    return folder + codePage.encode(u16(prefixedName));
}

// A download from the start makes a state file of the same name stale: its completion mark and
// its parts describe a file that is being written anew. Left in place, an interrupted download
// would later be taken for complete, or resumed with parts it does not hold. It is removed first;
// when that fails, no download starts.
bool startFreshDownload(TfrmMain& window, const std::string& stateFile) {
    QString failure;
    if (removeFile(stateFile, failure, window.context().codePage) != Removal::Done) {
        window.ShowLog(failure);
        return false;
    }
    window.downloader->FileStream = DownloadFile::create(window.FLocalFileName);
    window.downloader->Start();
    return true;
}

// A state file that cannot be resumed from (damaged, more parts than a download has, unreadable)
// is said once in the log, removed, and the file fetched from the start.
bool resumeOrStartAfresh(TfrmMain& window, const std::string& stateFile) {
    try {
        window.downloader->FileStream = DownloadFile::openForWriting(window.FLocalFileName);
        window.downloader->Resume();
        return true;
    } catch (const DownloadStateError&) {
        window.downloader->FileStream.reset();
        window.ShowLog(QStringLiteral("[信息]下载状态文件无法使用, 已删除, 重新开始下载:") +
                       qs(window.context().codePage.decode(stateFile)));
    }
    return startFreshDownload(window, stateFile);
}

// Closing the window ends a text request that waits; the window closes all the same.
class WindowCloseStops : public QObject {
public:
    explicit WindowCloseStops(TextRequestStop& stop) : stop_(stop) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) stop_.stop();
        return QObject::eventFilter(watched, event);
    }

private:
    TextRequestStop& stop_;
};

}  // namespace

void TfrmMain::createDownloader() {
    downloader =
        std::make_unique<TMultipartHttpDownloader>(context_.codePage, context_.downloaderTuning);
    downloader->SetStateFileName("state.down");
    downloader->OnShowStats = [this] { downloaderShowStats(); };
    downloader->OnProgressAddSegment = [this](int64_t start, int64_t span, int64_t position) {
        downloaderProgressAddSegment(start, span, position);
    };
    downloader->OnProgressSetPosition = [this](int index, int64_t position) {
        downloaderProgressSetPosition(index, position);
    };
    downloader->OnRequestDone = [this](int code, const std::u16string& reason) {
        reportRequestDone(code, qs(reason));
    };
    downloader->OnBgException = [this](const std::exception& error, bool& canClose) {
        // A write of the local file that failed (a full disk, no write access) is said as what
        // it is; the abort that follows is no status of the server.
        const auto* local = dynamic_cast<const std::system_error*>(&error);
        abortedForLocalFault_ = local != nullptr;
        if (local) {
            ShowLog(QStringLiteral("[错误]") + localFaultText(local->code().value()) +
                    QStringLiteral(", 无法写入下载的文件:") + fromPath(FLocalFileName));
            noteFailure(RunResult::LocalFiles);
        }
        downloaderBgException(fromPath(error.what()), canClose);
    };
    downloader->OnNotice = [this](DownloadNotice notice, const std::u16string& detail) {
        downloaderNotice(notice, qs(detail));
    };
    downloader->OnProgressClear = [this] { pbDownBar->Clear(); };
}

QWidget* TfrmMain::createDownloadBar() {
    return pbDownBar = new TMultiProgressBar(this);
}

void TfrmMain::ShowStatus(const QString& text) {
    sbStatus->setPanelText(0, QStringLiteral("状态:") + text);
}

QString TfrmMain::ExtractUrlFileName(const QString& url) {
    QString name = url;
    qsizetype slash;
    while ((slash = name.indexOf(QLatin1Char('/'))) >= 0) name.remove(0, slash + 1);
    return name;
}

bool TfrmMain::CreateDownloadTask(const QString& urlArgument, const QString& targetFolder,
                                  const QString& prefix, bool& alreadyDone) {
    alreadyDone = false;
    abortedForLocalFault_ = false;
    const QString taskUrl = trimControl(urlArgument);
    pbDownBar->Clear();
    downloader->URL = u16(taskUrl);
    downloader->MultiThreaded = true;
    downloader->PartCount = sePartCount->value();
    ShowLog(QStringLiteral("[信息]获取文件[") + qs(withoutCredentials(u16(taskUrl))) +
            QStringLiteral("]信息..."));
    const QString fileName = ExtractUrlFileName(taskUrl);
    const std::string stateFile =
        context_.updaterDirectory + "Update/" + toPath(prefix + fileName) + ".down";
    downloader->SetStateFileName(stateFile);
    const bool complete = completionMarked(stateFile, context_.codePage);
    if (fileName.isEmpty()) {
        ShowLog(QStringLiteral("任务失败,无法获得文件名"));
        return false;
    }
    const QString prefixedName = prefix + fileName;
    const DownloadKind kind = downloadKindOf(u16(targetFolder));
    if (kind != DownloadKind::UpdatePackage) spaceCheckPending_ = false;  // a package's check only
    FLocalFileName =
        localFileOf(kind, context_.updaterDirectory, targetFolder, prefixedName, context_.codePage);
    ShowLog(QStringLiteral("[信息]文件名:[") + prefixedName + QStringLiteral("]"));
    const DownloadFacts facts{cbIfResume->isChecked(), isRegularFile(FLocalFileName), complete,
                              isRegularFile(stateFile)};
    const DownloadDecision decision = decideDownloadStart(facts);
    ShowLog(facts.resume ? QStringLiteral("----使用[断点续传]功能----")
                         : QStringLiteral("----未使用断点续传功能----"));

    bool started = false;
    switch (decision.start) {
        case DownloadStart::AlreadyComplete:
            ShowLog(QStringLiteral("断点续传, 已下载完成, 执行解包"));
            alreadyDone = true;
            runFollowUpOfFinishedTask(kind);
            return true;
        case DownloadStart::Resume:
            started = resumeOrStartAfresh(*this, stateFile);
            break;
        case DownloadStart::DiscardComplete:
        case DownloadStart::DiscardPartial:
            if (!discardEarlierDownload(decision.start == DownloadStart::DiscardComplete,
                                        stateFile))
                return false;
            started = startFreshDownload(*this, stateFile);
            break;
        case DownloadStart::Fresh:
            started = startFreshDownload(*this, stateFile);
            break;
    }
    if (!started) return false;
    noteRunningKind(kind);
    if (decision.showsRunningDownload) {
        sbStatus->setPanelText(6, QStringLiteral("文件名:") + prefixedName);
        btnStopDownload->show();
    }
    return true;
}

// Removes the local file and the state file of an earlier download that is not to be resumed.
// A local file the system refuses to remove still lets the state file go; the test after both
// removals then ends the task.
bool TfrmMain::discardEarlierDownload(bool wasComplete, const std::string& stateFile) {
    ShowLog(wasComplete ? QStringLiteral("[信息]文件已下载完成")
                        : QStringLiteral("[信息]文件未下载完成"));
    ShowLog(wasComplete ? QStringLiteral("[信息]删除已下载文件和状态文件")
                        : QStringLiteral("[信息]删除已下载文件和状态文件,重新开始下载"));
    for (const std::string& file : {FLocalFileName, stateFile}) {
        QString failure;
        if (removeFile(file, failure, context_.codePage) == Removal::Failed) {
            ShowLog(failure);
            return false;
        }
    }
    return !isRegularFile(FLocalFileName);
}

// The kind of the download now running decides its follow-up; the flag of another kind left from
// an earlier download must not send this one to the wrong follow-up. It is noted once the
// download has started, so a task that starts nothing leaves the flags as they were.
void TfrmMain::noteRunningKind(DownloadKind kind) {
    IsUpdateSelf = kind == DownloadKind::NewUpdater;
    IsDownFlyway = kind == DownloadKind::MigrationTool;
}

// A file found complete goes straight to the follow-up of its own kind: a package is unpacked
// into the updater's directory, the migration tool into its folder.
void TfrmMain::runFollowUpOfFinishedTask(DownloadKind kind) {
    IsUpdateSelf = false;
    IsDownFlyway = false;
    if (!downloadSignatureAccepted()) return;
    switch (kind) {
        case DownloadKind::UpdatePackage:
            FinishUpdate();
            break;
        case DownloadKind::NewUpdater:
            FinishUpdateSelf();
            break;
        case DownloadKind::MigrationTool:
            FinishFlywayDownload();
            break;
    }
}

// A package download is checked for room once its size is known: a resumed one before it
// resumes (only the bytes still missing count), a fresh one at its first answer, before any part
// is fetched.
bool TfrmMain::roomForDownload(const std::string& stateFile) {
    spaceCheckPending_ = true;
    const std::string local = stateFile.substr(0, stateFile.size() - std::string(".down").size());
    if (!cbIfResume->isChecked() || !isRegularFile(local) || !isRegularFile(stateFile) ||
        completionMarked(stateFile, context_.codePage))
        return true;
    DownloadState state;
    try {
        state = DownloadStateFile(stateFile, context_.codePage).read();
    } catch (const DownloadStateError&) {
        return true;  // the download starts afresh and is checked at its first answer
    }
    int64_t held = 0;
    for (const DownloadPart& part : state.Parts) held += part.DataCount;
    const auto length = static_cast<uint64_t>(std::max<int64_t>(0, state.ContentLength));
    return roomForPackage(
        length - std::min<uint64_t>(length, static_cast<uint64_t>(std::max<int64_t>(0, held))),
        length, QStringLiteral("下载"));
}

void TfrmMain::downloaderShowStats() {
    // The first answer has told the length, and no part has begun: the moment to check the room.
    if (spaceCheckPending_ && downloader->ContentLength() > 0 && downloader->Parts().empty()) {
        spaceCheckPending_ = false;
        const auto length = static_cast<uint64_t>(downloader->ContentLength());
        if (!roomForPackage(length, length, QStringLiteral("下载"))) downloader->Abort();
    }
    const QChar separator = context_.regional.decimalSeparator;
    sbStatus->setPanelText(1, TotalSizeText(downloader->ContentLength(), separator));
    sbStatus->setPanelText(2, ReceivedText(downloader->TotalCount(), separator));
    sbStatus->setPanelText(3, PercentDoneText(downloader->PercentDone()));
    sbStatus->setPanelText(4, SpeedText(downloader->CurSpeed(), separator));
    sbStatus->setPanelText(5, ElapsedText(downloader->ElapsedTime()));
}

void TfrmMain::downloaderProgressAddSegment(int64_t StartOffset, int64_t ASpan, int64_t InitPos) {
    pbDownBar->AddSegment(StartOffset, ASpan, InitPos, QColor(Qt::green));
}

void TfrmMain::downloaderProgressSetPosition(int Index, int64_t Position) {
    pbDownBar->SetPosition(Index, Position);
}

void TfrmMain::reportRequestDone(int ErrorCode, const QString& Reason) {
    struct Depth {
        TfrmMain& window;
        explicit Depth(TfrmMain& w) : window(w) { ++window.reportDepth_; }
        ~Depth() {
            --window.reportDepth_;
            window.endManualRunWhenIdle();
            window.checkAutomaticRunEnded();
        }
    } depth(*this);
    downloaderRequestDone(ErrorCode, Reason);
}

// The downloader reports 200 only after the file is flushed to the disk, so the mark never
// claims more than the disk holds. The downloader writes it with its own sections in one go, so
// the Pause that follows finds nothing left to write. A mark that cannot be written costs only
// the next run's shortcut: it is logged and the follow-up runs all the same.
void TfrmMain::markDownloadComplete() {
    try {
        downloader->MarkComplete();
    } catch (const std::exception& error) {
        ShowLog(QStringLiteral("[错误]无法写入下载完成标记:") + QString::fromUtf8(error.what()));
    }
}

// The whole new updater, on the disk under its temporary name, takes its final name. It gets
// the mode of a program first: the calling program puts it in place and starts it, and a file
// that becomes visible under its name is already one that can run.
bool TfrmMain::placeNewUpdater() {
    const std::string target = context_.updaterDirectory + kNewUpdater;
    std::error_code error;
    if (::chmod(FLocalFileName.c_str(), programFileMode()) != 0)
        error = std::error_code(errno, std::generic_category());
    if (!error) std::filesystem::rename(FLocalFileName, target, error);
    if (error) {
        ShowLog(QStringLiteral("[错误]无法将下载的升级程序改名为ZulUpdate1.exe:") +
                QString::fromStdString(error.message()));
        noteFailure(RunResult::LocalFiles);
        return false;
    }
    syncParentDirectory(target);
    FLocalFileName = target;
    return true;
}

// A package that cannot be opened or unpacked is of no use: the mark and the file go, so that
// the next run fetches it again instead of failing on the same bytes for ever.
void TfrmMain::discardUnusableDownload() {
    std::error_code ignored;
    std::filesystem::remove(downloader->StateFileName(), ignored);
    std::filesystem::remove(FLocalFileName, ignored);
    ShowLog(QStringLiteral("[信息]升级包无法解压, 已删除, 下次更新时重新下载:") +
            fromPath(FLocalFileName));
}

void TfrmMain::downloaderNotice(DownloadNotice notice, const QString& detail) {
    switch (notice) {
        case DownloadNotice::ServerBusy:
            ShowLog(QStringLiteral("[信息]服务器忙或连接失败(") + detail +
                    QStringLiteral("), 稍后自动重试..."));
            break;
        case DownloadNotice::FileReplaced:
            ShowLog(QStringLiteral("[信息]服务器上的文件已更换(") + detail +
                    QStringLiteral("), 丢弃已下载部分, 从头重新下载"));
            break;
        case DownloadNotice::NoProgress:
            ShowLog(QStringLiteral("[错误]下载长时间没有进展, 结束下载, 最后错误:") + detail);
            noteFailure(RunResult::NetworkOrServer);
            break;
        case DownloadNotice::CheckpointFailed:
            ShowLog(QStringLiteral("[警告]无法写入下载状态文件, 下载继续:") + detail);
            break;
    }
}

void TfrmMain::downloaderRequestDone(int ErrorCode, const QString& Reason) {
    const QString downloadUrl = qs(withoutCredentials(downloader->URL));
    spaceCheckPending_ = false;
    // The abort that follows a failed write of the local file: its line is already in the log.
    if (abortedForLocalFault_ && ErrorCode == 503) {
        btnStopDownload->hide();
        downloader->FileStream.reset();
        return;
    }
    if (ErrorCode == 200) {
        markDownloadComplete();
        downloader->Pause();
        // A file without a valid signature goes no further: the run ends as a failed download
        // ends.
        if (downloadSignatureAccepted()) {
            if (IsDownFlyway) {
                FinishFlywayDownload();
                IsDownFlyway = false;
            } else if (IsUpdateSelf) {
                if (!newUpdaterIsTheNamedOne())
                    continueWithoutNewUpdater();
                else if (placeNewUpdater())
                    FinishUpdateSelf();
            } else {
                FinishUpdate();
            }
        }
    } else if (ErrorCode == 404 || ErrorCode == 410) {  // 410: taken down for good
        ShowLog(QStringLiteral("服务器不存在文件:") + downloadUrl);
        noteFailure(RunResult::NetworkOrServer);
        context_.boxes->showMessage(
            u16(context_.applicationTitle),
            u16(QStringLiteral("服务器不存在文件:") + downloadUrl + QLatin1Char('\r') +
                QStringLiteral("请检查是否正确设置版本和更新服务地址")));
        downloader->Pause();
    } else if (ErrorCode >= 400) {
        // The downloader's own verdict (ranges ignored, answers that disagree about the file, a
        // redirection refused) gets its reason in the line: the code alone would read like a
        // server's status.
        ShowLog(QStringLiteral("下载失败,错误码:") + QString::number(ErrorCode) +
                (downloader->EndedByVerdict() ? QStringLiteral(" ") + Reason : QString()));
        noteFailure(RunResult::NetworkOrServer);
    } else if (ErrorCode == 204) {
        ShowLog(QStringLiteral("分块下载完成:") + Reason);
    }
    btnStopDownload->hide();
    downloader->FileStream.reset();
}

void TfrmMain::downloaderBgException(const QString& message, bool& CanClose) {
    ShowLog(QStringLiteral("下载发生异常:") + message);
    noteFailure(RunResult::LocalFiles);
    btnStopDownload->hide();
    downloader->Abort();
    try {
        ShowLog(QStringLiteral("正在清理下载文件..."));
        std::error_code ignored;
        std::filesystem::remove(downloader->StateFileName(), ignored);
        std::filesystem::remove(FLocalFileName, ignored);
    } catch (...) {
    }
    CanClose = true;
}

// While a text request waits or a rebuild fetches its ranges no download runs: the button ends
// the wait or the rebuild instead.
void TfrmMain::btnStopDownloadClick() {
    if (waitingTextRequest_) {
        waitingTextRequest_->stop();
    } else if (runningRebuild_) {
        runningRebuild_->stop();
    } else {
        downloader->Pause();
    }
    enableUpdateButton();
    ShowLog(QStringLiteral("终止下载..."));
}

void TfrmMain::pauseDownloader() {
    downloader->Pause();
}

bool TfrmMain::HttpGetText(const QString& textUrl, QString& text) {
    std::u16string body;
    bool stopped = false;
    HttpTextOptions options = context_.textRequest;
    if (autoRun_.active) options.overallLimit = context_.unattendedTextLimit;
    const bool received = waitForTextRequest(
        options,
        [&](const HttpTextOptions& options) {
            return zul::HttpGetText(
                u16(textUrl), body, [this](const std::u16string& line) { ShowLog(qs(line)); },
                options);
        },
        stopped);
    text = qs(body);
    return received;
}

bool TfrmMain::waitForTextRequest(HttpTextOptions options,
                                  const std::function<bool(const HttpTextOptions&)>& request,
                                  bool& stopped) {
    TextRequestStop stop;
    options.stop = &stop;
    WindowCloseStops closing(stop);
    installEventFilter(&closing);
    struct Waiting {
        TfrmMain& window;
        bool buttonWasHidden;
        ~Waiting() {
            window.waitingTextRequest_ = nullptr;
            window.btnStopDownload->setHidden(buttonWasHidden);
        }
    } waiting{*this, btnStopDownload->isHidden()};
    const ButtonsHeldDisabled runButtons{btnUpdate, btnTest, btnDownloadFlyway};
    waitingTextRequest_ = &stop;
    btnStopDownload->show();
    const bool result = request(options);
    stopped = stop.stopped();
    return result;
}

}  // namespace zul
