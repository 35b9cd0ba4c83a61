// Staged rollouts. An automatic run whose target package has a rollout record beside it goes on
// only when the shop's bucket for that version is below the record's share; otherwise it records
// "not yet", starts the caller again and ends, before the updater's own update and before any
// request for the package or its manifest. The newest record the shop accepted for a package is
// kept, so that an older record served again (or none at all) cannot lift a halt. A run started
// with "更 新", or with IgnoreRollout=1, or for the version the installation has, is not held
// back.
#include <system_error>

#include "kept_rollouts.h"
#include "main_window.h"
#include "main_window_helpers.h"
#include "option_defaults.h"
#include "rollout_gate.h"
#include "shop_id.h"
#include "url_parts.h"

namespace zul {
namespace {

QString percentText(int percent) {
    return QString::number(percent) + QLatin1Char('%');
}

}  // namespace

QString TfrmMain::targetVersionFolder() const {
    return SVersionFileName.isEmpty() ? UpdateVersion
                                      : UpdateVersion + QLatin1Char('.') + SVersionFileName;
}

bool TfrmMain::rolloutLetsRunOn() {
    rolloutPercentSeen_.reset();
    if (!rolloutApplies()) return true;
    const std::string path = (targetVersionFolder() + QLatin1Char('/') + updateName).toStdString();
    std::optional<RolloutRecord> served;
    if (!servedRollout(path, served)) {
        enableUpdateButton();
        return false;
    }
    const std::optional<RolloutRecord> record = rolloutToGoBy(path, served);
    if (!record) return true;  // no staged rollout: open to every shop
    rolloutPercentSeen_ = record->percent;
    const std::optional<int> bucket = rolloutBucketOfShop();
    const QString version =
        QStringLiteral("[信息]版本[") + targetVersionFolder() + QLatin1Char(']');
    if (rolloutAdmits(record->percent, bucket)) {
        ShowLog(version + (record->percent >= kRolloutBuckets
                               ? QStringLiteral("已全部发布(100%), 继续更新")
                               : QStringLiteral("分阶段发布中(%1), 本机分组%2已轮到, 继续更新")
                                     .arg(percentText(record->percent))
                                     .arg(*bucket)));
        return true;
    }
    if (record->percent == 0)
        ShowLog(version + QStringLiteral("已暂停发布(0%), 暂不更新"));
    else if (!bucket)
        ShowLog(version + QStringLiteral("分阶段发布中(%1), 本机没有店铺标识, 全部发布前暂不更新")
                              .arg(percentText(record->percent)));
    else
        ShowLog(version + QStringLiteral("分阶段发布中(%1), 本机分组%2未轮到, 暂不更新")
                              .arg(percentText(record->percent))
                              .arg(*bucket));
    endHeldBackRun();
    return false;
}

// Runs the gate does not hold back, without asking for a record: the operator's, the override
// setting's, a run for the version the installation has, and one that its unusable key refuses
// before any request.
bool TfrmMain::rolloutApplies() {
    if (!FIsAutoRun || manualRun_) return false;
    if (optionFile().readString(kOptionSection, u"IgnoreRollout", u"0") == u"1") {
        ShowLog(QStringLiteral("[信息]按IgnoreRollout=1不受分阶段发布限制"));
        return false;
    }
    const std::optional<std::string> key = configuredPublicKey();
    if (key && key->empty()) return false;
    // A rollout decides which shops take a version; a shop that has it already is not held
    // back from it (a halt must not count it among the shops waiting).
    if (installedAtStart_ == targetVersionFolder().toStdString()) {
        ShowLog(QStringLiteral("[信息]本机已安装版本[") + targetVersionFolder() +
                QStringLiteral("], 不受分阶段发布限制"));
        return false;
    }
    return true;
}

// Held back: the run is recorded as "not yet" and ends at once, the caller started again.
void TfrmMain::endHeldBackRun() {
    ShowStatus(QStringLiteral("暂不更新"));
    settleRun(RunResult::NotYet);
    relaunchCallerUnlessRunning();
    terminate();
}

// The record the server serves for the package, read and bound to its path; false when the run
// ends on it (a record that cannot be fetched, does not verify, does not read or is another's).
bool TfrmMain::servedRollout(const std::string& path, std::optional<RolloutRecord>& served) {
    const QString recordUrl =
        baseUrl + QString::fromStdString(path) + QLatin1String(kRolloutSuffix);
    const QString shown = qs(withoutCredentials(u16(recordUrl)));
    std::string text;
    long status = 0;
    const TreeFileAnswer answer =
        fetchTreeFile({recordUrl, QStringLiteral("分阶段发布记录请求"),
                       QStringLiteral("签名文件请求"), kMaxRolloutRecordBytes, true},
                      text, status);
    switch (answer) {
        case TreeFileAnswer::Absent:
            return true;
        case TreeFileAnswer::Stopped:
            return false;
        case TreeFileAnswer::Unreachable:
            return refuseRelease(QStringLiteral("[错误]无法取得分阶段发布记录(") +
                                     answerStatusText(status) + QStringLiteral("):") + shown,
                                 RunResult::NetworkOrServer);
        case TreeFileAnswer::SignatureAbsent:
        case TreeFileAnswer::SignatureUnreachable:
            return refuseRelease(
                QStringLiteral("[错误]无法取得签名文件(") + answerStatusText(status) +
                    QStringLiteral("):") + shown + QStringLiteral(".sig"),
                answer == TreeFileAnswer::SignatureAbsent ? RunResult::PackageRejected
                                                          : RunResult::NetworkOrServer);
        case TreeFileAnswer::SignatureWrong:
            return refuseRelease(
                QStringLiteral("[错误]签名验证失败, 文件不是发布者签名的文件:") + shown,
                RunResult::PackageRejected);
        case TreeFileAnswer::Read:
            break;
    }
    try {
        served = parseRolloutRecord(text);
    } catch (const RolloutRecordError& error) {
        return refuseRelease(QStringLiteral("[错误]分阶段发布记录无法读取(") +
                                 QString::fromUtf8(error.what()) + QStringLiteral("):") + shown,
                             RunResult::PackageRejected);
    }
    if (served->path != path)
        return refuseRelease(
            QStringLiteral("[错误]分阶段发布记录与请求的文件不符, 拒绝更新: 记录为[") +
                QString::fromStdString(served->path) + QStringLiteral("], 请求的是[") +
                QString::fromStdString(path) + QStringLiteral("]"),
            RunResult::PackageRejected);
    return true;
}

// The served record against the one the shop keeps for the path: the newer one counts, and a
// newer served one is kept from now on.
std::optional<RolloutRecord> TfrmMain::rolloutToGoBy(const std::string& path,
                                                     const std::optional<RolloutRecord>& served) {
    const std::string file = GetUpdateDir() + kKeptRolloutsName;
    std::vector<RolloutRecord> kept;
    try {
        kept = readKeptRollouts(file);
    } catch (const RolloutRecordError& error) {
        ShowLog(QStringLiteral("[警告]本机保存的分阶段发布记录无法读取(") +
                QString::fromUtf8(error.what()) + QStringLiteral("), 重新保存:") + fromPath(file));
    }
    const std::optional<RolloutRecord> keptRecord = keptRolloutFor(kept, path);
    const RolloutChoice choice = chooseRollout(served, keptRecord);
    if (choice.servedIsOlder)
        ShowLog(QStringLiteral("[警告]服务器的分阶段发布记录(序号%1, %2)不比本机保存的记录"
                               "(序号%3, %4)新, 不予采用")
                    .arg(served->serial)
                    .arg(percentText(served->percent))
                    .arg(keptRecord->serial)
                    .arg(percentText(keptRecord->percent)));
    else if (!served && keptRecord)
        ShowLog(QStringLiteral("[信息]服务器没有分阶段发布记录, 按本机保存的记录(序号%1, %2)")
                    .arg(keptRecord->serial)
                    .arg(percentText(keptRecord->percent)));
    if (choice.servedIsNewer) {
        try {
            writeKeptRollouts(file, withKeptRollout(std::move(kept), *served));
        } catch (const std::exception& error) {
            ShowLog(QStringLiteral("[警告]无法保存分阶段发布记录:") + fromPath(error.what()));
        }
    }
    return choice.record;
}

// The shop's bucket for the target version; nothing when no identity can be kept.
std::optional<int> TfrmMain::rolloutBucketOfShop() {
    const std::optional<std::string> shopId =
        keptShopId(QStringLiteral("[警告]无法保存店铺标识, 分阶段发布只在全部发布(100%)时更新:"));
    if (!shopId) return std::nullopt;
    return rolloutBucket(*shopId, targetVersionFolder().toStdString());
}

}  // namespace zul
