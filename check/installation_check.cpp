/*
 * Runs a read-only check of an installation against a release. Check::run reads the installed
 * version, validates the configuration and asks ReleaseTrust whether a run would accept the
 * release. withPackage then fetches the manifest, works out how an update would obtain the
 * package, compares the installed files and sets the verdict. Findings go to report_.lines and
 * faults to report_.faults, through info(), fault() and the trust callbacks. ended_ records that a
 * fault has already fixed the verdict, so later steps stop. checkExitCode maps each verdict to the
 * process's exit code.
 */
#include "installation_check.h"

#include <sys/stat.h>

#include <optional>
#include <set>
#include <system_error>

#include "check_figures.h"
#include "installed_files.h"
#include "installed_version.h"
#include "package_rebuild.h"
#include "profile_file.h"
#include "release_trust.h"
#include "shown_text.h"
#include "update_folder.h"
#include "url_parts.h"

namespace zul {
namespace {

bool isRegularFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

class Check {
public:
    // The trust callbacks write into report_, which is declared before trust_ and so is
    // constructed first.
    Check(const CheckSettings& settings, CheckServer& server)
        : settings_(settings),
          server_(server),
          trust_(
              server, settings, [this](const std::string& line) { info(line); },
              [this](const std::string& line) { report_.faults.push_back(line); }) {}

    CheckReport run() {
        const std::string target = settings_.target();
        info("[信息]检查版本[" + target + "], 升级包[" + shown(settings_.packageUrl()) + "]");
        // The installed version is read and logged before the configuration checks, so it appears
        // in the report even when the check fails.
        installed_ = readInstalledVersion(settings_.updaterDirectory + kInstalledVersionFile);
        info(installed_
                 ? "[信息]本机已安装的版本:[" + *installed_ + "]"
                 : std::string("[信息]本机没有已安装版本的记录(") + kInstalledVersionFile + ")");
        if (settings_.packageName.empty())
            return fault(
                "[错误]ZulUpdate.Ini的UpdateType不是Client、DataSnap或MiddleWare, "
                "没有升级包名",
                CheckVerdict::LocalFiles);
        // A key that was present but did not decode is refused here, before any request goes to
        // the server.
        if (settings_.publicKey && settings_.publicKey->empty())
            return fault(
                "[错误]ZulUpdate.Ini中的PublicKey不是有效的公钥(32字节的base64, "
                "44个字符), 拒绝更新",
                CheckVerdict::LocalFiles);
        if (!trust_.packageAccepted(installed_)) return ended(trust_.refusal());
        // Only std::system_error is caught, as thrown while reading local files; it turns into the
        // LocalFiles verdict.
        try {
            return withPackage();
        } catch (const std::system_error& error) {
            return fault("[错误]无法读取本机文件(" + std::string(error.what()) + ")",
                         CheckVerdict::LocalFiles);
        }
    }

private:
    CheckReport withPackage() {
        const std::optional<PackageManifest> manifest = fetchManifest();
        // fetchManifest returns nothing both when there is no manifest and when it ended the check
        // itself, so ended_ tells the two cases apart.
        if (ended_) return report_;
        const bool downloaded = packageDownloaded();
        if (!manifest) {
            info("[信息]服务器没有可用的升级包清单, 无法比较本机文件");
            // A package already downloaded whole needs no fetch, so the figure is 0 bytes, and no
            // files are compared.
            if (downloaded) return answer(0, false);
            const std::optional<uint64_t> size = packageSize();
            if (ended_) return report_;
            info(size ? "[信息]更新时下载完整升级包:" + byteText(*size)
                      : std::string("[信息]更新时下载完整升级包, 服务器未告知大小"));
            return answer(size, false);
        }
        if (!trust_.manifestMatchesRecord(*manifest)) return ended(trust_.refusal());
        RebuildSources sources = installedSources();
        std::set<std::string> same;
        std::optional<uint64_t> fetched = 0;
        // With fewer usable local bytes than half the package, for example 4 MB of a 10 MB package
        // (4 < 5), the whole 10 MB is counted. Otherwise the rebuild plan decides, and its
        // unchanged entries are not hashed again below.
        if (downloaded) {
            // Nothing to fetch; the files are compared below.
        } else if (bytesAvailableLocally(*manifest, sources) < manifest->packageSize / 2) {
            info("[信息]本机文件不足以重建升级包, 更新时下载完整升级包:" +
                 byteText(manifest->packageSize));
            fetched = manifest->packageSize;
        } else {
            // The package at localPackage() is handed to planRebuild on its own, so it is left out
            // of the kept packages offered as sources.
            for (KeptPackage& kept : keptPackages(updateFolder(), localName()))
                if (kept.path != localPackage()) sources.kept.push_back(std::move(kept));
            RebuildOptions options;
            options.keepPartial = settings_.resume;
            options.ranges.connections = settings_.connections;
            const RebuildPlan plan = planRebuild(*manifest, localPackage(), sources, options);
            for (const std::string& line : rebuildPlanLines(plan)) info(line);
            for (const UnchangedFile& file : plan.unchanged) same.insert(file.entry);
            fetched = plan.counts.fetchedBytes;
        }
        // Files are compared on all three roads, including when a package is already downloaded.
        files_ = compareInstalledFiles(*manifest, sources.installedPath, same);
        for (const std::string& line : installedFileLines(files_)) info(line);
        if (!files_.unreadable.empty()) {
            for (const std::string& entry : files_.unreadable)
                report_.faults.push_back("[错误]无法读取本机文件:" + shownText(entry, 4096));
            // The unreadable entries' lines are already pushed, so the empty line adds nothing to
            // faults.
            return fault("", CheckVerdict::LocalFiles);
        }
        return answer(fetched, true);
    }

