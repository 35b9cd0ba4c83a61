#pragma once
// What a check asks of the update server: small files whole (records, signatures, the manifest)
// and the size of a package from its headers, never a package's bytes. The program's
// implementation asks over HTTP (http_check_server.h); tests may give their own.
#include <cstdint>
#include <optional>
#include <string>

namespace zul {

struct ServerFile {
    bool fetched = false;  // answered with status 200, the body whole
    long status = 0;       // the answer's status, 0 when none came
    std::string bytes;
    std::string contentEncoding;  // "" for none
};

class CheckServer {
public:
    virtual ~CheckServer() = default;
    // A GET of a file of at most `maxBytes`.
    virtual ServerFile get(const std::string& url, size_t maxBytes) = 0;
    // A HEAD of a file: `size` is the length its headers name, when they name one.
    virtual ServerFile head(const std::string& url, std::optional<uint64_t>& size) = 0;
};

}  // namespace zul
