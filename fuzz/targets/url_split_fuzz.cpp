// The URL split of the text request, and the address made from its parts.
#include <cstdint>
#include <string>

#include "url_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string url;
    for (size_t i = 0; i + 1 < size; i += 2) url.push_back(char16_t(data[i] | data[i + 1] << 8));
    if (size % 2) url.push_back(char16_t(data[size - 1]));  // an odd last byte as a character
    const zul::UrlParts parts = zul::splitUrl(url);
    const zul::HttpTarget target = zul::httpTargetOf(parts);
    zul::requestAddress(target);
    return 0;
}
