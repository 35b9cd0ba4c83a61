#pragma once
// The password cipher's text layer: UTF-16 in and out, the ANSI code page around TVaultDes.
#include <string>

#include "code_page.h"

namespace zul {

class TZulSystem {
public:
    explicit TZulSystem(CodePage codePage) : codePage_(std::move(codePage)) {}

    // AStr: hexadecimal cipher text; AKey: key text. Both are converted to the code page (a
    // character it cannot hold becomes "?"; a two-byte character takes two key bytes); the
    // deciphered bytes are converted back over their whole length (a zero byte inside stays,
    // as U+0000). Raises HexError like TVaultDes::VaultDecry.
    std::u16string VaultDecry(const std::u16string& AStr, const std::u16string& AKey) const;

private:
    CodePage codePage_;
};

}  // namespace zul
