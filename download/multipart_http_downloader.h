#pragma once
// TMultipartHttpDownloader: fetches one file over HTTP in several parallel byte ranges into an
// open local file, resumable through a state file.
//
// Everything runs on the thread that owns the object (the user-interface thread): libcurl's
// multi interface is driven by that thread's Qt event loop, and every report is delivered there
// and never from inside a libcurl callback, so a report handler may call Pause, Abort, Start or
// run a nested event loop.
//
// Course of a download:
//  - Start: one request for the whole file; a 200 answer gives the content length, then the
//    request is dropped and the file is split into PartCount ranges (see part_plan.h), fetched
//    in parallel with "Range: bytes=start-end" requests that must be answered 206. Each part
//    collects what it receives in a buffer of its own and writes it with pwrite at its offset in
//    large blocks.
//  - Resume: the parts, URL and part count come from the state file; every unfinished part
//    fetches what it still lacks. A part that is already complete needs no request.
//  - A request that fails in a way worth another try (408, 429, 500, 502, 503, 504, a
//    connection refused, reset, cut off or timed out; see server_answer.h) is made again after
//    a pause: the server's Retry-After on 503 and 429 (capped), otherwise a pause that doubles
//    with every failure, drawn at random between half and all of it so that many clients do not
//    retry in step. A part goes on from the bytes it already holds (start + DataCount). The
//    first time a download meets a busy or failing server it says so (OnNotice). Any other
//    status ends the download at once with that status (a 404 or 410: the file was taken down).
//  - Every request must keep the bounds of tuning.bounds (transfer_watch.h): its answer's
//    headers complete within a time and a size, then its body at least a floor speed. A request
//    that does not is dropped and counts as a connection that timed out.
//  - Requests say "Accept-Encoding: identity". The first answer must give the file's length and
//    must not be encoded, and no range answer may be encoded: a server that does otherwise ends
//    the download with kNoLengthCode or kEncodedAnswerCode.
//  - A download that has made no progress for noProgressLimit ends with the status and reason
//    of its last failed request, whatever keeps failing. Progress is the parts together
//    receiving at least the floor speed, or a part completed; header bytes are none.
//  - Resume is tied to the server's file: the first answer's length, ETag and Last-Modified are
//    kept in the state file, and every range request carries If-Range (a strong ETag, else
//    Last-Modified). Every 206 answer must name the same total length and validators. When a
//    resumed download finds the file replaced (a 200 to If-Range, another total, another
//    validator, a range beyond the end), it discards its data and starts again from byte 0,
//    once (OnNotice). In a fresh download any such disagreement ends it with kFileMismatchCode.
//    A server that answers a range request without If-Range with 200 ignores ranges: the
//    download ends with kRangeIgnoredCode. A 206 answer whose Content-Range starts at another
//    byte than asked for counts as a failed request.
//  - Redirections are followed at most 5 times, only to http and https, never from https to
//    http.
//  - Before the final 200 or 204 the file's data is flushed to the disk (fsync).
//  - Pause / Abort stop the parts; the final report (204 / 503) follows after the call has
//    returned, once the last running part has stopped. Pause also writes the state file. A Pause
//    or Abort of a download that has already ended stops each part at once, inside the call, and
//    each part gives its own report. The state of an ended download no longer changes: Pause
//    writes it before the first of those reports unless the file already holds it (written by
//    an earlier Pause or by MarkComplete).
//
// Final report codes (OnRequestDone):
//   200 "OK"                  all parts fetched
//   204 "Transfert paused"    paused, all parts stopped, state file written
//   503 "Transfert aborted"   aborted, all parts stopped, no state file
//   first request answered with a status other than 200: that status and its reason phrase
//   first request failed: a Windows socket error number (10061, 11001, 10060, ...; see
//     network_errors.h), "Download failed"
//   3 "Download failed"       first request stopped, or a 200 answer without content length
//   kRangeIgnoredCode         a part request was answered 200 instead of 206
//   kFileMismatchCode         the server's answers disagree about the file (length, validator)
//   kNoLengthCode             the first answer gives no length (chunked or endless)
//   kEncodedAnswerCode        an answer is encoded although identity was asked for
//   a part answered with a status not worth another try: that status and its reason phrase
//   no progress for noProgressLimit: the status (or socket error number) and reason of the last
//     failed request
#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "code_page.h"
#include "curl_handles.h"
#include "curl_multi_driver.h"
#include "download_checkpoints.h"
#include "download_file.h"
#include "download_statistics.h"
#include "downloader_tuning.h"
#include "part_plan.h"
#include "transfer_watch.h"

