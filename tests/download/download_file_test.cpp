/*
 * Checks that a BackgroundFlusher flushes its descriptor only once the bytes noted reach its
 * threshold, and that it reports the first failure. It also checks that DownloadFile keeps blocks
 * written out of order intact. A failed background flush in DownloadFile becomes a
 * std::system_error on a later write and on sync. Flush failures come from /dev/null.
 */
#include "download_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "background_flusher.h"
#include "download_events.h"
#include "temp_dir.h"

namespace zul {
namespace {

using namespace std::chrono_literals;

// fdatasync on /dev/null fails with EINVAL: a stand-in for a disk that refuses to flush.
int waitForFlushError(const BackgroundFlusher& flusher, std::chrono::milliseconds limit) {
    // Polls every 5 ms until an error shows or the limit passes; 0 means no flush has failed yet.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (flusher.firstError() == 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(5ms);
    }
    return flusher.firstError();
}

TEST(BackgroundFlusher, FlushesOnlyOnceEnoughDataIsWrittenAndKeepsTheFirstError) {
    // The flusher lives in an inner scope, so it is destroyed before the descriptor is closed.
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        // Threshold 1000: 600 and 399 make 999, one short, so no flush yet; the last byte reaches
        // 1000 and the flush fails.
        BackgroundFlusher flusher(fd, 1000);
        flusher.noteWritten(600);
        flusher.noteWritten(399);
        EXPECT_EQ(waitForFlushError(flusher, 200ms), 0) << "flushed before 1000 bytes were written";
        flusher.noteWritten(1);
        EXPECT_EQ(waitForFlushError(flusher, 5000ms), EINVAL);
    }
    ::close(fd);
}

TEST(DownloadFile, BlocksWrittenWhileFlushesRunAreAllOnDisk) {
    test::TempDir work;
    const std::string path = work.file("f");
    const size_t block = 1 << 20;
    const std::string content = test::randomBytes(12 * block + 5, 7);
    {
        auto file = DownloadFile::create(path);
        // Two parts writing from both ends, as parallel parts do.
        for (size_t i = 0; i < 6; ++i) {
            // The front part fills blocks 0 to 5 upward while the back part fills 11 down to 6;
            // the first back write, at 11 MiB, takes 1 MiB plus the 5 extra bytes.
            file->writeAt(static_cast<int64_t>(i * block), content.data() + i * block, block);
            const size_t back = 6 * block + (5 - i) * block;
            const size_t size = i == 0 ? block + 5 : block;
            file->writeAt(static_cast<int64_t>(back), content.data() + back, size);
        }
        file->sync();
    }
    EXPECT_EQ(test::readFile(path), content);
}

TEST(DownloadFile, AFailedBackgroundFlushFailsTheNextWriteAndTheFinalFlush) {
    auto file = DownloadFile::openForWriting("/dev/null");
    const std::string block(1 << 20, 'x');
    // Four megabytes written to /dev/null start a background flush, which fails; single-byte
    // writes then go on until one throws.
    for (int i = 0; i < 4; ++i) file->writeAt(i * block.size(), block.data(), block.size());
    try {
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < end) {
            file->writeAt(0, block.data(), 1);
            std::this_thread::sleep_for(5ms);
        }
        FAIL() << "writes went on after the background flush failed";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EINVAL);
        EXPECT_STREQ(e.what(), "cannot flush /dev/null: Invalid argument");
    }
    EXPECT_THROW(file->sync(), std::system_error);
}

}  // namespace
}  // namespace zul
