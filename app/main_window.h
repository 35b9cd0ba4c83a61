#pragma once
// The updater's one window, TfrmMain. It holds the state of the update run and owns every
// component; its operations are split over source files by subsystem:
//   main_window.cpp            start-up, configuration, settings handlers, the update log
//   main_window_layout.cpp     the controls and their geometry
//   main_window_update.cpp     the update run, the updater's replacement of itself, the
//                              migration tool's installation
//   main_window_download.cpp   the download task and the downloader's reports
//   main_window_extract.cpp    the unpacking of a package, ending programs that run its files
//   main_window_migration.cpp  the database migration
//   main_window_signature.cpp  the signature check of downloads
//   main_window_unattended.cpp how an automatic run ends by itself: its result, the status
//                              record, the countdown, the back-off, the caller started again
//   main_window_rebuild.cpp    the package rebuilt from the installation (differential update)
//   main_window_rollout.cpp    the staged rollout that may hold an automatic run back
//   main_window_tree_file.cpp  small signed files of the tree, fetched and verified
//   main_window_helpers.h      small helpers these files share
// Option and database defaults are in option_defaults.h and database_defaults.h.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_context.h"
#include "dropped_files.h"
#include "memo_lines.h"
#include "paint_throttle.h"
#include "profile_file.h"
#include "rar_archive.h"
#include "release_check.h"
#include "revocation_record.h"
#include "rollback_set.h"
#include "rollout_record.h"
#include "run_countdown.h"
#include "run_outcome.h"
#include "running_programs.h"
#include "spin_edit.h"
#include "status_panels.h"
#include "status_record.h"
#include "status_record_store.h"
#include "unchanged_files.h"
#include "update_log.h"
#include "watched_message_boxes.h"
#include "wrap_check_box.h"

