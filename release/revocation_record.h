#pragma once
// The revocation of a published package, "<version>/<package>.revoked" beside it in the tree
// (signed as "<version>/<package>.revoked.sig"): the vendor's word that shops must not run that
// version of the package, and which version they take instead. UTF-8 lines (LF or CRLF), fields
// separated by one tab:
//
//   ZulUpdate-Revocation  1
//   path                  1.2.3.5/client.rar   the revoked package's path in the tree
//   replacement           1.2.3.4              the version shops take instead
//   serial                3                    one more at every revocation of the same path
//
// Each known line exactly once; lines of another kind are ignored. A format number with another
// first digit is not read.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zul {

constexpr char kRevocationSuffix[] = ".revoked";
// A revocation is some hundred bytes; an answer larger than this is none.
constexpr size_t kMaxRevocationBytes = 4096;

struct RevocationRecord {
    std::string path;
    std::string replacement;
    uint64_t serial = 1;

    // The revoked version: the path's version folder.
    std::string version() const { return path.substr(0, path.find('/')); }
    bool operator==(const RevocationRecord&) const = default;
};

class RevocationRecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string writeRevocationRecord(const RevocationRecord& record);

// Throws RevocationRecordError naming the fault: another format, a missing or repeated line, a
// path that is not "<version>/<name>", a replacement that is no version or the revoked one, a
// bad serial.
RevocationRecord parseRevocationRecord(std::string_view text);

}  // namespace zul
