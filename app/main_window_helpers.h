#pragma once
// Small helpers the window's source files share.
#include <QPushButton>
#include <QString>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "unrar_interface.h"

namespace zul {

inline std::u16string u16(const QString& text) {
    return text.toStdU16String();
}
inline QString qs(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

// The status of a failed answer as the log lines show it: the number, or "无答复" for none.
QString answerStatusText(long status);

// A server or middleware installation, whose update runs the database migration.
inline bool isServerType(const QString& typeName) {
    return typeName == QLatin1String("datasnap") || typeName == QLatin1String("middleware");
}

// The archive component's error codes that say the package itself cannot be opened or unpacked:
// damaged data or headers, no RAR archive at all (a proxy's error page), a missing volume,
// encrypted data, an entry that is refused (an unsafe path or link, a file where the package made
// a folder). Kept, such a package would fail the same way on every later run without the server
// being asked again. A library that cannot be loaded (99), too little memory (11), a full disk, a
// file or folder the installation refuses or an installed file that cannot take its place (19)
// are the machine's failures: the package stays for the next run.
inline bool packageUnusable(int32_t errorCode) {
    switch (errorCode) {
        case ERAR_BAD_DATA:
        case ERAR_BAD_ARCHIVE:
        case ERAR_UNKNOWN_FORMAT:
        case ERAR_EOPEN:
        case ERAR_ECREATE:
        case ERAR_EREAD:
        case ERAR_MISSING_PASSWORD:
            return true;
        default:
            return false;
    }
}

// Buttons held disabled while the window waits in a nested event loop (a text request, the
// rebuild's ranges): a click could otherwise start a second run inside the first. Each button
// gets back the state it had.
class ButtonsHeldDisabled {
public:
    explicit ButtonsHeldDisabled(std::initializer_list<QPushButton*> buttons) {
        for (QPushButton* button : buttons) {
            held_.emplace_back(button, button->isEnabled());
            button->setEnabled(false);
        }
    }
    ~ButtonsHeldDisabled() {
        for (const auto& [button, enabled] : held_) button->setEnabled(enabled);
    }
    ButtonsHeldDisabled(const ButtonsHeldDisabled&) = delete;
    ButtonsHeldDisabled& operator=(const ButtonsHeldDisabled&) = delete;

private:
    std::vector<std::pair<QPushButton*, bool>> held_;
};

}  // namespace zul
