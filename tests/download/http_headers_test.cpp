/*
 * Checks the header helpers on single header lines: the reason phrase of a status line, the first
 * byte and the total of a Content-Range, a header's trimmed value found by case-blind name, and
 * Retry-After turned into milliseconds.
 */
#include "http_headers.h"

#include <gtest/gtest.h>

namespace zul {
namespace {

TEST(HttpHeaders, ReasonPhraseOfAStatusLine) {
    EXPECT_EQ(reasonPhrase("HTTP/1.1 404 Not Found\r\n"), "Not Found");
    EXPECT_EQ(reasonPhrase("HTTP/1.1 200 OK\r\n"), "OK");
    EXPECT_EQ(reasonPhrase("HTTP/1.1 503 Service Temporarily Unavailable\n"),
              "Service Temporarily Unavailable");
    // A status line with no reason phrase, or no line at all, gives an empty phrase rather than
    // failing.
    EXPECT_EQ(reasonPhrase("HTTP/1.1 204\r\n"), "");
    EXPECT_EQ(reasonPhrase(""), "");
}

TEST(HttpHeaders, FirstByteOfAContentRange) {
    int64_t first = -1;
    EXPECT_TRUE(contentRangeStart("Content-Range: bytes 100-199/1000\r\n", first));
    EXPECT_EQ(first, 100);
    // Header names match without regard to case, the space after the colon is optional, and
    // offsets beyond 32 bits still parse.
    EXPECT_TRUE(contentRangeStart("content-range:bytes 5000000000-5000000001/6000000000", first));
    EXPECT_EQ(first, 5'000'000'000LL);
    // An unsatisfied-range form has no first byte, so this returns false, though the total of the
    // same form is readable below.
    EXPECT_FALSE(contentRangeStart("Content-Range: bytes */1000\r\n", first));
    EXPECT_FALSE(contentRangeStart("Content-Length: 100\r\n", first));
    // The whole header name must match, so a name that only ends in the wanted one is not taken.
    EXPECT_FALSE(contentRangeStart("X-Content-Range: bytes 1-2/3\r\n", first));
}

TEST(HttpHeaders, TotalOfAContentRangeAndOtherValues) {
    int64_t total = -1;
    EXPECT_TRUE(contentRangeTotal("Content-Range: bytes 100-199/4000061\r\n", total));
    EXPECT_EQ(total, 4000061);
    EXPECT_TRUE(contentRangeTotal("Content-Range: bytes */3000000\r\n", total));
    EXPECT_EQ(total, 3000000);
    // An unknown total ("*") gives false, leaving the caller without a length.
    EXPECT_FALSE(contentRangeTotal("Content-Range: bytes 1-2/*\r\n", total));
    EXPECT_FALSE(contentRangeTotal("Content-Length: 100\r\n", total));
    std::string value;
    EXPECT_TRUE(headerValue("etag:  \"5f-1\" \r\n", "ETag", value));
    EXPECT_EQ(value, "\"5f-1\"");
    EXPECT_FALSE(headerValue("X-ETag: a\r\n", "ETag", value));
}

TEST(HttpHeaders, RetryAfterInSecondsOrAsADate) {
    const int64_t now = 1'800'000'000;  // Fri, 15 Jan 2027 08:00:00 GMT
    EXPECT_EQ(retryAfterMs("7", now), 7000);
    EXPECT_EQ(retryAfterMs("Fri, 15 Jan 2027 08:00:30 GMT", now), 30000);
    // A time already passed gives a zero wait, never a negative one, while -1 marks a value that
    // is neither seconds nor a date.
    EXPECT_EQ(retryAfterMs("Fri, 15 Jan 2027 07:00:00 GMT", now), 0) << "a date in the past";
    EXPECT_EQ(retryAfterMs("soon", now), -1);
    EXPECT_EQ(retryAfterMs("", now), -1);
}

}  // namespace
}  // namespace zul
