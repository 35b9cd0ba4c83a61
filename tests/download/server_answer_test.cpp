/*
 * Tests the checks that judge a server's answer. answerMismatch compares a range answer's status,
 * total length and validators with the recorded file, and returns an empty string or the reason.
 * AnswerHeaders.take collects header lines and clears them at each new status line. strongEtag,
 * transientStatus, transientConnectionFailure and encodedAnswer classify ETags, statuses, curl
 * failures and Content-Encoding.
 */
#include "server_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zul {
namespace {

AnswerHeaders headers(std::string etag, std::string lastModified) {
    AnswerHeaders result;
    result.etag = std::move(etag);
    result.lastModified = std::move(lastModified);
    return result;
}

TEST(ServerAnswer, RangeAnswersThatBelongToAnotherFile) {
    // The recorded file has 1000 bytes plus an ETag and a Last-Modified, which each case repeats,
    // omits or changes.
    const ServerFile file{1000, "\"v1\"", "Mon, 01 Jan 2024 00:00:00 GMT"};
    const AnswerHeaders same = headers("\"v1\"", "Mon, 01 Jan 2024 00:00:00 GMT");
    const AnswerHeaders none = headers("", "");
    const AnswerHeaders otherTag = headers("\"v2\"", "Mon, 01 Jan 2024 00:00:00 GMT");
    const AnswerHeaders otherDate = headers("", "Tue, 02 Jan 2024 00:00:00 GMT");
    // An empty mismatch means the answer fits the file. Missing validators or a total of -1 in a
    // 206 are not treated as a change. The second field says whether If-Range was sent: a whole
    // 200 is another file only then, and only with differing validators. A 503 is not judged at
    // all.
    const struct {
        const char* name;
        RangeAnswer answer;
        std::u16string mismatch;
    } cases[] = {
        {"the asked range of the same file", {206, true, 1000, same}, u""},
        {"a range without validators", {206, true, -1, none}, u""},
        {"another total", {206, true, 2000, same}, u"Content-Range names 2000 bytes, not 1000"},
        {"another ETag", {206, true, 1000, otherTag}, u"ETag \"v2\" instead of \"v1\""},
        {"another date",
         {206, true, 1000, otherDate},
         u"Last-Modified Tue, 02 Jan 2024 00:00:00 GMT instead of Mon, 01 Jan 2024 00:00:00 GMT"},
        {"the whole same file for If-Range", {200, true, -1, same}, u""},
        {"the whole other file for If-Range",
         {200, true, -1, otherTag},
         u"the whole file was sent for If-Range"},
        {"the whole file without If-Range", {200, false, -1, otherTag}, u""},
        {"beyond the end, length known",
         {416, true, 500, none},
         u"range not satisfiable: the file is now 500 bytes, not 1000"},
        {"beyond the end, length unknown",
         {416, true, -1, none},
         u"range not satisfiable: the file is now shorter bytes, not 1000"},
        {"a busy server says nothing about the file", {503, true, 2000, otherTag}, u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(answerMismatch(c.answer, file), c.mismatch) << c.name;
    }
}

TEST(ServerAnswer, HeadersOfEachAnswerReplaceThoseOfTheRedirection) {
    // A redirection's headers must not reach the final answer: the 206 status line drops the ETag
    // and Retry-After taken before it, and only Last-Modified, taken after it, remains.
    AnswerHeaders taken;
    taken.take("ETag: \"old\"\r\n");
    taken.take("Retry-After: 5\r\n");
    taken.take("HTTP/1.1 206 Partial Content\r\n");
    taken.take("Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n");
    EXPECT_EQ(taken.etag, "");
    EXPECT_EQ(taken.retryAfter, "");
    EXPECT_EQ(taken.lastModified, "Mon, 01 Jan 2024 00:00:00 GMT");
    // Only a quoted tag without the W/ prefix counts as strong; an empty tag does not.
    EXPECT_FALSE(strongEtag("W/\"weak\""));
    EXPECT_TRUE(strongEtag("\"strong\""));
    EXPECT_FALSE(strongEtag(""));
}

// What is worth another try: a busy server or gateway, and a connection that failed; not a
// status that will be the same next time, nor an address or a certificate that is wrong.
TEST(ServerAnswer, WhichFailuresAreWorthAnotherTry) {
    for (long status : {408, 429, 500, 502, 503, 504}) EXPECT_TRUE(transientStatus(status));
    for (long status : {200, 206, 301, 400, 401, 403, 404, 410, 416, 501, 505}) {
        EXPECT_FALSE(transientStatus(status)) << status;
    }
    for (CURLcode failure : {CURLE_COULDNT_CONNECT, CURLE_OPERATION_TIMEDOUT, CURLE_RECV_ERROR,
                             CURLE_SEND_ERROR, CURLE_GOT_NOTHING, CURLE_PARTIAL_FILE}) {
        EXPECT_TRUE(transientConnectionFailure(failure, false)) << failure;
    }
    // A failed name lookup counts as worth another try only when the second argument is true.
    EXPECT_FALSE(transientConnectionFailure(CURLE_COULDNT_RESOLVE_HOST, false));
    EXPECT_TRUE(transientConnectionFailure(CURLE_COULDNT_RESOLVE_HOST, true));
    for (CURLcode failure : {CURLE_PEER_FAILED_VERIFICATION, CURLE_UNSUPPORTED_PROTOCOL,
                             CURLE_TOO_MANY_REDIRECTS, CURLE_URL_MALFORMAT}) {
        EXPECT_FALSE(transientConnectionFailure(failure, true)) << failure;
    }
}

TEST(ServerAnswer, AnAnswerIsEncodedUnlessItsCodingIsIdentity) {
    // Header names match regardless of case, Identity with a capital letter still counts as no
    // coding, and other headers mentioning gzip are ignored.
    for (const auto& [line, encoded] :
         std::vector<std::pair<std::string, bool>>{{"Content-Encoding: gzip\r\n", true},
                                                   {"content-encoding: br\r\n", true},
                                                   {"Content-Encoding: Identity\r\n", false},
                                                   {"X-Other: gzip\r\n", false}}) {
        AnswerHeaders headers;
        headers.take(line);
        EXPECT_EQ(encodedAnswer(headers), encoded) << line;
    }
}

}  // namespace
}  // namespace zul
