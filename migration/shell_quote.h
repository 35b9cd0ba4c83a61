#pragma once
// Quoting for /bin/sh: a value in single quotes, each ' written as '\'' , so that blanks,
// quotes, $, ;, backquotes and line breaks in it stay one literal word.
#include <string>
#include <string_view>

namespace zul {

std::u16string shellQuote(std::u16string_view value);

}  // namespace zul
