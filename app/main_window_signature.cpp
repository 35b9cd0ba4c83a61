// Signed updates. With a public key in the configuration (ZulUpdate.Ini, section Option, key
// PublicKey: the base64 of a raw Ed25519 public key), every downloaded package, new updater and
// migration tool archive must carry a detached signature at its URL + ".sig" that verifies
// against that key before it is unpacked or left for the caller. Without the key nothing is asked
// for. The updater never writes the key: it comes with the installation.
#include <filesystem>

#include "code_page.h"
#include "ed25519.h"
#include "http_text_request.h"
#include "main_window.h"
#include "main_window_helpers.h"
#include "multipart_http_downloader.h"
#include "option_defaults.h"
#include "url_parts.h"

namespace zul {
namespace {

// A signature is 64 bytes; an answer much larger than that is no signature.
constexpr size_t kMaxSignatureAnswer = 4096;

}  // namespace

// The configured key, when there is one: nothing when the key is absent, an empty key when the
// text is no key.
std::optional<std::string> TfrmMain::configuredPublicKey() const {
    const ProfileFile option = optionFile();
    if (!option.keyExists(kOptionSection, u"PublicKey")) return std::nullopt;
    const std::string text = utf16ToUtf8(option.readString(kOptionSection, u"PublicKey", u""));
    return decodePublicKey(text).value_or(std::string());
}

// A key that is present but no key refuses the update: skipping the check would install what
// nobody signed.
bool TfrmMain::publicKeyUsable() {
    const std::optional<std::string> key = configuredPublicKey();
    if (!key || !key->empty()) return true;
    ShowLog(QStringLiteral(
        "[错误]ZulUpdate.Ini中的PublicKey不是有效的公钥(32字节的base64, 44个字符), 拒绝更新"));
    ShowStatus(QStringLiteral("公钥无效"));
    return false;
}

// The server says it has no signature for the file: the publisher did not sign it.
bool TfrmMain::signatureMissing(long status) {
    return status == 404 || status == 410;
}

// A signature that cannot be fetched (no answer, a busy or failing server) says nothing about the
// file: the run ends as a network failure and the file is kept, its signature asked for again by
// the next run.
void TfrmMain::signatureNotFetched(long status, const QString& shownUrl) {
    ShowLog(QStringLiteral("[错误]无法取得签名文件(") +
            (status ? QString::number(status) : QStringLiteral("无答复")) + QStringLiteral("):") +
            shownUrl);
    noteFailure(RunResult::NetworkOrServer);
    ShowStatus(QStringLiteral("无法取得签名"));
}

bool TfrmMain::downloadSignatureAccepted() {
    const std::optional<std::string> key = configuredPublicKey();
    if (!key) return true;
    // The release record decides, unless the tree has none and bytes-only signatures are allowed
    // (main_window_release.cpp).
    if (!key->empty()) {
        const DownloadRelease release = downloadAgainstRelease();
        if (release != DownloadRelease::BytesOnly) return release == DownloadRelease::Accepted;
    }
    const std::u16string signatureUrl = downloader->URL + u".sig";
    const QString shownUrl = qs(withoutCredentials(signatureUrl));
    QString failure;
    if (key->empty()) {
        failure =
            QStringLiteral("[错误]ZulUpdate.Ini中的PublicKey不是有效的公钥, 拒绝使用下载的文件");
    } else {
        HttpTextOptions options = context_.textRequest;
        options.maxBodyBytes = kMaxSignatureAnswer;
        options.requestName = u"签名请求";
        std::string signature;
        long status = 0;
        bool stopped = false;
        const bool fetched = waitForTextRequest(
            options,
            [&](const HttpTextOptions& waiting) {
                return HttpGetFile(
                    signatureUrl, signature, status,
                    [this](const std::u16string& line) { ShowLog(qs(line)); }, waiting);
            },
            stopped);
        // Stopped by the operator: the file and its completion mark stay for the next run.
        if (stopped) return false;
        if (!fetched && !signatureMissing(status)) {
            signatureNotFetched(status, shownUrl);
            ShowLog(QStringLiteral("[信息]下载的文件已保留, 下次更新时重新获取签名:") +
                    fromPath(FLocalFileName));
            return false;
        }
        if (!fetched)
            failure = QStringLiteral("[错误]无法取得签名文件(") + QString::number(status) +
                      QStringLiteral("):") + shownUrl;
        else if (!verifyFile(*key, FLocalFileName, signature))
            failure = QStringLiteral("[错误]签名验证失败, 文件不是发布者签名的文件:") +
                      fromPath(FLocalFileName);
    }
    if (failure.isEmpty()) {
        ShowLog(QStringLiteral("[信息]签名验证通过:") + shownUrl);
        return true;
    }
    ShowLog(failure);
    noteFailure(RunResult::PackageRejected);
    // Neither the file nor its completion mark may lead a later run to use it.
    std::error_code ignored;
    std::filesystem::remove(downloader->StateFileName(), ignored);
    std::filesystem::remove(FLocalFileName, ignored);
    ShowLog(QStringLiteral("[信息]已删除下载的文件和状态文件, 未安装任何文件:") +
            fromPath(FLocalFileName));
    return false;
}

}  // namespace zul
