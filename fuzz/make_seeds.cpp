// Writes the fuzz seed corpus into fuzz/corpus/<target>/ (argument: the corpus folder). The
// archives come from the project's own test writers; the other seeds are small texts.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "rar4_writer.h"
#include "rar5_writer.h"

namespace {

// Set by main before any seed is written.
std::string corpus;

// The target's folder must already exist; a file that cannot be opened or written shows at flush
// and raises.
void seed(const std::string& target, const std::string& name, const std::string& bytes) {
    std::ofstream out(corpus + "/" + target + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw std::runtime_error("cannot write seed " + name);
}

// A file that cannot be opened yields an empty string.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::u16string wide(const std::u16string& text) {
    return text;
}

// Each unit goes low byte first: u'A' (0x0041) becomes "A" followed by a zero byte.
std::string utf16le(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) out += std::string{char(c & 0xFF), char(c >> 8)};
    return out;
}

// The RAR 4 writer hands back its archive in memory.
void rar4Seeds() {
    using zul::test::Rar4Writer;
    Rar4Writer tree;
    tree.addDirectory("bin");
    tree.addFile("bin/app", "#!/bin/sh\necho app\n", 0755);
    tree.addFile("readme.txt", "hello\n");
    seed("rar4_archive", "tree.rar", tree.bytes());
    Rar4Writer links;
    // A link to its own folder, then a relative link beside its target.
    links.addSymlink("a", ".");
    links.addFile("lib/lib.so.1", "ELF");
    links.addSymlink("lib/lib.so", "lib.so.1");
    seed("rar4_archive", "links.rar", links.bytes());
    Rar4Writer large;
    large.addLargeFile("big", "big");
    seed("rar4_archive", "large-flag.rar", large.bytes());
    // An archive with no entries.
    seed("rar4_archive", "empty.rar", Rar4Writer().bytes());
}

// The RAR 5 writer writes to a file, so each archive passes through the scratch path and is read
// back from it.
void rar5Seeds(const std::string& scratch) {
    using zul::Rar5Writer;
    Rar5Writer tree;
    tree.addDirectory("bin");
    // 04755 carries the set-user-ID bit along with rwxr-xr-x.
    tree.setFileMode(04755);
    tree.addFile("bin/app", "#!/bin/sh\necho app\n");
    tree.setFileMode(0644);
    tree.addFile("readme.txt", "hello\n");
    tree.write(scratch);
    seed("rar5_archive", "tree.rar", fileBytes(scratch));
    Rar5Writer links;
    links.addSymlink("a", ".");
    links.addSymlink("b", "a/a/../x");
    links.addFile("x", "x");
    links.write(scratch);
    seed("rar5_archive", "links.rar", fileBytes(scratch));
    Rar5Writer damaged;
    damaged.addFile("one", "first");
    damaged.addFile("two", "second", true);
    damaged.write(scratch);
    seed("rar5_archive", "wrong-crc.rar", fileBytes(scratch));
    Rar5Writer split;
    split.addFile("split.bin", std::string(40, 's'));
    auto volumes = split.writeVolumes(scratch + "-set", 32);
    // Only the first volume becomes a seed; every volume and the scratch file are removed
    // afterwards.
    seed("rar5_archive", "volume1.rar", fileBytes(volumes.front()));
    for (const auto& volume : volumes) std::remove(volume.c_str());
    std::remove(scratch.c_str());
}

// The profile seeds mix CR LF and LF endings, spaces around "=" and non-ASCII bytes in a section
// name and a value.
void textSeeds() {
    seed("profile_file", "option.ini",
         "[Option]\r\nHttpServer=http://127.0.0.1/update/\r\nDownCount=5\r\n"
         "IsResume = 1\r\n\r\n[DBSet]\r\nDBPwd=3D58A0F4B9E1C6D2\r\n");
    seed("profile_file", "lf-and-gbk.ini", "[Ver]\nSVer=3\n[\xb8\xfc\xd0\xc2]\nkey=\xd6\xd0\n");
    seed("download_state", "two-parts.down",
         "[GLOBAL]\r\nUrl=http://127.0.0.1/p.rar\r\nContentLength=100\r\nPartCount=2\r\n"
         "[PART_0]\r\nStartOffset=0\r\nEndOffset=50\r\nDataCount=10\r\nURL=\r\n"
         "[PART_1]\r\nStartOffset=50\r\nEndOffset=100\r\nDataCount=0\r\n"
         "URL=http://127.0.0.1/p.rar\r\n[Complete]\r\nIsComplete=0\r\n");
    // The URL has user info, an IPv6 literal, a port, a query and a fragment.
    seed("url_split", "full.bin", utf16le(wide(u"https://user:pw@[::1]:8443/a/b/c.txt?x=1#frag")));
    seed("url_split", "plain.bin",
         utf16le(wide(u"http://127.0.0.1/zulupdate/zulupdateversion.txt")));
    // The length is given explicitly so the embedded zero byte, where the des_hex target splits
    // cipher text from key, stays in the seed.
    seed("des_hex", "default.bin", std::string("3D58A0F4B9E1C6D2\0lantrix", 25));
    // Seventeen digits, an odd count, then a zero byte and a three-byte key: 17 + 1 + 3 = 21.
    seed("des_hex", "odd.bin", std::string("3D58A0F4B9E1C6D2A\0k\xd6\xd0", 21));
    seed("http_headers", "status.txt", "HTTP/1.1 206 Partial Content\r\n");
    seed("http_headers", "range.txt", "content-range: bytes 100-199/1000\r\n");
}

}  // namespace

int main(int argc, char** argv) {
    // Both the corpus folder and the scratch file are required; anything else exits with 2.
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_make_seeds CORPUS_FOLDER SCRATCH_FILE\n");
        return 2;
    }
    corpus = argv[1];
    rar4Seeds();
    rar5Seeds(argv[2]);
    textSeeds();
    return 0;
}
