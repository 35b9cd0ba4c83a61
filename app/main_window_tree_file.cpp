// Small signed files of the tree that the vendor tells the fleet by (a package's rollout record,
// say): fetched with the request rules of the version text, bounded in size, and with a
// PublicKey taken only when "<file>.sig" verifies. A file the server does not have (404 or 410)
// is for the caller to judge; one that cannot be fetched is a failure of the network or server;
// a signature that is missing or wrong refuses the run like a package's.
#include "ed25519.h"
#include "http_text_request.h"
#include "main_window.h"
#include "main_window_helpers.h"
#include "url_parts.h"

namespace zul {
namespace {

QString answerText(long status) {
    return status ? QString::number(status) : QStringLiteral("无答复");
}

bool notOnServer(long status) {
    return status == 404 || status == 410;
}

}  // namespace

bool TfrmMain::fetchSmallTreeFile(const QString& fileUrl, const QString& what, size_t maxBytes,
                                  std::string& bytes, long& status, bool& stopped) {
    HttpTextOptions options = context_.textRequest;
    options.maxBodyBytes = maxBytes;
    options.requestName = u16(what + QStringLiteral("请求"));
    if (autoRun_.active) options.overallLimit = context_.unattendedTextLimit;
    return waitForTextRequest(
        options,
        [&](const HttpTextOptions& waiting) {
            return HttpGetFile(
                u16(fileUrl), bytes, status,
                [this](const std::u16string& line) { ShowLog(qs(line)); }, waiting);
        },
        stopped);
}

TfrmMain::TreeFileFetch TfrmMain::fetchSignedTreeFile(const QString& fileUrl, const QString& what,
                                                      size_t maxBytes, std::string& text) {
    const QString shown = qs(withoutCredentials(u16(fileUrl)));
    long status = 0;
    bool stopped = false;
    if (!fetchSmallTreeFile(fileUrl, what, maxBytes, text, status, stopped)) {
        if (stopped) return TreeFileFetch::Failed;
        if (notOnServer(status)) return TreeFileFetch::Missing;
        refuseRelease(QStringLiteral("[错误]无法取得") + what + QStringLiteral("(") +
                          answerText(status) + QStringLiteral("):") + shown,
                      RunResult::NetworkOrServer);
        return TreeFileFetch::Failed;
    }
    const std::optional<std::string> key = configuredPublicKey();
    if (!key) return TreeFileFetch::Read;  // an installation without a key reads it unsigned
    std::string signature;
    if (!fetchSmallTreeFile(fileUrl + QStringLiteral(".sig"), QStringLiteral("签名文件"), maxBytes,
                            signature, status, stopped)) {
        if (!stopped)
            refuseRelease(
                QStringLiteral("[错误]无法取得签名文件(") + answerText(status) +
                    QStringLiteral("):") + shown + QStringLiteral(".sig"),
                notOnServer(status) ? RunResult::PackageRejected : RunResult::NetworkOrServer);
        return TreeFileFetch::Failed;
    }
    if (key->empty() || !verifyEd25519(*key, text, signature)) {
        refuseRelease(QStringLiteral("[错误]签名验证失败, 文件不是发布者签名的文件:") + shown,
                      RunResult::PackageRejected);
        return TreeFileFetch::Failed;
    }
    return TreeFileFetch::Read;
}

}  // namespace zul
