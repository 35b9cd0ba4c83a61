#include "url_parts.h"

#include <gtest/gtest.h>

#include "code_page.h"

namespace zul {
namespace {

struct UrlCase {
    std::u16string url;
    std::u16string host;
    int port;
    std::u16string target;
    bool secure;
    std::string address;
};

TEST(UrlParts, RequestValuesFromUrls) {
    const UrlCase cases[] = {
        {u"http://srv/update/zulupdate/zulupdateversion.txt", u"srv", 0,
         u"/update/zulupdate/zulupdateversion.txt", false,
         "http://srv/update/zulupdate/zulupdateversion.txt"},
        {u"https://srv/v.txt", u"srv", 443, u"/v.txt", true, "https://srv:443/v.txt"},
        {u"HTTPS://srv:8443/a/v.txt", u"srv", 8443, u"/a/v.txt", true, "https://srv:8443/a/v.txt"},
        {u"http://srv:8080/a/v.txt", u"srv", 8080, u"/a/v.txt", false, "http://srv:8080/a/v.txt"},
        {u"http://srv/a/v.txt?x=1&y=/2#frag", u"srv", 0, u"/a/v.txt?x=1&y=/2", false,
         "http://srv/a/v.txt?x=1&y=/2"},
        {u"http://srv/a/v.txt#frag?no", u"srv", 0, u"/a/v.txt", false, "http://srv/a/v.txt"},
        {u"http://user:pa@ss@srv:81/v.txt", u"srv", 81, u"/v.txt", false, "http://srv:81/v.txt"},
        {u"http://[::1]:8080/a/", u"::1", 8080, u"/a/", false, "http://[::1]:8080/a/"},
        {u"http://[fe80::2]/v", u"fe80::2", 0, u"/v", false, "http://[fe80::2]/v"},
        {u"http://srv", u"srv", 0, u"/", false, "http://srv/"},
        {u"http://srv:abc/v", u"srv", 0, u"/v", false, "http://srv/v"},
        {u"http://srv?q", u"srv", 0, u"/?q", false, "http://srv/?q"},
    };
    for (const UrlCase& c : cases) {
        const HttpTarget target = httpTargetOf(splitUrl(c.url));
        const std::string url = utf16ToUtf8(c.url);
        EXPECT_EQ(target.hostName, c.host) << url;
        EXPECT_EQ(target.port, c.port) << url;
        EXPECT_EQ(target.target, c.target) << url;
        EXPECT_EQ(target.secure, c.secure) << url;
        EXPECT_EQ(requestAddress(target), c.address) << url;
    }
}

TEST(UrlParts, SplitKeepsEveryPiece) {
    const UrlParts parts = splitUrl(u"ftp://me:secret@host:21/dir/sub/doc.txt?a=b#c");
    EXPECT_EQ(parts.protocol, u"ftp");
    EXPECT_EQ(parts.user, u"me");
    EXPECT_EQ(parts.password, u"secret");
    EXPECT_EQ(parts.host, u"host");
    EXPECT_EQ(parts.port, u"21");
    EXPECT_EQ(parts.path, u"/dir/sub/");
    EXPECT_EQ(parts.document, u"doc.txt");
    EXPECT_EQ(parts.query, u"a=b");
}

}  // namespace
}  // namespace zul
