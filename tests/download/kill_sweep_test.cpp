// zul-fetch killed with SIGKILL again and again in the middle of one real download from nginx,
// and started again each time with its state file: the file ends byte-identical, and the server
// has sent little more than the file itself (each run resumes from the last checkpoint).
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "download_events.h"
#include "nginx_server.h"
#include "temp_dir.h"

extern char** environ;

namespace zul {
namespace {

pid_t startFetch(const std::vector<std::string>& arguments) {
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, ZUL_FETCH, nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// The body bytes of every answer in nginx's access log (format "combined").
int64_t bytesSent(const std::string& accessLog) {
    int64_t total = 0;
    std::istringstream lines(accessLog);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t request = line.find("\" ");  // end of "$request"
        if (request == std::string::npos) continue;
        std::istringstream fields(line.substr(request + 2));
        int status = 0;
        int64_t bytes = 0;
        if (fields >> status >> bytes) total += bytes;
    }
    return total;
}

TEST(KillSweep, ADownloadKilledTwentyTimesEndsByteIdentical) {
    test::TempDir www;
    test::TempDir work;
    const std::string content = test::randomBytes(8 * 1024 * 1024 + 13, 2026);
    test::writeFile(www.file("pkg.rar"), content);
    test::NginxServer server(www.dir());
    server.addRateLimitedLocation("/slow/", "256k");
    server.start();

    const std::vector<std::string> command = {"zul-fetch",
                                              server.baseUrl() + "slow/pkg.rar",
                                              work.file("pkg.rar"),
                                              "--parts",
                                              "4",
                                              "--resume",
                                              "--checkpoint-ms",
                                              "100",
                                              "--block-kib",
                                              "32"};
    int kills = 0;
    bool finishedEarly = false;
    for (int point = 0; point < 20 && !finishedEarly; ++point) {
        const pid_t pid = startFetch(command);
        ASSERT_GT(pid, 0);
        // Points spread between 150 and 450 ms into each run: together they cover most of the
        // download, and the last run fetches the rest.
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + (point * 263) % 300));
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            finishedEarly = true;
            break;
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ++kills;
    }
    const pid_t last = startFetch(command);
    ASSERT_GT(last, 0);
    int status = 0;
    ::waitpid(last, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(kills, 20) << "every kill fell inside the download";
    EXPECT_TRUE(test::readFile(work.file("pkg.rar")) == content);

    const int64_t sent = bytesSent(server.accessLog());
    const auto size = static_cast<int64_t>(content.size());
    std::printf("kill sweep: %d kills, the server sent %lld bytes for a %lld-byte file (%.2fx)\n",
                kills, static_cast<long long>(sent), static_cast<long long>(size),
                static_cast<double>(sent) / static_cast<double>(size));
    ::testing::Test::RecordProperty("bytes_sent", std::to_string(sent));
    EXPECT_GE(sent, size);
    EXPECT_LT(sent, 2 * size) << "each run resumes instead of starting again";
}

}  // namespace
}  // namespace zul