    // The manifest beside the package, fetched and checked as a run does: nothing when the run
    // would download the whole package instead; a refusal or a damaged manifest ends the check.
    std::optional<PackageManifest> fetchManifest() {
        const std::string url = settings_.packageUrl() + kManifestSuffix;
        const ServerFile answer = server_.get(url, kMaxManifestBytes);
        if (!answer.fetched) {
            // A 404 only notes that there is no manifest. Any other failure, including no answer
            // (status 0), also falls back to the whole package and does not end the check.
            if (answer.status == 404)
                info("[信息]服务器没有升级包清单:" + shown(url));
            else
                info("[信息]无法取得升级包清单(" +
                     (answer.status ? std::to_string(answer.status) : std::string("无答复")) +
                     "), 更新时下载完整升级包");
            return std::nullopt;
        }
        // Any Content-Encoding other than identity, compared case-insensitively, makes the
        // manifest unusable, and the check goes on as if there were none.
        if (!answer.contentEncoding.empty() && lower(answer.contentEncoding) != "identity") {
            info("[信息]升级包清单无法使用(Content-Encoding: " + answer.contentEncoding +
                 "), 更新时下载完整升级包");
            return std::nullopt;
        }
        // The signature is checked on the raw bytes before parsing; without a PublicKey this step
        // passes.
        if (!trust_.manifestSignatureAccepted(url, answer.bytes)) {
            ended(trust_.refusal());
            return std::nullopt;
        }
        try {
            PackageManifest manifest = parseManifest(answer.bytes);
            info("[信息]服务器提供升级包清单:" + shown(url));
            return manifest;
        } catch (const ManifestError& error) {
            // Unlike a missing manifest, a damaged one ends the check with Refused.
            fault("[错误]升级包清单无法使用(" + std::string(error.what()) +
                      "), 更新时会下载完整升级包:" + shown(url),
                  CheckVerdict::Refused);
            return std::nullopt;
        }
    }

    // A package an earlier run downloaded whole (resume on, its state file marked complete)
    // goes to its unpacking without a fetch.
    bool packageDownloaded() {
        const std::string state = localPackage() + ".down";
        // All four conditions must hold: resume is on, the package and its ".down" state file are
        // both regular files, and the state file's Completed flag in [Complete] is true.
        if (!settings_.resume || !isRegularFile(localPackage()) || !isRegularFile(state) ||
            !ProfileFile(state, settings_.codePage).readBool(u"Complete", u"Completed", false))
            return false;
        info("[信息]升级包已下载完整, 更新时不再下载:" +
             utf16ToUtf8(settings_.codePage.decode(localPackage())));
        return true;
    }

    // The package's size: from its release record, else from the server's headers.
    std::optional<uint64_t> packageSize() {
        // When a verified release record exists, its size is used and no HEAD is sent.
        if (trust_.record()) return trust_.record()->size;
        std::optional<uint64_t> size;
        const ServerFile answer = server_.head(settings_.packageUrl(), size);
        // A HEAD that was answered but named no length yields no size, which answer() reports as
        // an unknown download size, not as a fault.
        if (answer.fetched) return size;
        fault("[错误]无法取得升级包(" +
                  (answer.status ? std::to_string(answer.status) : std::string("无答复")) +
                  "):" + shown(settings_.packageUrl()),
              CheckVerdict::NetworkOrServer);
        return std::nullopt;
    }

