#pragma once
// How the volumes of a RAR set are named, one after another.
#include <string>

namespace zul::unrar {

// The name of the volume after `name`: "x.part1.rar" -> "x.part2.rar" with new numbering,
// "x.rar" -> "x.r00" -> "x.r01" with the old one. A file name without a number gives `name`
// itself (there is no next volume).
std::string nextVolumeName(const std::string& name, bool newNumbering);

}  // namespace zul::unrar
