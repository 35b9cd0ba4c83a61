#pragma once
// What a check takes from the installation, as a run takes it: ZulUpdate.Ini's [Option] keys
// (read only: a missing key reads as its default and is not written) and the target version of
// the command line.
#include <optional>
#include <string>

#include "code_page.h"

namespace zul {

struct CheckSettings {
    std::string updaterDirectory;  // trailing "/"
    CodePage codePage = CodePage("UTF-8");
    std::string serverBase;    // HttpServer, UTF-8
    std::string packageName;   // the package of UpdateType, UTF-8
    std::string version;       // VERSION
    std::string smallVersion;  // SMALL_VERSION, empty for none
    // Nothing without a PublicKey key; an empty key when its text is no key.
    std::optional<std::string> publicKey;
    bool bytesOnlySignatures = false;  // AllowBytesOnlySignatures=1
    bool resume = false;               // IfResume
    unsigned connections = 5;          // PartCount, 2 to 16 as the window takes it

    // VERSION or VERSION.SMALL: the folder of the package on the server and its version.
    std::string target() const;
    std::string packageUrl() const;
};

// Reads the configuration of the installation in `updaterDirectory`; the versions are set by the
// caller.
CheckSettings readCheckSettings(const std::string& updaterDirectory, const CodePage& codePage);

}  // namespace zul
