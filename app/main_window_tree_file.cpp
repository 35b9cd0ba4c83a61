// Small files of the tree that the vendor tells the fleet by (a package's rollout record, a
// revocation, a release record): fetched with the request rules of the version text, bounded in
// size, and with a PublicKey taken only when "<file>.sig" verifies. What an answer means for the
// run (a file the server does not have, one that cannot be fetched, a signature missing or wrong)
// is for the caller to say.
#include "ed25519.h"
#include "http_text_request.h"
#include "main_window.h"
#include "main_window_helpers.h"

namespace zul {
namespace {

bool notOnServer(long status) {
    return status == 404 || status == 410;
}

}  // namespace

QString answerStatusText(long status) {
    return status ? QString::number(status) : QStringLiteral("无答复");
}

bool TfrmMain::fetchSmallTreeFile(const QString& fileUrl, const QString& requestName,
                                  size_t maxBytes, bool boundedWhenUnattended, std::string& bytes,
                                  long& status, bool& stopped) {
    HttpTextOptions options = context_.textRequest;
    options.maxBodyBytes = maxBytes;
    options.requestName = u16(requestName);
    if (boundedWhenUnattended && autoRun_.active)
        options.overallLimit = context_.unattendedTextLimit;
    return waitForTextRequest(
        options,
        [&](const HttpTextOptions& waiting) {
            return HttpGetFile(
                u16(fileUrl), bytes, status,
                [this](const std::u16string& line) { ShowLog(qs(line)); }, waiting);
        },
        stopped);
}

TfrmMain::TreeFileAnswer TfrmMain::fetchTreeFile(const TreeFileRequest& request, std::string& text,
                                                 long& status) {
    status = 0;
    bool stopped = false;
    if (!fetchSmallTreeFile(request.url, request.requestName, request.maxBytes,
                            request.boundedWhenUnattended, text, status, stopped)) {
        if (stopped) return TreeFileAnswer::Stopped;
        return notOnServer(status) ? TreeFileAnswer::Absent : TreeFileAnswer::Unreachable;
    }
    const std::optional<std::string> key = configuredPublicKey();
    if (!key) return TreeFileAnswer::Read;  // an installation without a key reads it unsigned
    std::string signature;
    if (!fetchSmallTreeFile(request.url + QStringLiteral(".sig"), request.signatureRequestName,
                            request.maxBytes, request.boundedWhenUnattended, signature, status,
                            stopped)) {
        if (stopped) return TreeFileAnswer::Stopped;
        return notOnServer(status) ? TreeFileAnswer::SignatureAbsent
                                   : TreeFileAnswer::SignatureUnreachable;
    }
    return !key->empty() && verifyEd25519(*key, text, signature) ? TreeFileAnswer::Read
                                                                 : TreeFileAnswer::SignatureWrong;
}

}  // namespace zul
