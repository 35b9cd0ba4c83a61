#pragma once
// Cuts a byte stream into lines at CR, LF or CR LF. A CR LF pair may arrive split over two
// chunks; it still ends one line only. Bytes are split before they are decoded: neither CR nor
// LF occurs inside a multi-byte character of the code pages in use (UTF-8, GBK).
#include <string>
#include <string_view>
#include <vector>

namespace zul {

class LineSplitter {
public:
    // The lines completed by this chunk, in order, without their line ends.
    std::vector<std::string> feed(std::string_view chunk);
    // The last line when the stream ended without a line end; empty otherwise.
    bool takeUnterminated(std::string& line);

private:
    std::string current_;
    bool afterCarriageReturn_ = false;
};

}  // namespace zul