namespace zul {

// What a download tells its owner on the way, besides its reports of progress.
enum class DownloadNotice {
    ServerBusy,        // a request failed in a way worth another try (server_answer.h); once
    FileReplaced,      // a resumed download starts again from byte 0; the detail says why
    NoProgress,        // nothing received for noProgressLimit; the final report follows
    CheckpointFailed,  // a state file could not be written; once; the download goes on
};

class TMultipartHttpDownloader : public QObject {
public:
    static constexpr int kRangeIgnoredCode = 501;
    static constexpr char16_t kRangeIgnoredReason[] =
        u"Server ignores byte ranges (answered 200 to a range request)";
    static constexpr int kFileMismatchCode = 409;
    static constexpr int kNoLengthCode = 411;
    static constexpr char16_t kNoLengthReason[] =
        u"Server gives no length for the file (chunked or endless answer): the parts need one";
    static constexpr int kEncodedAnswerCode = 406;

    explicit TMultipartHttpDownloader(CodePage codePage, DownloaderTuning tuning = {},
                                      QObject* parent = nullptr);
    ~TMultipartHttpDownloader() override;

    // Settings, set before Start or Resume.
    std::u16string URL;
    int PartCount = 5;
    bool MultiThreaded = false;  // kept for the callers; all work is on the owner's thread
    std::unique_ptr<DownloadFile> FileStream;  // released right after the last statistics
    // A name without a folder gets "./".
    void SetStateFileName(const std::string& name) { checkpoints_.setPath(name); }
    const std::string& StateFileName() const { return checkpoints_.path(); }

    // Throws std::out_of_range("PartCount must be positive") when PartCount < 2, and
    // std::logic_error without a FileStream.
    void Start();
    // Throws DownloadStateError for a state file it cannot use.
    void Resume();
    void Pause();
    void Abort();
    // Marks the finished download complete in its state file: section Complete, key Completed
    // "1", written together with the downloader's own sections in one replacement of the file,
    // so that a Pause that follows has nothing left to write. Call it on the final report 200,
    // when the data is on the disk. Throws when the file cannot be written.
    void MarkComplete();

    // Readings.
    int64_t ContentLength() const { return contentLength_; }
    int64_t TotalCount() const { return totalCount_; }
    double PercentDone() const {
        return DownloadStatistics::percentDone(totalCount_, contentLength_);
    }
    double CurSpeed() const { return statistics_.speedKbits(); }  // kilobits per second
    std::chrono::milliseconds ElapsedTime() const { return statistics_.elapsed(); }
    const std::vector<DownloadPart>& Parts() const { return parts_; }
    // True when the last final report is the downloader's own verdict (kRangeIgnoredCode,
    // kFileMismatchCode, kNoLengthCode, kEncodedAnswerCode) rather than a server's status; its
    // Reason then says what was found.
    bool EndedByVerdict() const { return verdict_; }
    // Body bytes received for the parts of every download of this downloader, resumed ones
    // counted from where they resumed: what the server sent.
    int64_t BytesReceived() const { return bytesReceived_; }

    // Reports.
    std::function<void()> OnShowStats;
    std::function<void(int64_t StartOffset, int64_t ASpan, int64_t InitPos)> OnProgressAddSegment;
    std::function<void(int Index, int64_t Position)> OnProgressSetPosition;
    std::function<void(int ErrorCode, const std::u16string& Reason)> OnRequestDone;
    std::function<void(const std::exception& E, bool& CanClose)> OnBgException;
    std::function<void(DownloadNotice Notice, const std::u16string& Detail)> OnNotice;
    // The segments reported so far are void: a download that starts again reports new ones.
    std::function<void()> OnProgressClear;

private:
    enum class Phase { Idle, FirstRequest, Parts, Ended };
    enum class StopMode { None, Pause, Abort, Fail };
    struct FirstRun;
    struct PartRun;

