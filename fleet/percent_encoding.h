#pragma once
// Percent-encoding of query values (RFC 3986): every byte but the unreserved letters, digits and
// "-._~" becomes "%" and two upper-case hexadecimal digits.
#include <string>
#include <string_view>

namespace zul {

std::string percentEncode(std::string_view text);

// False for a "%" not followed by two hexadecimal digits. A "+" stays a "+".
bool percentDecode(std::string_view text, std::string& decoded);

}  // namespace zul
