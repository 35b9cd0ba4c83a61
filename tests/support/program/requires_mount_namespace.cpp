// Linked whole into a test program whose tests run the installed updater in a private mount
// namespace, which needs root. Before any test:
// - as another user, where the kernel allows user namespaces, the program runs itself again as
//   root of a user namespace of its own (`unshare -r`), so that the programs its tests start, the
//   updater and the processes it looks for in /proc all live in that one namespace;
// - where no mount namespace can be made, it skips every test at once, naming why, instead of
//   letting each run fail after its waits.
// As root it changes nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QProcess>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "updater_run.h"

namespace {

// Why `unshare -r` cannot make a user namespace here (empty when it can).
std::string userNamespaceUnavailable() {
    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(QStringLiteral("unshare"), {QStringLiteral("-r"), QStringLiteral("true")});
    if (!probe.waitForStarted(10000)) return "cannot start unshare";
    if (!probe.waitForFinished(10000)) {
        probe.kill();
        probe.waitForFinished(5000);
        return "unshare -r true did not end within 10 s";
    }
    if (probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0) return {};
    return "unshare -r true failed: " + probe.readAll().trimmed().toStdString();
}

// This program's command line as it was started (with the GoogleTest flags InitGoogleTest took).
std::vector<std::string> ownCommandLine() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> words;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\0', at);
        words.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return words;
}

// Replaces this process by itself run under `unshare -r`; returns only when that fails.
std::string runAgainAsRootOfAUserNamespace() {
    std::vector<std::string> words = ownCommandLine();
    if (words.empty()) return "cannot read /proc/self/cmdline";
    words[0] = std::filesystem::read_symlink("/proc/self/exe").string();
    words.insert(words.begin(), {"unshare", "-r", "--"});
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::printf("*** not root: running again as root of a user namespace (unshare -r) ***\n");
    std::fflush(nullptr);
    ::execvp("unshare", argv.data());
    return std::string("cannot run unshare: ") + std::strerror(errno);
}

class MountNamespaceRequirement : public ::testing::Environment {
public:
    void SetUp() override {
        std::string reason;
        if (::geteuid() != 0) {
            reason = userNamespaceUnavailable();
            if (reason.empty()) reason = runAgainAsRootOfAUserNamespace();
        } else {
            const zul::test::TempDir dir;
            reason = zul::test::mountNamespaceUnavailable(dir.path().string());
        }
        if (!reason.empty())
            GTEST_SKIP() << "*** END-TO-END RUNS SKIPPED: no private mount namespace for the "
                            "updater on this machine (needs root, or user namespaces for "
                            "another user): "
                         << reason << " ***";
    }
};

[[maybe_unused]] ::testing::Environment* const kRegistered =
    ::testing::AddGlobalTestEnvironment(new MountNamespaceRequirement);

}  // namespace
