// Downloads: the download task with its resume decision, and the handlers of the downloader's
// reports (statistics, segments, positions, the final report, background errors).
#include <QColor>
#include <filesystem>

#include "download_stats_text.h"
#include "http_text_request.h"
#include "mainFrm.h"
#include "mainFrm_shared.h"
#include "multi_progress_bar.h"
#include "multipart_http_downloader.h"

namespace zul {
namespace {

enum class DownloadKind { Package, Updater, Tool };

DownloadKind kindOf(const QString& targetFolder) {
    if (targetFolder.isEmpty()) return DownloadKind::Package;
    if (targetFolder == QLatin1String("self")) return DownloadKind::Updater;
    return DownloadKind::Tool;
}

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
    return fileExists(stateFile) &&
           ProfileFile(stateFile, codePage).readBool(u"Complete", u"Completed", false);
}

// Where the file of each kind is stored: the new updater beside the running one (an older copy is
// removed first, so that it is always fetched anew), a package in the updater's Update folder,
// the migration tool in the Update folder below the tool's own folder.
std::string localFileOf(DownloadKind kind, const std::string& updaterDirectory,
                        const QString& targetFolder, const QString& prefixedName,
                        const CodePage& codePage) {
    if (kind == DownloadKind::Updater) {
        const std::string file = updaterDirectory + "ZulUpdate1.exe";
        std::error_code ignored;  // a file that cannot be removed is opened all the same
        std::filesystem::remove(file, ignored);
        return file;
    }
    const std::string folder =
        (kind == DownloadKind::Package ? updaterDirectory : codePage.encode(u16(targetFolder))) +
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

}  // namespace

void TfrmMain::createDownloader() {
    downloader = std::make_unique<TMultipartHttpDownloader>(context_.codePage);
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
        downloaderBgException(fromPath(error.what()), canClose);
    };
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
    const QString taskUrl = trimControl(urlArgument);
    pbDownBar->Clear();
    downloader->URL = u16(taskUrl);
    downloader->MultiThreaded = true;
    downloader->PartCount = sePartCount->value();
    ShowLog(QStringLiteral("[信息]获取文件[") + taskUrl + QStringLiteral("]信息..."));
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
    const DownloadKind kind = kindOf(targetFolder);
    FLocalFileName =
        localFileOf(kind, context_.updaterDirectory, targetFolder, prefixedName, context_.codePage);
    ShowLog(QStringLiteral("[信息]文件名:[") + prefixedName + QStringLiteral("]"));
    const bool localExists = fileExists(FLocalFileName);

    if (cbIfResume->isChecked()) {
        ShowLog(QStringLiteral("----使用[断点续传]功能----"));
        if (localExists && complete && fileExists(stateFile)) {
            ShowLog(QStringLiteral("断点续传, 已下载完成, 执行解包"));
            alreadyDone = true;
            runFollowUpOfFinishedTask(static_cast<int>(kind));
            return true;
        }
        if (localExists && fileExists(stateFile)) {
            downloader->FileStream = DownloadFile::openForWriting(FLocalFileName);
            downloader->Resume();
        } else if (!startFreshDownload(*this, stateFile)) {
            return false;
        }
        noteRunningKind(static_cast<int>(kind));
        sbStatus->setPanelText(6, QStringLiteral("文件名:") + prefixedName);
        btnStopDownload->show();
        return true;
    }

    ShowLog(QStringLiteral("----未使用断点续传功能----"));
    if (localExists) {
        ShowLog(complete ? QStringLiteral("[信息]文件已下载完成")
                         : QStringLiteral("[信息]文件未下载完成"));
        ShowLog(complete ? QStringLiteral("[信息]删除已下载文件和状态文件")
                         : QStringLiteral("[信息]删除已下载文件和状态文件,重新开始下载"));
        // A local file the system refuses to remove still lets the state file go; the test
        // after both removals then ends the task.
        for (const std::string& file : {FLocalFileName, stateFile}) {
            QString failure;
            if (removeFile(file, failure, context_.codePage) == Removal::Failed) {
                ShowLog(failure);
                return false;
            }
        }
        if (fileExists(FLocalFileName)) return false;
    }
    if (!startFreshDownload(*this, stateFile)) return false;
    noteRunningKind(static_cast<int>(kind));
    return true;
}

