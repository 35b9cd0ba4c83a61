/*
 * Streams a log file through zlib in 1 MiB reads and cuts it into lines for a callback. openLog
 * wraps the descriptor in a gzFile, which also reads uncompressed data as it is. readLogLines
 * feeds each read to LineSplitter, which passes whole lines straight on and copies only a piece
 * that crosses a read boundary. After the last read, or on an error, finish hands on an
 * unterminated last line before any error is thrown.
 */
#include "log_line_reader.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace zul {
namespace {

constexpr unsigned kPieceBytes = 1 << 20;

struct GzCloser {
    void operator()(gzFile file) const { gzclose(file); }
};
using GzFile = std::unique_ptr<gzFile_s, GzCloser>;

GzFile openLog(const std::string& path) {
    // Standard input is duplicated so that closing the gzFile leaves descriptor 0 open.
    const int fd = path == "-" ? ::dup(0) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw LogReadError("cannot open " + path + ": " + std::strerror(errno));
    GzFile file(gzdopen(fd, "rb"));
    if (!file) {
        ::close(fd);
        throw LogReadError("cannot read " + path);
    }
    // zlib takes the buffer size only before the first read.
    gzbuffer(file.get(), kPieceBytes);
    return file;
}

// Collects the pieces of lines that straddle two reads, bounded by kLogLineLimit.
class LineSplitter {
public:
    LineSplitter(const std::function<void(std::string_view)>& onLine, LogReadCounts& counts)
        : onLine_(onLine), counts_(counts) {}

    void take(const char* data, size_t size) {
        const char* end = data + size;
        while (data < end) {
            const auto* feed = static_cast<const char*>(std::memchr(data, '\n', end - data));
            if (!feed) {
                keep(data, end - data);
                return;
            }
            // With nothing carried, the line lies within this read and is handed on without a
            // copy.
            if (carry_.empty() && !overlong_) {
                line(std::string_view(data, feed - data));
            } else {
                keep(data, feed - data);
                endCarried();
            }
            data = feed + 1;
        }
    }
    void finish() {
        if (!carry_.empty() || overlong_) endCarried();
    }

private:
    void line(std::string_view text) {
        if (text.size() > kLogLineLimit) {
            ++counts_.overlongLines;
            return;
        }
        // The limit is checked before the carriage return of a CRLF line is removed.
        if (text.ends_with('\r')) text.remove_suffix(1);
        ++counts_.lines;
        onLine_(text);
    }
    void keep(const char* data, size_t size) {
        if (overlong_) return;
        // Once the carried piece would pass the limit, it is dropped and the rest of the line is
        // ignored up to its line feed, where endCarried counts it as overlong.
        if (carry_.size() + size > kLogLineLimit) {
            overlong_ = true;
            carry_.clear();
            return;
        }
        carry_.append(data, size);
    }
    void endCarried() {
        if (overlong_)
            ++counts_.overlongLines;
        else
            line(carry_);
        carry_.clear();
        overlong_ = false;
    }

    const std::function<void(std::string_view)>& onLine_;
    LogReadCounts& counts_;
    std::string carry_;
    bool overlong_ = false;
};

}  // namespace

LogReadCounts readLogLines(const std::string& path,
                           const std::function<void(std::string_view)>& onLine) {
    GzFile file = openLog(path);
    LogReadCounts counts;
    LineSplitter splitter(onLine, counts);
    std::vector<char> piece(kPieceBytes);
    for (;;) {
        const int got = gzread(file.get(), piece.data(), kPieceBytes);
        if (got < 0) {
            int code = 0;
            const char* message = gzerror(file.get(), &code);
            splitter.finish();
            throw LogReadError(path + ": " + (message ? message : "read error"));
        }
        if (got == 0) break;
        splitter.take(piece.data(), static_cast<size_t>(got));
    }
    // A gzip file cut short ends without an error from gzread; gzerror tells.
    int code = Z_OK;
    const char* message = gzerror(file.get(), &code);
    splitter.finish();
    // Z_STREAM_END counts as a clean end, like Z_OK.
    if (code != Z_OK && code != Z_STREAM_END)
        throw LogReadError(path + ": " + (message ? message : "damaged data"));
    return counts;
}

}  // namespace zul
