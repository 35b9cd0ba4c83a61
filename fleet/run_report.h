#pragma once
// The report a shop's updater sends at the end of every run: one GET of an empty file that
// zul-publish publishes, "<HttpServer>zulupdate/report?" + the query below, so that the run is
// written into the server's access log and nothing else is needed on the server.
//
//   v=1&id=<shop id>&from=<version before>&to=<version after>&target=<target>&result=<class>
//   &code=<exit code>&bytes=<bytes fetched>&road=<none|full|differential|updater>
//   &secs=<seconds>&updater=<updater version>[&rollout=<percent>]
//
// "rollout" is the share of the target's staged rollout that the shop went by, when the target
// has a rollout record.
//
// Every value is percent-encoded; text values are cut to kReportTextLimit bytes, and bytes that
// are not printable ASCII become "?", on the way out and again when a log is read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zul {

// The path below the server's base URL.
inline constexpr char kReportPath[] = "zulupdate/report";
inline constexpr size_t kReportTextLimit = 64;

struct RunReport {
    std::string shopId;
    std::string versionBefore;  // "" when the shop does not know it
    std::string versionAfter;
    std::string target;  // version, and "." + small version for a small version
    std::string result;  // the result class, as the status record names it
    int exitCode = 0;
    uint64_t bytesFetched = 0;
    std::string road;  // how the bytes came: none, full, differential, updater
    uint64_t seconds = 0;
    std::string updaterVersion;
    std::optional<int> rolloutPercent;  // 0-100; nothing when the target has no rollout record
};

// A text value as a report carries it: cut to kReportTextLimit bytes, every byte that is not
// printable ASCII replaced by "?".
std::string reportText(std::string_view text);

// The query string (without "?"), every value bounded and percent-encoded.
std::string reportQuery(const RunReport& report);

// The report a query carries; nothing for a query that is no report: no or a malformed shop id,
// a missing result or exit code, a number that is no number or out of range, a broken
// percent-encoding, a key given twice. Keys it does not know are ignored (later versions may
// send more).
std::optional<RunReport> parseReportQuery(std::string_view query);

// Exit codes of the runs that failed (network or server, signature or damaged package, local
// files, migration): they make up the failures in a row.
bool failedRun(int exitCode);
// Exit codes of the runs that finished (updated, nothing to do, a new updater downloaded, rolled
// back): they end a row of failures. The others (a bad command line, an interruption, a shop held
// back by a rollout or by a revoked target) leave a row as it is.
bool finishedRun(int exitCode);
// The exit code of a run that a staged rollout held back ("not yet").
inline constexpr int kNotYetExitCode = 11;

}  // namespace zul
