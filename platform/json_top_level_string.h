#pragma once
// Reads JSON just far enough to find the text value of one key of the top-level object.
#include <optional>
#include <string>
#include <string_view>

namespace zul {

// The text value of `key` in the top-level object of `json` (the first one when the key is
// repeated); none when the key is missing or not a text, or the JSON is malformed before the
// object ends. Escapes other than the plain ones come back as "?": the values read are ASCII.
std::optional<std::string> topLevelJsonString(std::string_view json, std::string_view key);

}  // namespace zul
