// Revoked versions. Before any package request, every run fetches the revocation
// ("<version>/<package>.revoked") of the installed version and of the target; with a PublicKey
// only one whose signature (".revoked.sig") verifies counts, without one it is read unsigned,
// as rollout records are. A shop on a revoked version rolls back from its set
// when the set undoes exactly that update (no package is fetched), else it takes the vendor's
// replacement, older or not; a revoked target is never taken by a shop not on it: it takes the
// replacement, or keeps what it has and ends with "revoked". No revocation (404, 410) changes
// nothing; one that cannot be fetched ends the run as a network failure before any package
// request; one that does not verify or read is refused like a bad signature.
#include "code_page.h"
#include "installed_version.h"
#include "main_window.h"
#include "main_window_helpers.h"
#include "revocation_decision.h"
#include "rollback_restore.h"
#include "url_parts.h"

namespace zul {
namespace {

// At most this many replacements are followed in one run: revocations that send shops round in
// a circle end the run instead.
constexpr int kMostReplacements = 4;

}  // namespace

// The revocation of this installation's package in `version`, into `record` (reset when there
// is none). False when the run ends here: the revocation cannot be known, or is refused.
bool TfrmMain::fetchRevocation(const QString& version, std::optional<RevocationRecord>& record) {
    record.reset();
    const QString path = version + QLatin1Char('/') + updateName;
    const QString fileUrl = baseUrl + path + QString::fromLatin1(kRevocationSuffix);
    const QString shownUrl = qs(withoutCredentials(u16(fileUrl)));
    const QString requestName = QStringLiteral("撤销记录请求");
    std::string text;
    long status = 0;
    // An automatic run asks within the version text's bound: it ends in time however the server
    // behaves.
    switch (fetchTreeFile({fileUrl, requestName, requestName, kMaxRevocationBytes, true}, text,
                          status)) {
        case TreeFileAnswer::Absent:
            return true;
        case TreeFileAnswer::Stopped:
            return false;
        case TreeFileAnswer::Unreachable:
        case TreeFileAnswer::SignatureUnreachable:
            return refuseRelease(QStringLiteral("[错误]无法取得撤销记录(") +
                                     answerStatusText(status) + QStringLiteral("), 不下载升级包:") +
                                     shownUrl,
                                 RunResult::NetworkOrServer);
        case TreeFileAnswer::SignatureAbsent:
        case TreeFileAnswer::SignatureWrong:
            return refuseRelease(
                QStringLiteral("[错误]签名验证失败, 撤销记录不是发布者签名的文件:") + shownUrl,
                RunResult::PackageRejected);
        case TreeFileAnswer::Read:
            break;
    }
    try {
        record = parseRevocationRecord(text);
    } catch (const RevocationRecordError& error) {
        return refuseRelease(QStringLiteral("[错误]撤销记录无法读取(") +
                                 QString::fromUtf8(error.what()) + QStringLiteral("):") + shownUrl,
                             RunResult::PackageRejected);
    }
    if (record->path != path.toStdString()) {
        const QString recorded = QString::fromStdString(record->path);
        record.reset();
        return refuseRelease(QStringLiteral("[错误]撤销记录与请求的文件不符, 拒绝安装: 记录为[") +
                                 recorded + QStringLiteral("], 请求的是[") + path +
                                 QStringLiteral("]"),
                             RunResult::PackageRejected);
    }
    ShowLog(QStringLiteral("[警告]版本[") + version + QStringLiteral("]已被发布者撤销, 替代版本[") +
            QString::fromStdString(record->replacement) + QStringLiteral("]:") + shownUrl);
    return true;
}

// A version of five numbers is a small version on top of the release of its first four.
void TfrmMain::setTargetVersion(const QString& version) {
    const qsizetype fourth = version.split(QLatin1Char('.')).size() == 5
                                 ? version.lastIndexOf(QLatin1Char('.'))
                                 : -1;
    UpdateVersion = fourth < 0 ? version : version.left(fourth);
    SVersionFileName = fourth < 0 ? QString() : version.mid(fourth + 1);
}

// False when the run ends here (rolled back, revoked, or stopped by a revocation it could not
// know or accept).
bool TfrmMain::revocationsAllowUpdate() {
    olderReplacementAllowed_ = false;
    // A key that is no key refuses the run before any request: the updater's own step says so.
    if (const std::optional<std::string> key = configuredPublicKey(); key && key->empty())
        return true;
    RevocationFacts facts;
    facts.installed = readInstalledVersion(installedVersionFile());
    facts.target = targetVersionFolder().toStdString();
    if (facts.installed &&
        !fetchRevocation(QString::fromStdString(*facts.installed), facts.installedRevocation))
        return false;
    if (facts.installedRevocation) {
        const std::optional<RollbackIndex> set = readRollbackSet(context_.updaterDirectory);
        // A set of a first installation (no version before) would leave the shop without its
        // program: the replacement is taken instead.
        facts.rollbackSetForInstalled =
            set && set->versionAfter == *facts.installed && set->versionBefore;
    }
    for (int step = 0; step <= kMostReplacements; ++step) {
        if (facts.target == facts.installed)
            facts.targetRevocation = facts.installedRevocation;
        else if (!fetchRevocation(QString::fromStdString(facts.target), facts.targetRevocation))
            return false;
        const RevocationDecision decision = decideRevocation(facts);
        const QString target = QString::fromStdString(facts.target);
        switch (decision.action) {
            case RevocationAction::Proceed:
                return true;
            case RevocationAction::RollBack: {
                ShowLog(QStringLiteral("[信息]本机版本已被撤销, 使用回滚文件回滚, 不下载升级包"));
                QString line;
                const RunResult result = restoreLastUpdate(line);
                if (result == RunResult::RolledBack) {
                    endRunWith(result);
                    return false;
                }
                ShowLog(QStringLiteral("[警告]无法回滚, 改为更新到替代版本"));
                facts.rollbackSetForInstalled = false;
                continue;
            }
            case RevocationAction::TakeReplacement:
                ShowLog(QStringLiteral("[信息]不安装被撤销的版本[") + target +
                        QStringLiteral("], 改为更新到替代版本[") +
                        QString::fromStdString(decision.version) + QStringLiteral("]"));
                olderReplacementAllowed_ = olderReplacementAllowed_ || decision.allowOlder;
                facts.target = decision.version;
                setTargetVersion(QString::fromStdString(decision.version));
                continue;
            case RevocationAction::EndRevoked:
                ShowLog(QStringLiteral("[信息]版本[") + target +
                        QStringLiteral("]已被撤销, 没有可替代的版本, 保持本机版本[") +
                        QString::fromStdString(facts.installed.value_or("")) +
                        QStringLiteral("]"));
                ShowStatus(QStringLiteral("版本已撤销"));
                endRunWith(RunResult::Revoked);
                return false;
        }
    }
    ShowLog(QStringLiteral("[错误]撤销记录的替代版本连环过多, 不更新"));
    endRunWith(RunResult::Revoked);
    return false;
}

// The run ends without a package: the caller starts again; an automatic run ends.
void TfrmMain::endRunWith(RunResult result) {
    RelaunchCaller(QStringLiteral("运行原始调用程序["));
    noteSuccess(result);
    if (FIsAutoRun)
        terminate();
    else
        enableUpdateButton();
}

}  // namespace zul
