/*
 * Sends a run report as a single GET under tight limits and ignores the answer.
 */
#include "run_report_request.h"

#include "http_text_request.h"

namespace zul {

void sendRunReport(const QString& url) {
    HttpTextOptions options;
    options.connectSeconds = 5;
    options.stallSeconds = 5;
    options.totalSeconds = 5;
    options.maxBodyBytes = 4096;
    options.patience = std::chrono::milliseconds(0);  // one attempt: a busy server is left alone
    options.overallLimit = std::chrono::seconds(5);
    options.requestName = u"运行报告";
    std::u16string answer;
    // The answer and whatever the call returns are dropped; nothing here acts on success or
    // failure.
    HttpGetText(url.toStdU16String(), answer, nullptr, options);
}

}  // namespace zul
