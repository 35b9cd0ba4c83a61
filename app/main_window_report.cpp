// The run report: at the end of every run, once the caller has been started, the update server
// is told how the run went by one small request (fleet/run_report.h), so that the vendor sees the
// fleet in the server's access log. The shop is named by its random identity, made by the first
// run that ends here. The setting SendRunReport=0 turns the report off (the identity is made all
// the same).
#include <system_error>

#include "file_version.h"
#include "main_window.h"
#include "main_window_helpers.h"
#include "multipart_http_downloader.h"
#include "option_defaults.h"
#include "run_report.h"
#include "shop_id.h"

namespace zul {
namespace {

constexpr char16_t kReportKey[] = u"SendRunReport";

std::string utf8(const QString& text) {
    return text.toStdString();
}

}  // namespace

std::optional<QString> TfrmMain::runReportUrl() {
    // A run deferred after failures, or refused for its command line, asked the server nothing
    // and does not now either.
    if (context_.arguments.isEmpty() || settled_ == RunResult::Deferred ||
        settled_ == RunResult::BadCommandLine)
        return std::nullopt;
    // Called after the window's loop has ended: nothing here may end the process with an error.
    try {
        const std::optional<std::string> shopId =
            keptShopId(QStringLiteral("[错误]无法保存店铺标识, 不发送运行报告:"));
        if (!shopId || optionFile().readInteger(kOptionSection, kReportKey, 1) == 0)
            return std::nullopt;
        const RunReport report = runReport(*shopId);
        ShowLog(QStringLiteral("[信息]发送运行报告: 结果 ") +
                QString::fromStdString(report.result) + QStringLiteral(", 退出码 ") +
                QString::number(report.exitCode));
        return httpServer() + QLatin1String(kReportPath) + QLatin1Char('?') +
               QString::fromStdString(reportQuery(report));
    } catch (const std::exception&) {
        return std::nullopt;  // the log cannot be written: nothing is sent unannounced
    }
}

std::optional<std::string> TfrmMain::keptShopId(const QString& failurePrefix) {
    try {
        const std::string path = GetUpdateDir() + kShopIdName;
        const ShopIdentity identity = loadOrMakeShopId(path);
        if (identity.origin == ShopIdentity::Origin::Replaced)
            ShowLog(QStringLiteral("[信息]店铺标识文件无法读取, 已重新生成:") + fromPath(path));
        return identity.id;
    } catch (const std::system_error& error) {
        // Without a kept identity a report would count this shop anew at every run, and a
        // rollout would draw its bucket anew.
        ShowLog(failurePrefix + fromPath(error.what()));
        return std::nullopt;
    }
}

RunReport TfrmMain::runReport(const std::string& shopId) const {
    RunReport report;
    report.shopId = shopId;
    report.target =
        utf8(SVersionFileName.isEmpty() ? UpdateVersion
                                        : UpdateVersion + QLatin1Char('.') + SVersionFileName);
    // The version installed at the start: the installation's record of it, else as the status
    // record of a last run that updated tells it; after a failed run without the record it does
    // not know, and the server keeps the last one it heard.
    if (installedAtStart_)
        report.versionBefore = *installedAtStart_;
    else if (lastRecord_ && lastRecord_->exitCode == 0 &&
             lastRecord_->result.startsWith(QLatin1String("updated")))
        report.versionBefore =
            utf8(lastRecord_->smallVersion.isEmpty()
                     ? lastRecord_->version
                     : lastRecord_->version + QLatin1Char('.') + lastRecord_->smallVersion);
    const bool updated = reportFacts_.packagePlaced;
    report.versionAfter = updated ? report.target : report.versionBefore;
    if (reportFacts_.rolledBack) {
        report.versionBefore = reportFacts_.rolledBack->first;
        report.versionAfter = reportFacts_.rolledBack->second;
    }
    if (settled_)
        report.result = std::string(resultName(*settled_));
    else
        report.result = updated ? "updated" : "manual";  // the operator's run, not settled
    report.exitCode = exitCode();
    const int64_t downloaded = downloader->BytesReceived();
    report.bytesFetched = static_cast<uint64_t>(downloaded) + reportFacts_.rebuildBytes;
    if (reportFacts_.rebuilt)
        report.road = "differential";
    else if (settled_ == RunResult::NewUpdaterDownloaded)
        report.road = "updater";
    else
        report.road = downloaded > 0 ? "full" : "none";
    report.seconds =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::steady_clock::now() - reportFacts_.start)
                                  .count());
    report.updaterVersion = GetFileVersionStr(context_.executablePath);
    report.rolloutPercent = rolloutPercentSeen_;
    return report;
}

}  // namespace zul
