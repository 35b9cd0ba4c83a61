// The HTTP header line readers: status line reason phrase and Content-Range start.
#include <cstdint>
#include <string_view>

#include "http_headers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    zul::reasonPhrase(line);
    int64_t first = 0;
    zul::contentRangeStart(line, first);
    return 0;
}
