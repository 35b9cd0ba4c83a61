// Rollback without a download. A package update keeps the files it replaced and removed as the
// rollback set of that update (rollback_set.h), bounded by RollbackMaxMB in [Option]; the set
// undoes the update by hand ("ZulUpdate --rollback [CALLER]") or when the vendor revokes the
// installed version. The restore is a whole-or-nothing placement; a run killed in it, or in any
// placement, is finished by the next start before anything else. A database migration of a
// server or middleware installation is not undone.
#include <algorithm>

#include "code_page.h"
#include "format_byte_size.h"
#include "installed_version.h"
#include "main_window.h"
#include "main_window_helpers.h"
#include "option_defaults.h"
#include "rar_archive.h"
#include "rollback_restore.h"
#include "rollback_set.h"

namespace zul {
namespace {

constexpr char16_t kRollbackMaxKey[] = u"RollbackMaxMB";
constexpr int kDefaultRollbackMaxMB = 1024;

}  // namespace

// Before anything else of a run: a placement (of a package or of a rollback) that a killed run
// left is finished, and a set that no longer matches the installation goes.
void TfrmMain::finishInterruptedRuns() {
    const InterruptedWork work =
        finishInterruptedWork(context_.updaterDirectory, installedVersionFile());
    if (work.placementsFinished > 0)
        ShowLog(QStringLiteral("[信息]已完成上次被中断的文件替换:") +
                QString::number(work.placementsFinished) + QStringLiteral("个"));
    if (work.unfinishedSetRemoved)
        ShowLog(QStringLiteral("[警告]上次更新被中断, 回滚文件不完整, 已删除, 无法回滚"));
    else if (work.staleSetRemoved)
        ShowLog(QStringLiteral("[信息]已删除与已安装版本不符的回滚文件"));
}

uint64_t TfrmMain::rollbackMaxBytes() {
    int megabytes = kDefaultRollbackMaxMB;
    try {
        megabytes = optionFile().readInteger(kOptionSection, kRollbackMaxKey, kDefaultRollbackMaxMB);
    } catch (const std::exception& error) {
        ShowLog(QStringLiteral("[警告]RollbackMaxMB无法读取, 使用默认值:") + fromPath(error.what()));
    }
    return static_cast<uint64_t>(std::max(0, megabytes)) << 20;
}

// The package's entries as the file system names them: its listing, read before the unpacking.
std::vector<std::string> TfrmMain::packageEntryPaths(const std::string& archive) {
    std::vector<std::string> paths;
    // A package that cannot be listed is reported by its unpacking, once.
    TRAR::TOnRARErrorNotifyEvent onError = std::move(Rarchive->OnError);
    Rarchive->OnError = nullptr;
    Rarchive->OnListFile = [&paths](TRAR&, const TRARFileItem& item) {
        paths.push_back(item.FileName);
    };
    const bool listed = Rarchive->OpenFile(context_.codePage.decode(archive));
    Rarchive->OnListFile = nullptr;
    Rarchive->OnError = std::move(onError);
    if (!listed) paths.clear();
    return paths;
}

// Before the unpacking: the installed files the package replaces or removes are kept.
void TfrmMain::startRollbackSet(const std::string& archive,
                                const std::vector<std::string>& removals) {
    rollbackSet_ = std::make_unique<RollbackSetMaker>(context_.updaterDirectory);
    std::vector<std::string> removed;
    for (const std::string& entry : removals)
        removed.push_back(context_.codePage.encode(utf8ToUtf16(entry)));
    // A file the rebuild found holding its entry's bytes stays as it is: it needs no keeping,
    // and a second name would change its change time, which tells it is still the file read.
    std::vector<std::string> entries;
    for (std::string& entry : packageEntryPaths(archive))
        if (!unchangedFiles_.foundUnchanged(archive, context_.updaterDirectory + entry))
            entries.push_back(std::move(entry));
    // A server installation's executable under its own name is replaced after the unpacking, by
    // the package's executable moved onto it.
    if (isServerType(typeName) && DataSnapFileName != QString::fromUtf16(kStandardServerExe))
        entries.push_back(toPath(DataSnapFileName));
    const uint64_t bound = rollbackMaxBytes();
    switch (rollbackSet_->start(entries, removed, bound)) {
        case RollbackSetMaker::Start::Kept:
            return;
        case RollbackSetMaker::Start::Disabled:
            ShowLog(QStringLiteral("[信息]RollbackMaxMB=0, 本次更新不保留回滚文件"));
            return;
        case RollbackSetMaker::Start::TooLarge:
            ShowLog(QStringLiteral("[信息]被替换的文件共") +
                    FormatByteSize(static_cast<int64_t>(rollbackSet_->keptBytes()),
                                   context_.regional.decimalSeparator) +
                    QStringLiteral(", 超过RollbackMaxMB=") + QString::number(bound >> 20) +
                    QStringLiteral("MB, 本次更新不保留回滚文件"));
            return;
        case RollbackSetMaker::Start::Failed:
            ShowLog(QStringLiteral("[警告]无法保留回滚文件, 本次更新不能回滚:") +
                    fromPath(rollbackSet_->failure()));
            return;
    }
}

// After the placement (for a server installation, after its executable took its name): the
// set becomes the installation's (or, without one, the set of the previous update goes: it no
// longer undoes the last update).
void TfrmMain::completeRollbackSet() {
    if (!rollbackSet_) return;
    const auto& [versionBefore, versionAfter] = rollbackVersions_;
    if (rollbackSet_->complete(versionBefore, versionAfter.toStdString()))
        ShowLog(versionBefore ? QStringLiteral("[信息]已保留回滚文件, 可回滚到版本[") +
                                    QString::fromStdString(*versionBefore) + QStringLiteral("]")
                              : QStringLiteral("[信息]已保留回滚文件(更新前没有已安装版本的记录)"));
    else if (!rollbackSet_->failure().empty())
        ShowLog(QStringLiteral("[警告]无法保留回滚文件, 本次更新不能回滚:") +
                fromPath(rollbackSet_->failure()));
    rollbackSet_.reset();
}

void TfrmMain::discardRollbackSet() {
    rollbackSet_.reset();  // the started set goes; the previous update's stays
}

// Restores the set of the last update when it undoes the installed version; `line` tells the
// outcome for the status record.
RunResult TfrmMain::restoreLastUpdate(QString& line) {
    ShowStatus(QStringLiteral("回滚中"));
    const std::optional<std::string> installed = readInstalledVersion(installedVersionFile());
    const RollbackRestore restore = restoreRollbackSet(context_.updaterDirectory, installed);
    switch (restore.outcome) {
        case RollbackRestore::Outcome::NoSet:
            line = QStringLiteral("[错误]没有可用的回滚文件(Update/ZulUpdate.rollback), 无法回滚");
            if (!restore.failure.empty())
                line += QStringLiteral(":") + QString::fromStdString(restore.failure);
            ShowLog(line);
            return RunResult::NoRollbackSet;
        case RollbackRestore::Outcome::OtherVersion:
            line = QStringLiteral("[错误]回滚文件是升级到版本[") +
                   QString::fromStdString(restore.versionAfter) +
                   QStringLiteral("]的, 本机已安装版本[") +
                   QString::fromStdString(installed.value_or("")) + QStringLiteral("], 无法回滚");
            ShowLog(line);
            return RunResult::NoRollbackSet;
        case RollbackRestore::Outcome::Failed:
            line = QStringLiteral("[错误]回滚失败, 未改变任何文件:") + fromPath(restore.failure);
            ShowLog(line);
            return RunResult::LocalFiles;
        case RollbackRestore::Outcome::Restored:
            break;
    }
    reportFacts_.rolledBack.emplace(restore.versionAfter, restore.versionBefore.value_or(""));
    for (const std::string& path : restore.keptChanged)
        ShowLog(QStringLiteral("[警告]保留本机在更新后修改过的文件, 未回滚:") + fromPath(path));
    line = QStringLiteral("[信息]已从版本[") + QString::fromStdString(restore.versionAfter) +
           QStringLiteral("]回滚到版本[") +
           QString::fromStdString(restore.versionBefore.value_or("")) +
           QStringLiteral("]: 恢复") + QString::number(restore.restoredFiles) +
           QStringLiteral("个文件, 删除") + QString::number(restore.removedFiles) +
           QStringLiteral("个新增文件");
    ShowLog(line);
    if (isServerType(typeName))
        ShowLog(QStringLiteral("[警告]回滚不撤销数据库迁移: 数据库仍是版本[") +
                QString::fromStdString(restore.versionAfter) +
                QStringLiteral("]的结构, 如需还原请手动处理"));
    ShowStatus(QStringLiteral("已回滚"));
    return RunResult::RolledBack;
}

// "ZulUpdate --rollback [CALLER]": the last update undone by hand, under the installation's
// lock like any run; the caller starts again whatever the outcome.
void TfrmMain::rollbackByHand() {
    RunProjectName = context_.arguments.size() > 1 ? context_.arguments[1].trimmed() : QString();
    ShowLog(QStringLiteral("[信息]手动回滚上次更新"));
    readRunConfiguration();
    QString line;
    endRollbackRun(restoreLastUpdate(line), line);
}

// A run that rolled back (or could not) ends at once with its result; the caller starts again.
void TfrmMain::endRollbackRun(RunResult result, const QString& line) {
    if (result != RunResult::RolledBack) noteFailure(result, line);
    RelaunchCaller(QStringLiteral("运行原始调用程序["));
    noteSuccess(result);
    terminate();
}

}  // namespace zul
