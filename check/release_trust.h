#pragma once
// With a PublicKey, what a run checks before it trusts the package's manifest, checked the same
// way and refused for the same reasons: the package's release record and its signature, the
// record's address, version and order against the installed version, the manifest's signature
// and its agreement with the record. Each refusal leaves the run's own line.
#include <functional>
#include <optional>
#include <string>

#include "check_server.h"
#include "check_settings.h"
#include "check_verdict.h"
#include "package_manifest.h"
#include "release_record.h"

namespace zul {

class ReleaseTrust {
public:
    using Line = std::function<void(const std::string&)>;
    // `info` receives the lines of what passed, `fault` those of a refusal.
    ReleaseTrust(CheckServer& server, const CheckSettings& settings, Line info, Line fault);

    // The package's record, when a key is configured; false when a run would stop here.
    bool packageAccepted(const std::optional<std::string>& installedVersion);
    // The manifest's signature, when a key is configured.
    bool manifestSignatureAccepted(const std::string& manifestUrl, const std::string& manifest);
    // The manifest describes the package of the record (when there is one).
    bool manifestMatchesRecord(const PackageManifest& manifest);

    // The record read, when the tree has one and a key is configured.
    const std::optional<ReleaseRecord>& record() const { return record_; }
    // Why the last check refused.
    CheckVerdict refusal() const { return refusal_; }

private:
    bool packageSignaturePresent();
    // The signature "<url>.sig" into `signature`; false, with the run's refusal, when the server
    // does not give it (a 404 or 410 refuses, anything else is the network's).
    bool signatureFetched(const std::string& url, ServerFile& signature);
    bool refuse(const std::string& line, CheckVerdict verdict);
    std::string shown(const std::string& url) const;

    CheckServer& server_;
    const CheckSettings& settings_;
    Line info_;
    Line fault_;
    std::optional<ReleaseRecord> record_;
    CheckVerdict refusal_ = CheckVerdict::Refused;
};

}  // namespace zul
