#pragma once
// Splits a URL the way the text request needs it:
//   protocol  the text before "://"
//   host      up to the next "/", without an optional "user:password@" in front and an optional
//             ":port" behind; an IPv6 literal loses its square brackets
//   path      from that "/" up to and including the last "/" ("/" when the URL has none)
//   document  the rest up to "?"
//   query     after "?" up to "#"; "#" and what follows are dropped
#include <string>

namespace zul {

struct UrlParts {
    std::u16string protocol;
    std::u16string user;
    std::u16string password;
    std::u16string host;
    std::u16string port;  // as written; may be empty or no number
    std::u16string path;
    std::u16string document;
    std::u16string query;
    bool hasQuery = false;
};

UrlParts splitUrl(const std::u16string& url);

// What the request is made of.
struct HttpTarget {
    std::u16string hostName;
    int port = 0;           // 0: the service's default
    std::u16string target;  // path + document [+ "?" + query]
    bool secure = false;    // the protocol, in upper case, is "HTTPS"
};

// Port: the URL's port as a number, 0 when it has none or it is no number; for HTTPS 0 becomes
// 443. The user name and password are never used.
HttpTarget httpTargetOf(const UrlParts& parts);

// The address handed to the HTTP library: "http" or "https" (by `secure`), the host (in
// brackets when it holds a ":"), the port when not 0, and the target.
std::string requestAddress(const HttpTarget& target);

// The URL with a "user:password@" in front of the host removed, for logs and state files.
std::u16string withoutCredentials(const std::u16string& url);

}  // namespace zul
