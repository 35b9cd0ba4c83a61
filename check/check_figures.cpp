/*
 * Turns the results of an update check into the text lines and summaries shown to the user. Byte
 * counts are formatted by byteText, which the plan and installed-file lines both use.
 * rebuildPlanLines reports how a package would be rebuilt and how much would be downloaded.
 * installedFileLines reports how local files compare with the release. faultSummary gives one
 * sentence for each check verdict.
 */
#include "check_figures.h"

#include <cstdio>

#include "shown_text.h"

namespace zul {
namespace {

// An entry's name is shown whole up to a path's usual length.
constexpr size_t kShownEntryBytes = 4096;

std::string fixed2(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// A zero whole gives "0.00%" instead of dividing by zero. For example, part 512 of whole 2048
// gives "25.00%".
std::string percentOf(uint64_t part, uint64_t whole) {
    return fixed2(whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0) +
           "%";
}

}  // namespace

// Sizes below 1024 bytes are shown exactly. Larger sizes get two decimals in the largest unit that
// keeps the value under 1024, followed by the exact count. For example, 1536 gives "1.50 KB
// (1536字节)".
std::string byteText(uint64_t bytes) {
    const std::string exact = std::to_string(bytes) + "字节";
    if (bytes < 1024) return exact;
    const char* units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    // For 1048576 bytes the value is first 1024.00 KB, so the loop divides once more and gives
    // "1.00 MB". From TB upward the loop stops, so the value can go past 1024.
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    return fixed2(value) + " " + units[unit] + " (" + exact + ")";
}

std::vector<std::string> rebuildPlanLines(const RebuildPlan& plan) {
    const RebuildCounts& counts = plan.counts;
    // The unchanged files' total size comes from their identities, not from any counter in the
    // plan.
    uint64_t unchangedBytes = 0;
    for (const UnchangedFile& file : plan.unchanged) unchangedBytes += file.identity.size;
    // The local count adds files taken from the installation, kept files and partial files. The
    // last line shows fetched bytes as a percentage of the package size.
    return {
        "[信息]更新时用本机文件重建升级包: 共" + std::to_string(counts.entries) +
            "个文件, 本机已有" +
            std::to_string(counts.fromInstallation + counts.fromKept + counts.fromPartial) +
            "个, 补丁生成" + std::to_string(counts.fromPatches) + "个, 从服务器下载" +
            std::to_string(counts.fromServer) + "个",
        "[信息]本机文件不变:" + std::to_string(plan.unchanged.size()) + "个, " +
            byteText(unchangedBytes),
        "[信息]按范围下载:" + byteText(plan.rangeBytes) + ", " +
            std::to_string(plan.packageRequests) + "个请求",
        "[信息]补丁下载:" + byteText(plan.patchBytes) + ", " + std::to_string(counts.fromPatches) +
            "个",
        "[信息]升级包大小:" + byteText(counts.packageBytes) + ", 更新从服务器下载" +
            byteText(counts.fetchedBytes) + " (" +
            percentOf(counts.fetchedBytes, counts.packageBytes) + ")",
    };
}

std::vector<std::string> installedFileLines(const InstalledFiles& files) {
    // The first line counts identical files. After it comes one line per name from the changed,
    // missing and two dropped lists, in that order.
    std::vector<std::string> lines{"[信息]与发布的相同的文件:" + std::to_string(files.same) +
                                   "个, " + byteText(files.sameBytes)};
    // The names come from the manifest: no control character of them reaches a terminal.
    const auto add = [&](const char* text, const std::vector<std::string>& entries) {
        for (const std::string& entry : entries)
            lines.push_back(text + shownText(entry, kShownEntryBytes));
    };
    add("[信息]与发布的不同:", files.changed);
    add("[信息]本机缺少:", files.missing);
    add("[信息]新版本已不再包含, 更新时删除:", files.droppedPresent);
    add("[信息]新版本已不再包含, 本机修改过, 更新时保留:", files.droppedChanged);
    return lines;
}

std::string faultSummary(CheckVerdict verdict) {
    switch (verdict) {
        case CheckVerdict::BadCommandLine:
            return "命令行参数不正确";
        case CheckVerdict::NetworkOrServer:
            return "无法从更新服务器取得所需的文件";
        case CheckVerdict::Refused:
            return "签名或发布记录未通过验证, 或升级包清单已损坏, 更新会被拒绝";
        case CheckVerdict::LocalFiles:
            return "本机文件或配置无法读取";
        // Any verdict not named above, including a successful one, gets the "check not finished"
        // text.
        default:
            return "检查未完成";
    }
}

}  // namespace zul
