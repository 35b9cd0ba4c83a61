// How an automatic run ends when nobody watches the screen. Every place where the run would stop
// and wait (a failed step, a message box) notes the result; once the run has gone idle the result
// is settled and written into the status record, the status bar counts the grace period down,
// and the updater ends: after a failure it starts the calling program again (unless that still
// runs), so the shop keeps working with the version it has. A key or a click in the window stops
// the count, and everything stays as it is for the operator. A grace period of 0 waits for the
// operator as a run started with "更 新" does. An automatic run soon after failures of the same
// target is deferred without asking the server at all.
#include <QTimer>

#include "main_window.h"
#include "main_window_helpers.h"
#include "multipart_http_downloader.h"
#include "option_defaults.h"
#include "program_running.h"
#include "shell_open.h"
#include "termination_signals.h"

namespace zul {
namespace {

constexpr char16_t kGraceKey[] = u"UnattendedGraceSeconds";
constexpr int kDefaultGraceSeconds = 60;

}  // namespace

void TfrmMain::createUnattendedEnd() {
    watchedBoxes_ = std::make_unique<WatchedMessageBoxes>(
        context_.boxes, [this](const std::u16string& text) { boxShown(text); },
        [this] { QTimer::singleShot(0, this, [this] { checkAutomaticRunEnded(); }); });
    context_.boxes = watchedBoxes_.get();
    countdown_ = new RunCountdown(this);
    interruptPoll_ = new QTimer(this);
    interruptPoll_->setInterval(100);
    connect(interruptPoll_, &QTimer::timeout, this, [this] { endInterruptedRunWhenIdle(); });
    countdown_->onTick = [this](int secondsLeft) { countdownTicked(secondsLeft); };
    countdown_->onExpired = [this] { countdownExpired(); };
    countdown_->onStoppedByOperator = [this] {
        ShowStatus(countdownReason_.isEmpty() ? QStringLiteral("等待操作") : countdownReason_);
    };
    // A start with arguments comes from the calling program: unattended until a manual mode is
    // chosen.
    autoRun_.active = startedUnattended_ = !context_.arguments.isEmpty();
    autoRun_.start = context_.clock();
}

int TfrmMain::exitCode() const {
    return settled_ ? exitCodeOf(*settled_) : 0;
}

std::chrono::milliseconds TfrmMain::gracePeriod() const {
    int seconds = kDefaultGraceSeconds;
    try {
        seconds = optionFile().readInteger(kOptionSection, kGraceKey, kDefaultGraceSeconds);
    } catch (const std::exception& error) {
        reportOnStandardError(fromPath(error.what()));  // the default bounds the wait
    }
    return std::chrono::seconds(std::max(0, seconds));
}

StatusRecordStore TfrmMain::statusStore() const {
    return StatusRecordStore(context_.updaterDirectory, context_.codePage, context_.privateFolder);
}

void TfrmMain::noteFailure(RunResult result, const QString& line) {
    if (!autoRun_.active || autoRun_.failure) return;
    autoRun_.failure = result;
    autoRun_.failureLine = line.isEmpty() ? lastLogLine_ : line;
}

void TfrmMain::noteSuccess(RunResult result) {
    if (autoRun_.active) {
        autoRun_.success = result;
    } else if (settled_ && exitCodeOf(*settled_) != 0) {
        // An automatic run that failed was finished by hand: the record and the exit code tell
        // how the update ended, not how it first failed.
        autoRun_.success = result;
        settleRun(result);
    }
}

void TfrmMain::checkAutomaticRunEnded() {
    // Called where a handler ends, destructors included: a log file that fails here must not
    // take the process down with it.
    try {
        checkAutomaticRunEndedNow();
    } catch (const std::exception& error) {
        reportOnStandardError(fromPath(error.what()));
    }
}

void TfrmMain::checkAutomaticRunEndedNow() {
    if (interruptPending_) return;  // the interruption ends the run (endInterruptedRunWhenIdle)
    const bool busy = autoRun_.stepDepth > 0 || pendingSteps_ > 0 || reportDepth_ > 0 ||
                      watchedBoxes_->waiting() || tmrAutoRun->isActive();
    if (busy) return;
    if (!autoRun_.active) {
        // The count ran out while a box waited; the box is answered now.
        if (settled_ && countdown_->expired() && !terminated_ && !downloader->FileStream)
            endUnattendedRun();
        return;
    }
    if (terminated_) {
        settleRun(autoRun_.success.value_or(RunResult::Updated));
        countdown_->cancel();
        return;
    }
    if (downloader->FileStream) return;  // its download goes on
    const RunResult result =
        autoRun_.success.value_or(autoRun_.failure.value_or(RunResult::NetworkOrServer));
    settleRun(result);
    awaitUnattendedEnd(autoRun_.failure ? autoRun_.failureLine : lastLogLine_);
}

void TfrmMain::settleRun(RunResult result) {
    autoRun_.active = false;
    settled_ = result;
    RunSummary run{
        UpdateVersion,  SVersionFileName,
        result,         autoRun_.failure && !autoRun_.success ? autoRun_.failureLine : lastLogLine_,
        autoRun_.start, context_.clock()};
    // Written where it can be; neither a record nor its log line that fails may stop the end.
    QString line;
    try {
        const StatusRecordStore store = statusStore();
        const std::string written =
            store.write(nextStatusRecord(lastRecord_, run, context_.jitter()));
        if (written != store.primaryPath())
            line =
                QStringLiteral("[错误]更新状态记录无法写入Update目录, 已写入:") + fromPath(written);
    } catch (const std::exception& error) {
        line = QStringLiteral("[错误]无法写入更新状态记录:") + fromPath(error.what());
    }
    if (line.isEmpty()) return;
    reportOnStandardError(line);
    try {
        ShowLog(line);
    } catch (const std::exception&) {
    }
}

void TfrmMain::awaitUnattendedEnd(const QString& reason) {
    const std::chrono::milliseconds grace = gracePeriod();
    if (grace.count() == 0 || countdown_->stoppedByOperator()) return;
    if (countdown_->expired()) {
        endUnattendedRun();
        return;
    }
    countdownReason_ = reason;
    countdown_->start(grace);
}

void TfrmMain::boxShown(const std::u16string& text) {
    if (!autoRun_.active) return;
    const std::chrono::milliseconds grace = gracePeriod();
    if (grace.count() == 0) return;
    countdownReason_ = qs(text).simplified();
    countdown_->start(grace);
}

void TfrmMain::countdownTicked(int secondsLeft) {
    ShowStatus(QString::number(secondsLeft) + QStringLiteral("秒后自动结束"));
    sbStatus->setPanelText(6, QStringLiteral("原因:") + countdownReason_);
}

void TfrmMain::countdownExpired() {
    if (watchedBoxes_->waiting()) {
        watchedBoxes_->closeOpenBox();  // the run goes on with the safe answer
        return;
    }
    checkAutomaticRunEnded();
}

void TfrmMain::endUnattendedRun() {
    if (terminated_) return;
    // The end comes whatever fails on the way to it.
    try {
        if (settled_ && isFailure(*settled_)) relaunchCallerUnlessRunning();
        ShowLog(QStringLiteral("[信息]无人操作, 自动结束更新程序, 结果:") +
                QString::fromLatin1(resultName(settled_.value_or(RunResult::Interrupted))));
    } catch (const std::exception& error) {
        reportOnStandardError(fromPath(error.what()));
    }
    terminate();
}

void TfrmMain::relaunchCallerUnlessRunning() {
    const std::string program =
        resolveExecutable(toPath(RunProjectName), context_.updaterDirectory);
    if (!program.empty() && programRunning(program)) {
        ShowLog(QStringLiteral("[信息]调用程序仍在运行, 不再启动:") + RunProjectName);
        return;
    }
    RelaunchCaller(QStringLiteral("[信息]未完成更新, 重新运行原始调用程序["));
}

bool TfrmMain::deferAutomaticRun() {
    const QDateTime now = context_.clock();
    if (lastRecord_ && lastRecord_->failuresInRow > 0 && lastRecord_->version == UpdateVersion &&
        lastRecord_->smallVersion == SVersionFileName && nextTryBeyondBackoff(*lastRecord_, now))
        ShowLog(QStringLiteral("[信息]更新状态记录的下次尝试时间%1超过最长等待时间, 不予推迟")
                    .arg(lastRecord_->nextTry->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    if (!runDeferred(lastRecord_, UpdateVersion, SVersionFileName, now)) return false;
    ShowLog(QStringLiteral("[信息]该版本已连续更新失败%1次, %2之前不再连接服务器, 推迟更新")
                .arg(lastRecord_->failuresInRow)
                .arg(lastRecord_->nextTry->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    ShowStatus(QStringLiteral("推迟更新"));
    settleRun(RunResult::Deferred);
    relaunchCallerUnlessRunning();
    terminate();
    return true;
}

void TfrmMain::rejectCommandLine(const std::u16string& message) {
    lastLogLine_ = qs(message);  // the fault is shown, not logged
    const bool unattended = autoRun_.active;
    if (unattended)
        settleRun(RunResult::BadCommandLine);
    else
        settled_ = RunResult::BadCommandLine;
    autoRun_.active = unattended;  // the box counts down like a box of an automatic run
    context_.boxes->showMessage(u16(context_.applicationTitle), message);
    autoRun_.active = false;
    countdown_->cancel();
    // The program that called may have ended to let its files be replaced: it comes back.
    if (unattended && !RunProjectName.isEmpty()) relaunchCallerUnlessRunning();
    terminate();
}

void TfrmMain::interruptBySignal(int signal) {
    if (terminated_ || interruptPending_) return;
    interruptPending_ = true;
    const QString line = QStringLiteral("[信息]收到结束信号") +
                         QString::fromLatin1(signalName(signal)) + QStringLiteral(", 中断更新...");
    if (autoRun_.active) {
        autoRun_.failure = RunResult::Interrupted;
        autoRun_.failureLine = line;
    } else if (manualRun_) {
        settled_ = RunResult::Interrupted;  // a run started with the button ends unfinished
    }
    try {
        ShowLog(line);
    } catch (const std::exception& error) {
        reportOnStandardError(fromPath(error.what()));
    }
    countdown_->cancel();
    tmrAutoRun->stop();  // an armed run does not start any more
    if (waitingTextRequest_) waitingTextRequest_->stop();
    // A paused download writes its state file: the next run goes on from there.
    if (downloader->FileStream) downloader->Pause();
    interruptPoll_->start();
    endInterruptedRunWhenIdle();
}

// What can be ended is ended; what cannot (an unpacking, a migration) is waited for.
void TfrmMain::endInterruptedRunWhenIdle() {
    if (terminated_) {
        interruptPoll_->stop();
        return;
    }
    if (watchedBoxes_->waiting()) {
        watchedBoxes_->closeOpenBox();
        return;
    }
    if (waitingTextRequest_) {
        waitingTextRequest_->stop();
        return;
    }
    if (handlerDepth_ > 0 || autoRun_.stepDepth > 0 || pendingSteps_ > 0 || reportDepth_ > 0 ||
        downloader->FileStream)
        return;
    interruptPoll_->stop();
    endInterruptedRun();
}

void TfrmMain::endInterruptedRun() {
    try {
        if (autoRun_.active) settleRun(autoRun_.success.value_or(RunResult::Interrupted));
        // The program comes back, unless the run ended well and started it already.
        if (startedUnattended_ && (!settled_ || exitCodeOf(*settled_) != 0))
            relaunchCallerUnlessRunning();
        ShowLog(QStringLiteral("[信息]更新已中断, 结束更新程序, 结果:") +
                QString::fromLatin1(resultName(settled_.value_or(RunResult::Interrupted))));
    } catch (const std::exception& error) {
        reportOnStandardError(fromPath(error.what()));
    }
    terminate();
}

void TfrmMain::processEnding() {
    if (!autoRun_.active) return;
    settleRun(terminated_ ? autoRun_.success.value_or(RunResult::Updated) : RunResult::Interrupted);
}

void TfrmMain::queueRunStep(const std::function<void()>& step) {
    ++pendingSteps_;
    QTimer::singleShot(0, this, [this, step] {
        --pendingSteps_;
        ++autoRun_.stepDepth;
        guarded(step);
        --autoRun_.stepDepth;
        endManualRunWhenIdle();
        checkAutomaticRunEnded();
    });
}

}  // namespace zul