namespace zul {

class FlywayMigration;
class HttpRemoteFiles;
class TMultipartHttpDownloader;
struct HttpRemoteOptions;
struct PackageManifest;
class RebuildProgress;
struct RebuildResult;
struct RunReport;
struct RebuildSources;
enum class DownloadKind;
enum class DownloadNotice;
class TMultiProgressBar;

class TfrmMain : public QWidget {
public:
    explicit TfrmMain(AppContext context, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The creation handler; the constructor runs it. Errors it raises are shown in the
    // application's error box and leave the window idle.
    void FormCreate();

    // The update log.
    void ShowLog(const QString& aStr, bool isLast = false);
    void SaveLog(const QString& aStr);
    std::string GetUpdateDir();

    bool terminated() const { return terminated_; }
    // The process exit code: the result of the automatic run (0 when there was none).
    int exitCode() const;
    // The application's loop has ended: an automatic run still in progress was interrupted.
    void processEnding();
    // The run report's URL, once the run has ended (main_window_report.cpp); nothing when no
    // report goes: no run, a deferred run, a bad command line, reports turned off, no identity
    // could be kept.
    std::optional<QString> runReportUrl();
    // SIGTERM or SIGINT arrived: the run ends cleanly. A text request or a download in progress
    // stops (a download keeps its state file for the next run), a box closes with its safe
    // answer, an unpacking or a migration in progress is finished first; then an automatic run
    // records "interrupted", starts the caller again unless it runs, and the updater ends.
    void interruptBySignal(int signal);
    const AppContext& context() const { return context_; }

    // Controls, named as the window design names them.
    QPushButton* btnUpdate;
    QLineEdit* edtUrl;
    QProgressBar* pbMain;
    QPlainTextEdit* mmoMain;
    QLabel* lblCaption;
    QPushButton* btnTest;
    QProgressBar* pbSub;
    QTimer* tmrAutoRun;
    std::unique_ptr<TMultipartHttpDownloader> downloader;
    std::unique_ptr<TRAR> Rarchive;
    TStatusPanels* sbStatus;
    QCheckBox* cbIfResume;
    QLabel* Label1;
    TSpinEdit* sePartCount;
    QLineEdit* LabeledEdit1;
    QLabel* LabeledEdit1Label;
    QWidget* pbDown;
    TMultiProgressBar* pbDownBar = nullptr;  // pbDown, as the segmented bar it is
    QPushButton* btnStopDownload;
    TStatusPanels* sbRarProgress;
    QPushButton* btnDownloadFlyway;
    TWrapCheckBox* cbNeedCommit;

    // Update state.
    std::string FLocalFileName;
    bool FIsAutoRun = false;
    QString baseUrl;
    QString typeName;
    QString updateName;
    QString url;
    std::string CommandStr;
    std::string RarVersion;
    QString DataSnapFileName;
    std::string FlywayPath;
    QString UpdateVersion;
    QString SVersionFileName;
    QString RunProjectName;
    int UpdateType = 0;
    bool IsUpdateSelfSuccess = false;
    bool IsUpdateSelf = false;
    bool IsDownFlyway = false;

    std::string IniFileName;
    std::string DBIniFileName;

    // Start-up and configuration.
    static bool CheckVersionFormat(const QString& text);
    void tmrAutoRunTimer();
    void CreateRerunScript();
    // True when the calling program was started; a failure is logged with its reason.
    bool RelaunchCaller(const QString& logPrefix);
    void InitIniFile();
    void WriteSmallVersion(bool flag);

    // Settings handlers.
    void cbIfResumeClick();
    void sePartCountChange();
    void cbNeedCommitClick();

    // The update run, the updater's replacement of itself, the migration tool installation.
    void StartUpdate();
    void FinishUpdate();
    void btnUpdateClick();
    void UpdateSelf();
    void FinishUpdateSelf();
    void btnTestClick();
    void btnDownloadFlywayClick();
    void FinishFlywayDownload();

    // Downloads.
    void ShowStatus(const QString& text);
    bool CreateDownloadTask(const QString& url, const QString& targetFolder, const QString& prefix,
                            bool& alreadyDone);
    static QString ExtractUrlFileName(const QString& url);
    void downloaderShowStats();
    void downloaderProgressAddSegment(int64_t StartOffset, int64_t ASpan, int64_t InitPos);
    void downloaderProgressSetPosition(int Index, int64_t Position);
    void downloaderRequestDone(int ErrorCode, const QString& Reason);
    void downloaderBgException(const QString& message, bool& CanClose);
    void btnStopDownloadClick();
    bool HttpGetText(const QString& url, QString& text);

    // Package extraction.
    bool ExtractPackage(const std::string& archive, const std::string& destination);
    void RarchiveError(int32_t ErrorCode, int Operation);
    void RarchiveProgress(const QString& FileName, uint32_t ArchiveBytesTotal,
                          uint32_t ArchiveBytesDone, uint32_t FileBytesTotal,
                          uint32_t FileBytesDone);
    void RarchiveReplace(const std::string& existingFile, const TRARReplaceData& NewData,
                         TRARReplace& Action);
    // Which of the archive component's progress reports are painted: at most about thirty a
    // second, the last one always at the end of the unpacking.
    PaintThrottle rarProgressPaints;

    // Database migration.
    bool FlywayExists(const std::string& folder);
    std::string BuildFlywayCommand(const std::string& toolFolder);
    bool RunCommand(const std::string& commandLine);
    QString DecryptPassword(const QString& stored);

private:
    void buildControls();
    QWidget* createDownloadBar();
    void createDownloader();
    void createArchiveComponent();
    void noteRunningKind(DownloadKind kind);
    void runFollowUpOfFinishedTask(DownloadKind kind);
    bool discardEarlierDownload(bool wasComplete, const std::string& stateFile);
    void centreOnScreen();
    void connectHandlers();
    void connectRunHandlers();
    void armAutomaticRun();
    void selectMode();
    void terminate();
    // Runs an event handler; an error that escapes it is shown in the application's error box
    // and the program goes on.
    void guarded(const std::function<void()>& handler);
    // Sets a control whose change handler writes the configuration. An error the handler raises
    // is not shown by the handler's guard but raised here, so it ends the caller.
    void loadSetting(const std::function<void()>& setControl);
    ProfileFile optionFile() const;
    // File names are bytes in the ANSI code page, as the archive library and scripts see them.
    std::string toPath(const QString& text) const {
        return context_.codePage.encode(text.toStdU16String());
    }
    QString fromPath(const std::string& path) const {
        return QString::fromStdU16String(context_.codePage.decode(path));
    }
    QString httpServer() const;
    void readRunConfiguration();
    void startPackageDownload();
    void finishServerUpdate();
    void finishClientUpdate();
    bool callerStartConfirmed();
    void recordSmallVersion();
    void pauseDownloader();
    void continueUpdateRun();
    bool newUpdaterIsTheNamedOne();
    std::vector<std::string> planDroppedFileRemoval();
    // Rollback without a download (main_window_rollback.cpp).
    void finishInterruptedRuns();
    uint64_t rollbackMaxBytes();
    std::vector<std::string> packageEntryPaths(const std::string& archive);
    void startRollbackSet(const std::string& archive, const std::vector<std::string>& removals);
    void completeRollbackSet();
    void discardRollbackSet();
    RunResult restoreLastUpdate(QString& line);
    void rollbackByHand();
    void endRollbackRun(RunResult result, const QString& line);
    // Revoked versions (main_window_revocation.cpp).
    bool fetchRevocation(const QString& version, std::optional<RevocationRecord>& record);
    void setTargetVersion(const QString& version);
    bool revocationsAllowUpdate();
    void endRunWith(RunResult result);
    void useKeptManifestForDroppedFiles(const std::string& local);
    void logDroppedFilesRemoved(const std::vector<std::string>& removals);
    void continueWithoutNewUpdater();
    // Runs a step later, from the event loop, as a step of the run in progress.
    void queueRunStep(const std::function<void()>& step);

    // Automatic runs that end by themselves (main_window_unattended.cpp). A failure is noted
    // where it happens with the line that tells it; when the run has gone idle its result is
    // settled and recorded, and after the grace period the updater ends.
    void noteFailure(RunResult result, const QString& line = QString());
    void noteSuccess(RunResult result);
    void checkAutomaticRunEnded();
    void checkAutomaticRunEndedNow();
    void settleRun(RunResult result);
    void awaitUnattendedEnd(const QString& reason);
    void endUnattendedRun();
    bool deferAutomaticRun();
    void relaunchCallerUnlessRunning();
    void endInterruptedRunWhenIdle();
    void endInterruptedRun();
    void rejectCommandLine(const std::u16string& message);
    std::chrono::milliseconds gracePeriod() const;
    StatusRecordStore statusStore() const;
    // An automatic run must end whatever fails: a log line or a record that cannot be written is
    // told on standard error instead of stopping the run.
    void reportOnStandardError(const QString& what) const;
    void boxShown(const std::u16string& text);
    void countdownTicked(int secondsLeft);
    void countdownExpired();
    void createUnattendedEnd();
    // A run the operator starts with a button. Until it is over (its handler has returned and no
    // download of it runs any more), the run buttons stay disabled, so no second run can start
    // inside the nested event loops of the first. Their states are then restored; "更 新"
    // enabled on the way (enableUpdateButton) comes back enabled.
    void runManually(const std::function<void()>& handler);
    void endManualRunWhenIdle();
    void enableUpdateButton();
    // Passes a final report of the downloader to downloaderRequestDone; a manual run may end
    // after the outermost one.
    void reportRequestDone(int ErrorCode, const QString& Reason);
    void downloaderNotice(DownloadNotice notice, const QString& detail);
    void markDownloadComplete();
    bool placeNewUpdater();
    void discardUnusableDownload();
    // Runs a text request (the version text, a signature) that blocks its caller but not the
    // window: the stop button is shown while it waits, and the button or closing the window ends
    // the wait (`stopped` then). The request gets `options` with its stop set.
    bool waitForTextRequest(HttpTextOptions options,
                            const std::function<bool(const HttpTextOptions&)>& request,
                            bool& stopped);
    // Signed updates: the key configured in PublicKey (an empty text for one that is no key),
    // the refusal of a run with an unusable key, and the check of a finished download's
    // signature, which removes the file and its state file when it fails.
    std::optional<std::string> configuredPublicKey() const;
    bool publicKeyUsable();
    bool downloadSignatureAccepted();
    static bool signatureMissing(long status);
    void signatureNotFetched(long status, const QString& shownUrl);
    // Signed releases (main_window_release.cpp): the release record of a file checked before it
    // is fetched (address, version, the installation's floor) and the finished download checked
    // against it (size and SHA-256); the version an update installed recorded as the floor.
    struct ExpectedRelease {
        QString url;
        ReleaseRequest request;
        std::optional<ReleaseRecord> record;  // nothing: bytes-only signatures, as allowed
    };
    enum class DownloadRelease { Accepted, Refused, Kept, BytesOnly };
    bool bytesOnlySignaturesAllowed() const;
    std::string installedVersionFile() const;
    void recordInstalledVersion(const QString& version);
    enum class RecordFetch { Read, BytesOnly, Failed };
    RecordFetch fetchSignedRecord(const QString& fileUrl, ReleaseRecord& record);
    bool releaseAccepted(const QString& fileUrl, const ReleaseRequest& request,
                         const std::optional<std::string>& floor);
    bool refuseRelease(const QString& line, RunResult result);
    bool packageReleaseAccepted(const QString& packageUrl, const QString& versionFolder);
    bool updaterReleaseAccepted(const QString& exeUrl, const QString& version);
    bool manifestMatchesRelease(const PackageManifest& manifest, const QString& packageUrl);
    DownloadRelease downloadAgainstRelease();
    void discardRefusedDownload();
    std::optional<ExpectedRelease> release_;
    RunResult releaseFailure_ = RunResult::PackageRejected;  // of the last refused record
    // Differential updates: the package rebuilt from the installation when the server has its
    // manifest. True when that road has taken the run over (the package was rebuilt and went on
    // to its unpacking, or a manifest's signature refused the run); false leaves the run to the
    // download of the whole package.
    bool rebuildFromInstallation(const QString& packageUrl, const QString& prefix);
    bool fetchBesidePackage(const QString& fileUrl, size_t maxBytes, std::string& bytes,
                            long& status, bool& stopped, std::string* contentEncoding = nullptr);
    bool manifestSignatureAccepted(const QString& manifestUrl, const std::string& manifest);
    enum class ManifestOutcome { Usable, None, RunTaken };
    ManifestOutcome fetchManifest(const QString& taskUrl, std::string& bytes,
                                  PackageManifest& manifest);
    RebuildSources rebuildSources(const std::string& local, const QString& fileName);
    RebuildResult runRebuild(const PackageManifest& manifest, const std::string& local,
                             const RebuildSources& sources, const std::string& stateFile);
    HttpRemoteOptions remoteOptions() const;
    void showRebuildProgress(HttpRemoteFiles& remote, RebuildProgress& progress);
    void showRebuildStatistics(const RebuildProgress& progress);
    void logRebuild(const RebuildResult& result);
    void keepManifest(const std::string& local, const std::string& manifestBytes);
    bool rebuildEndsTheRun(const RebuildResult& result, const std::string& local);
    bool roomForRebuild(const PackageManifest& manifest, const std::string& local);
    std::function<std::string(const std::string&)> installedPathOfEntry() const;
    bool removeOtherPackageVersions();
    // Disk space, checked before a package is fetched or unpacked (main_window_rebuild.cpp).
    bool roomForPackage(uint64_t download, uint64_t unpack, const QString& step,
                        const std::string& destination = {});
    bool roomForDownload(const std::string& stateFile);
    // Set while a package download waits for the first answer's length to check the room.
    bool spaceCheckPending_ = false;
    // The downloader was aborted for a failure of the machine (a write that failed): its report
    // of the abort is no failure of the server.
    bool abortedForLocalFault_ = false;
    RunReport runReport(const std::string& shopId) const;
    // The shop's identity, made when missing or garbled; nothing (and the log line
    // `failurePrefix` + the reason) when it cannot be kept.
    std::optional<std::string> keptShopId(const QString& failurePrefix);
    // Small signed files of the tree (main_window_tree_file.cpp). A request's log lines name it
    // by `requestName` (its signature's by `signatureRequestName`); an automatic run's gives up
    // within the version text's limit when `boundedWhenUnattended`.
    struct TreeFileRequest {
        QString url;
        QString requestName;
        QString signatureRequestName;
        size_t maxBytes = 0;
        bool boundedWhenUnattended = false;
    };
    // Read: the text, its signature verified with a PublicKey. Absent: the server does not have
    // the file (404, 410); Unreachable: it cannot be fetched; the Signature answers say the same
    // of "<file>.sig", or that it does not verify; Stopped: the wait was ended. `status` is the
    // failing answer's status (0 for none).
    enum class TreeFileAnswer {
        Read,
        Absent,
        Unreachable,
        SignatureAbsent,
        SignatureUnreachable,
        SignatureWrong,
        Stopped
    };
    TreeFileAnswer fetchTreeFile(const TreeFileRequest& request, std::string& text, long& status);
    bool fetchSmallTreeFile(const QString& fileUrl, const QString& requestName, size_t maxBytes,
                            bool boundedWhenUnattended, std::string& bytes, long& status,
                            bool& stopped);
    // Staged rollouts (main_window_rollout.cpp): false when the run ends here, held back
    // ("not yet") or on a record that cannot be had or is refused.
    QString targetVersionFolder() const;
    bool rolloutLetsRunOn();
    bool rolloutApplies();
    void endHeldBackRun();
    bool servedRollout(const std::string& path, std::optional<RolloutRecord>& served);
    std::optional<RolloutRecord> rolloutToGoBy(const std::string& path,
                                               const std::optional<RolloutRecord>& served);
    std::optional<int> rolloutBucketOfShop();
    std::optional<int> rolloutPercentSeen_;  // the share the run went by, for the run report
    // The version the installation had installed when the process started (its record).
    std::optional<std::string> installedAtStart_;

    FlywayMigration& migration();
    // The tool folder may receive the tool and run it; else a log line says why not.
    bool ToolFolderTrusted();

    AppContext context_;
    std::unique_ptr<FlywayMigration> migration_;
    UpdateLog log_;
    MemoLines memoLines_;  // the lines of mmoMain
    bool terminated_ = false;
    bool startedUnattended_ = false;  // started by the command line for an automatic run
    int handlerDepth_ = 0;            // event handlers in progress (guarded)
    bool interruptPending_ = false;   // a termination signal arrived; the run is ending
    QTimer* interruptPoll_ = nullptr;
    std::exception_ptr* handlerErrorSink_ = nullptr;  // set while loadSetting runs
    bool manualRun_ = false;
    std::vector<std::pair<QPushButton*, bool>> enabledBeforeRun_;
    int reportDepth_ = 0;  // downloaderRequestDone calls in progress, nested ones included
    TextRequestStop* waitingTextRequest_ = nullptr;  // set while a text request waits
    HttpRemoteFiles* runningRebuild_ = nullptr;      // set while a rebuild runs
    // The archive component's latest progress report, painted when rarProgressPaints lets it.
    struct RarProgressReport {
        QString fileName;
        uint32_t archiveTotal = 0, archiveDone = 0, fileTotal = 0, fileDone = 0;
    };
    void showRarProgress();
    RarProgressReport rarProgress_;
    // The programs running when the unpacking replaced its first existing file.
    std::optional<RunningPrograms> runningPrograms_;
    int32_t lastArchiveError_ = 0;  // the archive component's last error code in this unpacking
    // Installed files that the rebuilt package being unpacked would not change, and how many of
    // them this unpacking left in place.
    UnchangedFiles unchangedFiles_;
    std::unique_ptr<RollbackSetMaker> rollbackSet_;  // of the update being placed
    std::pair<std::optional<std::string>, QString> rollbackVersions_;  // its before and after
    // The installed version is revoked: its replacement may be older.
    bool olderReplacementAllowed_ = false;
    // The files that earlier versions shipped and the package being installed does not.
    DroppedFiles droppedFiles_;
    std::string unpackingArchive_;
    size_t filesLeftInPlace_ = 0;
    // What the run report tells besides the result: a package placed, the bytes of a rebuild.
    struct ReportFacts {
        std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        bool packagePlaced = false;
        bool rebuilt = false;  // the package came by the differential road
        uint64_t rebuildBytes = 0;
        // A rollback: the version undone and the version back in place.
        std::optional<std::pair<std::string, std::string>> rolledBack;
    } reportFacts_;

    QString serverUpdaterVersion_;  // the updater version the server named in this run
    int pendingSteps_ = 0;          // run steps queued for the event loop
    QString lastLogLine_;           // the last text logged
    // The automatic run from the start of the process until its result is settled.
    struct AutomaticRun {
        bool active = false;
        int stepDepth = 0;  // its handlers in progress
        QDateTime start;
        std::optional<RunResult> failure;
        QString failureLine;
        std::optional<RunResult> success;
    } autoRun_;
    std::optional<RunResult> settled_;        // the result of the process so far
    std::optional<StatusRecord> lastRecord_;  // the status record as the process found it
    std::unique_ptr<WatchedMessageBoxes> watchedBoxes_;
    RunCountdown* countdown_ = nullptr;
    QString countdownReason_;
};

}  // namespace zul