    RebuildSources installedSources() const {
        RebuildSources sources;
        // Entry names are UTF-8; each is converted to the installation's code page and appended to
        // the updater directory.
        sources.installedPath = [this](const std::string& entry) {
            return settings_.updaterDirectory + settings_.codePage.encode(utf8ToUtf16(entry));
        };
        return sources;
    }

    // The package's name in the download folder: "<version><file name>".
    std::string localName() const {
        const std::string& name = settings_.packageName;
        // Only the part after the last '/' is kept. With no '/', rfind gives npos, npos + 1 wraps
        // to 0, and the whole name is kept.
        return settings_.codePage.encode(utf8ToUtf16(name.substr(name.rfind('/') + 1)));
    }
    std::string updateFolder() const { return settings_.updaterDirectory + "Update/"; }
    std::string localPackage() const {
        // With target "3.2" and package "Client.rar", this gives "<updater
        // directory>Update/3.2Client.rar".
        return updateFolder() + settings_.codePage.encode(utf8ToUtf16(settings_.target())) +
               localName();
    }

    // The verdict once the figures are known: `fetched` bytes an update would fetch (nothing
    // when not known), `compared` whether the files were compared with the manifest.
    CheckReport answer(std::optional<uint64_t> fetched, bool compared) {
        const std::string target = settings_.target();
        // droppedChanged is not counted, because an update leaves those files as they are.
        const size_t differing =
            files_.changed.size() + files_.missing.size() + files_.droppedPresent.size();
        const std::string fetch =
            fetched ? "更新将从服务器下载" + byteText(*fetched) : std::string("更新下载的大小未知");
        // An absent record compares unequal to any target, so an installation with no record
        // always gets UpdateNeeded.
        if (installed_ != target) {
            report_.verdict = CheckVerdict::UpdateNeeded;
            report_.summary =
                "[信息]结果: 需要更新, 本机版本[" + installed_.value_or("无记录") + "], 目标版本[" +
                target + "]" +
                (compared && differing ? ", " + std::to_string(differing) + "个文件与发布的不同"
                                       : std::string()) +
                ", " + fetch;
        } else if (compared && differing) {
            report_.verdict = CheckVerdict::FilesDiffer;
            report_.summary = "[信息]结果: 已是版本[" + target + "], 但" +
                              std::to_string(differing) + "个文件与发布的不同, " + fetch;
        } else {
            // AtVersion also covers a check that compared no files because the server had no
            // manifest.
            report_.verdict = CheckVerdict::AtVersion;
            report_.summary = "[信息]结果: 已是版本[" + target + "], " +
                              (compared ? std::string("文件与发布的相同")
                                        : std::string("没有升级包清单, 未比较文件"));
        }
        return report_;
    }

    CheckReport fault(const std::string& line, CheckVerdict verdict) {
        if (!line.empty()) report_.faults.push_back(line);
        return ended(verdict);
    }

    // Every fault path ends here: the verdict and summary are overwritten, and ended_ stops
    // withPackage from going any further.
    CheckReport ended(CheckVerdict verdict) {
        ended_ = true;
        report_.verdict = verdict;
        report_.summary = "[错误]结果: " + faultSummary(verdict);
        return report_;
    }

    void info(const std::string& line) { report_.lines.push_back(line); }
    std::string shown(const std::string& url) const {
        return utf16ToUtf8(withoutCredentials(utf8ToUtf16(url)));
    }
    static std::string lower(std::string text) {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return text;
    }

    const CheckSettings& settings_;
    CheckServer& server_;
    CheckReport report_;
    ReleaseTrust trust_;
    std::optional<std::string> installed_;
    InstalledFiles files_;
    bool ended_ = false;
};

}  // namespace

int checkExitCode(CheckVerdict verdict) {
    switch (verdict) {
        case CheckVerdict::AtVersion:
            return 0;
        case CheckVerdict::UpdateNeeded:
            return 20;
        case CheckVerdict::FilesDiffer:
            return 21;
        case CheckVerdict::BadCommandLine:
            return 2;
        case CheckVerdict::NetworkOrServer:
            return 4;
        case CheckVerdict::Refused:
            return 5;
        case CheckVerdict::LocalFiles:
            return 6;
    }
    // Reached only for a value outside the enumerators; it falls back to 6, the LocalFiles code.
    return 6;
}

CheckReport checkInstallation(const CheckSettings& settings, CheckServer& server) {
    return Check(settings, server).run();
}

}  // namespace zul
