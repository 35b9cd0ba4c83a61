/*
 * Makes the signature and release-record checks a run makes, and reports through two callbacks.
 * packageAccepted fetches and verifies the release record and stores it in record_.
 * manifestSignatureAccepted verifies the manifest's signature, and manifestMatchesRecord ties the
 * manifest to the stored record. Each failure goes through refuse(), which sets refusal_ and sends
 * the line to fault_, so after a false the caller reads refusal(). Without a PublicKey every check
 * passes and no request is sent.
 */
#include "release_trust.h"

#include <utility>

#include "code_page.h"
#include "ed25519.h"
#include "release_check.h"
#include "url_parts.h"

namespace zul {
namespace {

// A signature is 64 bytes; an answer much larger than that is no signature.
constexpr size_t kMaxSignatureAnswer = 4096;

std::string statusText(long status) {
    return status ? std::to_string(status) : std::string("无答复");
}

// A 404 or 410 means the server says the file is not there, which refuses; any other status, or no
// answer, counts as a network fault.
bool signatureMissing(long status) {
    return status == 404 || status == 410;
}

}  // namespace

ReleaseTrust::ReleaseTrust(CheckServer& server, const CheckSettings& settings, Line info,
                           Line fault)
    : server_(server), settings_(settings), info_(std::move(info)), fault_(std::move(fault)) {}

std::string ReleaseTrust::shown(const std::string& url) const {
    return utf16ToUtf8(withoutCredentials(utf8ToUtf16(url)));
}

// Always returns false, so callers can return its result directly.
bool ReleaseTrust::refuse(const std::string& line, CheckVerdict verdict) {
    refusal_ = verdict;
    fault_(line);
    return false;
}

bool ReleaseTrust::packageAccepted(const std::optional<std::string>& installedVersion) {
    // Without a key, record_ stays empty: the package size then comes from the server's headers,
    // and the manifest is not matched to a record.
    if (!settings_.publicKey) return true;
    const std::string& key = *settings_.publicKey;
    const std::string recordUrl = settings_.packageUrl() + kReleaseSuffix;
    const std::string shownRecord = shown(recordUrl);
    const ServerFile record = server_.get(recordUrl, kMaxReleaseRecordBytes);
    // The bytes-only road opens only when the record is answered with 404 and
    // AllowBytesOnlySignatures=1; any other failure to fetch the record refuses below.
    if (!record.fetched && record.status == 404 && settings_.bytesOnlySignatures) {
        info_(
            "[警告]服务器没有发布记录, 按AllowBytesOnlySignatures=1只验证文件签名"
            "(较弱: 不能防止旧版本或其他类型的文件冒充):" +
            shownRecord);
        return packageSignaturePresent();
    }
    if (!record.fetched)
        return refuse("[错误]无法取得发布记录(" + statusText(record.status) + "):" + shownRecord,
                      record.status == 404 ? CheckVerdict::Refused : CheckVerdict::NetworkOrServer);
    const ServerFile signature = server_.get(recordUrl + ".sig", kMaxReleaseRecordBytes);
    if (!signature.fetched)
        return refuse(
            "[错误]无法取得签名文件(" + statusText(signature.status) + "):" + shownRecord + ".sig",
            signature.status == 404 ? CheckVerdict::Refused : CheckVerdict::NetworkOrServer);
    // The signature is verified before the record is parsed, so bytes that fail verification are
    // never read as a record. An empty key fails here as well.
    if (key.empty() || !verifyEd25519(key, record.bytes, signature.bytes))
        return refuse("[错误]签名验证失败, 文件不是发布者签名的文件:" + shownRecord,
                      CheckVerdict::Refused);
    ReleaseRecord read;
    try {
        read = parseReleaseRecord(record.bytes);
    } catch (const ReleaseRecordError& error) {
        return refuse("[错误]发布记录无法读取(" + std::string(error.what()) + "):" + shownRecord,
                      CheckVerdict::Refused);
    }
    // The record must name "<target>/<package name>" and the target version; a mismatch refuses
    // and reports the field that differs.
    const ReleaseRequest request{settings_.target() + "/" + settings_.packageName,
                                 settings_.target()};
    if (const std::optional<BindingFault> fault = bindingFault(read, request)) {
        const bool path = *fault == BindingFault::OtherPath;
        const std::string recorded = path ? read.path : read.version.value_or("");
        const std::string asked = path ? request.path : request.version.value_or("");
        return refuse("[错误]发布记录与请求的文件不符, 拒绝安装: 记录为[" + recorded +
                          "], 请求的是[" + asked + "]",
                      CheckVerdict::Refused);
    }
    // OlderAllowed only adds a line; the record is stored only after every step has passed.
    const InstallOrder order = installOrder(read, installedVersion);
    const std::string versions =
        "[" + read.version.value_or("") + "]低于本机的版本[" + installedVersion.value_or("") + "]";
    if (order == InstallOrder::OlderRefused)
        return refuse("[错误]版本" + versions + ", 不安装比本机旧的版本", CheckVerdict::Refused);
    if (order == InstallOrder::OlderAllowed) info_("[信息]发布者允许安装旧版本: 版本" + versions);
    info_("[信息]发布记录验证通过:" + shownRecord);
    record_ = std::move(read);
    return true;
}

// On the bytes-only road a run checks the package's own signature once it has the package: a
// signature the server does not have refuses the package after its fetch. Whether it verifies
// cannot be told without the package's bytes.
bool ReleaseTrust::packageSignaturePresent() {
    const std::string signatureUrl = settings_.packageUrl() + ".sig";
    ServerFile signature;
    // signatureFetched appends ".sig" itself, so it is given the package's own address.
    if (!signatureFetched(settings_.packageUrl(), signature)) return false;
    info_("[信息]升级包的签名文件存在, 更新时下载后验证:" + shown(signatureUrl));
    return true;
}

bool ReleaseTrust::signatureFetched(const std::string& url, ServerFile& signature) {
    const std::string signatureUrl = url + ".sig";
    signature = server_.get(signatureUrl, kMaxSignatureAnswer);
    if (signature.fetched) return true;
    return refuse(
        "[错误]无法取得签名文件(" + statusText(signature.status) + "):" + shown(signatureUrl),
        signatureMissing(signature.status) ? CheckVerdict::Refused : CheckVerdict::NetworkOrServer);
}

bool ReleaseTrust::manifestSignatureAccepted(const std::string& manifestUrl,
                                             const std::string& manifest) {
    if (!settings_.publicKey) return true;
    ServerFile signature;
    if (!signatureFetched(manifestUrl, signature)) return false;
    // An empty key (present but not decodable) fails the same way as a bad signature.
    if (settings_.publicKey->empty() ||
        !verifyEd25519(*settings_.publicKey, manifest, signature.bytes))
        return refuse("[错误]签名验证失败, 文件不是发布者签名的文件:" + shown(manifestUrl),
                      CheckVerdict::Refused);
    info_("[信息]签名验证通过:" + shown(manifestUrl + ".sig"));
    return true;
}

bool ReleaseTrust::manifestMatchesRecord(const PackageManifest& manifest) {
    // With no stored record there is nothing to match, so any manifest passes; otherwise both its
    // size and its SHA-256 must equal the record's.
    if (!record_ ||
        (manifest.packageSize == record_->size && manifest.packageSha256 == record_->sha256))
        return true;
    return refuse("[错误]升级包清单与发布记录不符, 拒绝安装:" + shown(settings_.packageUrl()),
                  CheckVerdict::Refused);
}

}  // namespace zul
