#pragma once
// MS-DOS date-times, the form the library's header record gives modification times in.
#include <cstdint>

namespace zul::unrar {

// Seconds since 1970 (UTC) as an MS-DOS date (high word) and time (low word) in local time;
// 1980-01-01 00:00 for anything before 1980, the first date the form can hold.
uint32_t unixTimeToDosTime(int64_t unixSeconds);

}  // namespace zul::unrar
