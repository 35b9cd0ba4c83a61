#include "http_headers.h"

#include <gtest/gtest.h>

namespace zul {
namespace {

TEST(HttpHeaders, ReasonPhraseOfAStatusLine) {
    EXPECT_EQ(reasonPhrase("HTTP/1.1 404 Not Found\r\n"), "Not Found");
    EXPECT_EQ(reasonPhrase("HTTP/1.1 200 OK\r\n"), "OK");
    EXPECT_EQ(reasonPhrase("HTTP/1.1 503 Service Temporarily Unavailable\n"),
              "Service Temporarily Unavailable");
    EXPECT_EQ(reasonPhrase("HTTP/1.1 204\r\n"), "");
    EXPECT_EQ(reasonPhrase(""), "");
}

TEST(HttpHeaders, FirstByteOfAContentRange) {
    int64_t first = -1;
    EXPECT_TRUE(contentRangeStart("Content-Range: bytes 100-199/1000\r\n", first));
    EXPECT_EQ(first, 100);
    EXPECT_TRUE(contentRangeStart("content-range:bytes 5000000000-5000000001/6000000000", first));
    EXPECT_EQ(first, 5'000'000'000LL);
    EXPECT_FALSE(contentRangeStart("Content-Range: bytes */1000\r\n", first));
    EXPECT_FALSE(contentRangeStart("Content-Length: 100\r\n", first));
    EXPECT_FALSE(contentRangeStart("X-Content-Range: bytes 1-2/3\r\n", first));
}

}  // namespace
}  // namespace zul
