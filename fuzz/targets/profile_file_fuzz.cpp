// The profile-file reader: any bytes parse, keys are found, and a write keeps the other lines.
#include <cstdint>
#include <string>

#include "code_page.h"
#include "profile_file.h"

// Every input is parsed once under each code page, then changed and parsed again from the bytes it
// writes back.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Static, so both code pages are built once per process rather than for every input.
    static const zul::CodePage codePages[] = {zul::CodePage("UTF-8"), zul::CodePage("CP936")};
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const auto& codePage : codePages) {
        zul::ProfileDocument document(bytes, codePage);
        for (const std::u16string& section : document.sectionNames()) {
            document.find(section, u"Url");
            document.find(section, u"DataCount");
        }
        // The integer parser is reached only when the input itself has an [Option] DownCount key.
        int64_t number = 0;
        if (const std::u16string* value = document.find(u"Option", u"DownCount"))
            zul::parseProfileInteger(*value, number);
        document.set(u"Option", u"HttpServer", u"http://127.0.0.1/");
        document.eraseSection(u"GLOBAL");
        // Reading the written bytes again shows whether the set and the erase left a document the
        // reader still accepts.
        zul::ProfileDocument again(document.bytes(), codePage);
        again.find(u"Option", u"HttpServer");
    }
    return 0;
}
