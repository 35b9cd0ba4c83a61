/*
 * Splits a URL into parts and builds the request from them. splitUrl cuts off the fragment and the
 * query first, so a '/', '@' or ':' in them never reaches the authority or the path;
 * splitAuthority then takes the credentials, host and port text. httpTargetOf turns the parts into
 * a numeric port and a request target, which requestAddress renders for the HTTP library.
 * withoutCredentials works on the raw URL text instead.
 */
#include "url_parts.h"

#include <algorithm>

#include "code_page.h"

namespace zul {
namespace {

void splitAuthority(std::u16string authority, UrlParts& parts) {
    // The last '@' ends the credentials and the first ':' in them splits them: 'a:b:c@h' gives
    // user 'a' and password 'b:c'.
    const size_t at = authority.rfind(u'@');
    if (at != std::u16string::npos) {
        const std::u16string credentials = authority.substr(0, at);
        const size_t colon = credentials.find(u':');
        parts.user = credentials.substr(0, colon);
        if (colon != std::u16string::npos) parts.password = credentials.substr(colon + 1);
        authority.erase(0, at + 1);
    }
    size_t portColon = std::u16string::npos;
    if (!authority.empty() && authority.front() == u'[') {
        const size_t close = authority.find(u']');
        // '[::1]:80' gives host '::1' and port '80'; a port counts only when ':' directly follows
        // ']'.
        parts.host = authority.substr(1, close == std::u16string::npos ? close : close - 1);
        if (close != std::u16string::npos && close + 1 < authority.size() &&
            authority[close + 1] == u':') {
            portColon = close + 1;
        }
    } else {
        // Without brackets the last ':' starts the port; with no ':' the whole text is the host
        // and the port stays empty.
        portColon = authority.rfind(u':');
        parts.host = authority.substr(0, portColon);
    }
    if (portColon != std::u16string::npos) parts.port = authority.substr(portColon + 1);
}

int portNumber(const std::u16string& text) {
    // At most five digits keep value from overflowing; any other text, or a value above 65535,
    // gives 0.
    if (text.empty() || text.size() > 5) return 0;
    int value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return 0;
        value = value * 10 + (c - u'0');
    }
    return value <= 65535 ? value : 0;
}

std::u16string upper(std::u16string text) {
    for (char16_t& c : text) {
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
    return text;
}

}  // namespace

UrlParts splitUrl(const std::u16string& url) {
    UrlParts parts;
    std::u16string rest = url.substr(0, url.find(u'#'));
    const size_t question = rest.find(u'?');
    if (question != std::u16string::npos) {
        parts.hasQuery = true;
        parts.query = rest.substr(question + 1);
        rest.erase(question);
    }
    const size_t scheme = rest.find(u"://");
    if (scheme != std::u16string::npos) {
        parts.protocol = rest.substr(0, scheme);
        rest.erase(0, scheme + 3);
        const size_t slash = rest.find(u'/');
        splitAuthority(rest.substr(0, slash), parts);
        if (slash == std::u16string::npos) {
            rest.assign(1, u'/');
        } else {
            rest.erase(0, slash);
        }
    }
    const size_t lastSlash = rest.rfind(u'/');
    if (lastSlash == std::u16string::npos) {
        parts.path.assign(1, u'/');
        parts.document = rest;
    } else {
        parts.path = rest.substr(0, lastSlash + 1);
        parts.document = rest.substr(lastSlash + 1);
    }
    // A relative text gets a leading '/': 'a/b' gives path '/a/' and document 'b'.
    if (parts.path.front() != u'/') parts.path.insert(0, 1, u'/');
    return parts;
}

HttpTarget httpTargetOf(const UrlParts& parts) {
    HttpTarget target;
    target.hostName = parts.host;
    target.secure = upper(parts.protocol) == u"HTTPS";
    target.port = portNumber(parts.port);
    if (target.secure && target.port == 0) target.port = 443;
    target.target = parts.path + parts.document;
    if (parts.hasQuery) target.target += u"?" + parts.query;
    return target;
}

std::string requestAddress(const HttpTarget& target) {
    std::string host = utf16ToUtf8(target.hostName);
    // An IPv6 host lost its brackets in splitUrl; they are put back so its colons are not read as
    // a port separator.
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    std::string address = (target.secure ? "https://" : "http://") + host;
    if (target.port != 0) address += ":" + std::to_string(target.port);
    return address + utf16ToUtf8(target.target);
}

std::u16string withoutCredentials(const std::u16string& url) {
    const size_t scheme = url.find(u"://");
    const size_t authority = scheme == std::u16string::npos ? 0 : scheme + 3;
    const size_t end = std::min(url.find_first_of(u"/?#", authority), url.size());
    // Searches back from the authority's last character, so an '@' in the path or query is
    // ignored, and so is one found before the authority.
    const size_t at = url.rfind(u'@', end == 0 ? 0 : end - 1);
    if (at == std::u16string::npos || at < authority || at >= end) return url;
    return url.substr(0, authority) + url.substr(at + 1);
}

}  // namespace zul
