/*
 * Builds a CheckSettings from ZulUpdate.Ini in the updater directory. readCheckSettings reads the
 * [Option] keys through ProfileFile, converts each UTF-16 value to UTF-8 and picks the package
 * name by UpdateType. target() and packageUrl() then derive the server folder and the package
 * address from these fields and from the versions the caller sets afterwards.
 */
#include "check_settings.h"

#include <algorithm>

#include "ed25519.h"
#include "option_defaults.h"

namespace zul {
namespace {

// Only ASCII A to Z are lowered, so "DataSnap" becomes "datasnap" and every other byte passes
// unchanged.
std::string asciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return text;
}

// The blanks and control characters a run trims from the package's address.
std::string trimmed(const std::string& text) {
    // Bytes up to 32 (space and control characters) are cut from the two ends only; blanks inside
    // the address stay.
    size_t start = 0, end = text.size();
    while (start < end && static_cast<unsigned char>(text[start]) <= 32) ++start;
    while (end > start && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
    return text.substr(start, end - start);
}

}  // namespace

std::string CheckSettings::target() const {
    // VERSION "3.2" with SMALL_VERSION "7" gives "3.2.7"; with an empty SMALL_VERSION it stays
    // "3.2".
    return smallVersion.empty() ? version : version + "." + smallVersion;
}

std::string CheckSettings::packageUrl() const {
    return trimmed(serverBase + target() + "/" + packageName);
}

CheckSettings readCheckSettings(const std::string& updaterDirectory, const CodePage& codePage) {
    CheckSettings settings;
    settings.updaterDirectory = updaterDirectory;
    settings.codePage = codePage;
    const ProfileFile option(updaterDirectory + "ZulUpdate.Ini", codePage);
    const auto read = [&](std::u16string_view key, std::u16string_view fallback) {
        return utf16ToUtf8(option.readString(kOptionSection, key, fallback));
    };
    settings.serverBase = read(u"HttpServer", kDefaultHttpServer);
    const std::string type = asciiLower(read(u"UpdateType", kDefaultUpdateType));
    // Any UpdateType other than these three leaves packageName empty, and the check then stops
    // with a configuration fault.
    if (type == "client")
        settings.packageName = read(u"ClientUpdateRARName", kDefaultClientUpdateRARName);
    else if (type == "datasnap")
        settings.packageName = read(u"DataSnapUpdateRARName", kDefaultDataSnapUpdateRARName);
    else if (type == "middleware")
        settings.packageName = read(u"MiddleWareUpdateRARName", kDefaultMiddleWareUpdateRARName);
    // A key that is present but does not decode becomes an empty string rather than no value, so
    // the check can refuse a bad key while still running without one.
    if (option.keyExists(kOptionSection, u"PublicKey"))
        settings.publicKey = decodePublicKey(read(u"PublicKey", u"")).value_or(std::string());
    settings.bytesOnlySignatures = read(u"AllowBytesOnlySignatures", u"0") == "1";
    settings.resume = option.readBool(kOptionSection, u"IfResume", kDefaultIfResume);
    // A PartCount outside 2 to 16 is pulled into range: 1 reads as 2, and 40 reads as 16.
    settings.connections = static_cast<unsigned>(
        std::clamp(option.readInteger(kOptionSection, u"PartCount", kDefaultPartCount), 2, 16));
    return settings;
}

}  // namespace zul
