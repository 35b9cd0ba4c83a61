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

// The archive component's error codes that say the archive's own bytes are bad (damaged data,
// a damaged archive), as opposed to a problem of the machine it is unpacked on.
inline bool archiveDataDamaged(int32_t errorCode) {
    return errorCode == ERAR_BAD_DATA || errorCode == ERAR_BAD_ARCHIVE;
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