    void beginDownload();
    void dropTransfers();
    void startFirstRequest();
    void firstRequestDone(CURLcode result);
    void startParts(int64_t contentLength);
    void launchPart(size_t index);
    void partDone(size_t index, CURLcode result);
    void retryPart(size_t index);
    void retryFirstRequest();
    void firstAnswerDone(const FirstRun& first);
    void failFirstRequest(int code, const std::u16string& reason, bool transient,
                          int64_t retryAfter);
    void failPart(size_t index, int code, const std::u16string& reason, bool transient,
                  int64_t retryAfter);
    void endDownload(int code, const std::u16string& reason, bool verdict);
    void watchTransfers();
    void watchPart(size_t index, int64_t nowMs);
    void endFirstRequestWithoutProgress();
    bool noteFailure(int code, const std::u16string& reason, int64_t retryAfter);
    std::chrono::milliseconds retryPause(int& failures, int64_t retryAfter);
    bool outOfPatience();
    void giveUp();
    std::u16string mismatchOf(const PartRun& run) const;
    void fileMismatch(const std::u16string& why);
    void restartFromZero(const std::u16string& why);
    void notice(DownloadNotice kind, const std::u16string& detail);
    void stopWhileRunning(StopMode mode);
    void stopEndedParts(StopMode mode);
    void stopFirstRequest(uint64_t generation);
    void stopPart(uint64_t generation, size_t index);
    void finishIfAllEnded();
    void finishDownload();
    void endWithoutParts(int code, const std::u16string& reason);
    void transferDone(CURL* easy, CURLcode result);
    size_t receive(PartRun& run, const char* data, size_t size);
    void flush(PartRun& run);
    void detach(PartRun& run);
    void secureData();
    DownloadState currentState() const;
    void checkpoint();
    void reportPositions();
    void statsTick();
    void releaseFile();
    void backgroundException(std::exception_ptr error);
    template <typename Handler, typename... Args>
    void report(const Handler& handler, Args&&... args);
    CurlEasy makeEasy(const std::u16string& url) const;
    static CurlHeaderList requestHeaders(const std::string& ifRangeValidator);
    static size_t onPartHeader(char* data, size_t size, size_t count, void* run);
    static size_t onPartData(char* data, size_t size, size_t count, void* run);
    static size_t onFirstData(char* data, size_t size, size_t count, void* run);
    static size_t onFirstHeader(char* data, size_t size, size_t count, void* run);

    CodePage codePage_;
    DownloaderTuning tuning_;
    DownloadCheckpoints checkpoints_;
    CurlMultiDriver driver_;
    QTimer statsTimer_;
    QTimer watchTimer_;       // the bounds of the running requests
    TransferWatch received_;  // the body bytes of all parts: the download's own speed
    DownloadStatistics statistics_;
    bool busyNoted_ = false;
    bool resumed_ = false;  // parts came from a state file and no restart happened yet
    bool verdict_ = false;  // see EndedByVerdict
    // See BytesReceived.
    int64_t bytesReceived_ = 0;
    int64_t lastProgressMs_ = 0;
    int firstFailures_ = 0;
    int64_t pendingRetryAfter_ = -1;  // Retry-After of the failure just noted, in ms
    int lastFailureCode_ = 0;
    std::u16string lastFailureReason_;
    std::string etag_;          // validators of the server's file, from the first answer
    std::string lastModified_;  // or the state file
    Phase phase_ = Phase::Idle;
    StopMode stopMode_ = StopMode::None;
    bool firstStopQueued_ = false;
    int failCode_ = 0;
    std::u16string failReason_;
    uint64_t generation_ = 0;
    int64_t contentLength_ = 0;
    int64_t totalCount_ = 0;
    std::unique_ptr<FirstRun> first_;
    std::vector<DownloadPart> parts_;
    std::vector<std::unique_ptr<PartRun>> runs_;
};

}  // namespace zul