// The kind of the download now running decides its follow-up; the flag of another kind left from
// an earlier download must not send this one to the wrong follow-up. It is noted once the
// download has started, so a task that starts nothing leaves the flags as they were.
void TfrmMain::noteRunningKind(int kindValue) {
    auto kind = static_cast<DownloadKind>(kindValue);
    IsUpdateSelf = kind == DownloadKind::Updater;
    IsDownFlyway = kind == DownloadKind::Tool;
}

// A file found complete goes straight to the follow-up of its own kind: a package is unpacked
// into the updater's directory, the migration tool into its folder.
void TfrmMain::runFollowUpOfFinishedTask(int kindValue) {
    IsUpdateSelf = false;
    IsDownFlyway = false;
    switch (static_cast<DownloadKind>(kindValue)) {
        case DownloadKind::Package:
            FinishUpdate();
            break;
        case DownloadKind::Updater:
            FinishUpdateSelf();
            break;
        case DownloadKind::Tool:
            FinishFlywayDownload();
            break;
    }
}

void TfrmMain::downloaderShowStats() {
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
        }
    } depth(*this);
    downloaderRequestDone(ErrorCode, Reason);
}

void TfrmMain::downloaderRequestDone(int ErrorCode, const QString& Reason) {
    const QString downloadUrl = qs(downloader->URL);
    if (ErrorCode == 200) {
        ProfileFile(downloader->StateFileName(), context_.codePage)
            .writeBool(u"Complete", u"Completed", true);
        downloader->Pause();
        if (IsDownFlyway) {
            FinishFlywayDownload();
            IsDownFlyway = false;
        } else if (IsUpdateSelf) {
            FinishUpdateSelf();
        } else {
            FinishUpdate();
        }
    } else if (ErrorCode == 404) {
        ShowLog(QStringLiteral("服务器不存在文件:") + downloadUrl);
        context_.boxes->showMessage(
            u16(context_.applicationTitle),
            u16(QStringLiteral("服务器不存在文件:") + downloadUrl + QLatin1Char('\r') +
                QStringLiteral("请检查是否正确设置版本和更新服务地址")));
        downloader->Pause();
    } else if (ErrorCode >= 400) {
        // A server that ignores byte ranges gets its reason in the line: the code alone would
        // read like the server's own 501.
        const bool rangesIgnored =
            ErrorCode == TMultipartHttpDownloader::kRangeIgnoredCode &&
            Reason == QString::fromUtf16(TMultipartHttpDownloader::kRangeIgnoredReason);
        ShowLog(QStringLiteral("下载失败,错误码:") + QString::number(ErrorCode) +
                (rangesIgnored ? QStringLiteral(" ") + Reason : QString()));
    } else if (ErrorCode == 204) {
        ShowLog(QStringLiteral("分块下载完成:") + Reason);
    }
    btnStopDownload->hide();
    downloader->FileStream.reset();
}

void TfrmMain::downloaderBgException(const QString& message, bool& CanClose) {
    ShowLog(QStringLiteral("下载发生异常:") + message);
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

void TfrmMain::btnStopDownloadClick() {
    downloader->Pause();
    enableUpdateButton();
    ShowLog(QStringLiteral("终止下载..."));
}

void TfrmMain::pauseDownloader() {
    downloader->Pause();
}

bool TfrmMain::HttpGetText(const QString& textUrl, QString& text) {
    std::u16string body;
    bool received = zul::HttpGetText(u16(textUrl), body,
                                     [this](const std::u16string& line) { ShowLog(qs(line)); });
    text = qs(body);
    return received;
}

}  // namespace zul
