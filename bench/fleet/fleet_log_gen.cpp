// zul-fleet-log-gen LINES SHOPS: an nginx access log (combined format) of an update server with
// SHOPS shops on standard output, LINES lines long. Each run of a shop asks for the version text,
// fetches its package in five ranges with the signature and sends its report, so about one line
// in eight is a report; one run in ten fails. Prints the reports written to standard error.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

#include "run_report.h"

namespace {

std::string logTime(int64_t seconds) {
    const auto time = static_cast<time_t>(seconds);
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[40];
    std::strftime(text, sizeof text, "%d/%b/%Y:%H:%M:%S +0000", &parts);
    return text;
}

std::string shopId(uint64_t shop) {
    char id[40];
    std::snprintf(id, sizeof id, "%016llx%016llx",
                  static_cast<unsigned long long>(shop * 2654435761ULL),
                  static_cast<unsigned long long>(shop));
    return id;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zul-fleet-log-gen LINES SHOPS\n");
        return 2;
    }
    const uint64_t lines = std::strtoull(argv[1], nullptr, 10);
    const uint64_t shops = std::strtoull(argv[2], nullptr, 10);
    if (lines == 0 || shops == 0) return 2;
    std::mt19937_64 random(42);
    int64_t now = 1797219459 - 30 * 86400;
    std::string out;
    out.reserve(1 << 22);
    uint64_t written = 0, reports = 0;
    const std::string agent = "\" \"-\" \"ZulUpdate\"\n";
    auto line = [&](uint64_t shop, const std::string& request, const char* statusAndSize) {
        out += "10.";
        out += std::to_string(shop % 250);
        out += ".0.1 - - [";
        out += logTime(now);
        out += "] \"";
        out += request;
        out += "\" ";
        out += statusAndSize;
        out += " \"-";
        out += agent;
        ++written;
        if (out.size() > (1 << 22) - 4096) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    };
    while (written < lines) {
        const uint64_t shop = random() % shops;
        now += static_cast<int64_t>(random() % 3);
        const bool fails = random() % 10 == 0;
        line(shop, "GET /update/zulupdate/zulupdateversion.txt HTTP/1.1", "200 8");
        for (int part = 0; part < 5 && !fails && written < lines; ++part)
            line(shop, "GET /update/1.2.3.5/client.rar HTTP/1.1", "206 4194304");
        if (!fails && written < lines)
            line(shop, "GET /update/1.2.3.5/client.rar.sig HTTP/1.1", "200 64");
        if (written >= lines) break;
        zul::RunReport report;
        report.shopId = shopId(shop);
        report.versionBefore = "1.2.3.4";
        report.versionAfter = fails ? "1.2.3.4" : "1.2.3.5";
        report.target = "1.2.3.5";
        report.result = fails ? "network or server" : "updated";
        report.exitCode = fails ? 4 : 0;
        report.bytesFetched = fails ? 0 : 20971520;
        report.road = fails ? "none" : "full";
        report.seconds = 12;
        report.updaterVersion = "2.0.0.0";
        line(shop, "GET /update/zulupdate/report?" + zul::reportQuery(report) + " HTTP/1.1",
             "200 0");
        ++reports;
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fprintf(stderr, "%llu lines, %llu reports\n", static_cast<unsigned long long>(written),
                 static_cast<unsigned long long>(reports));
    return 0;
}
