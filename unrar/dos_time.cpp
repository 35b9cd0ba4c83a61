/*
 * Converts Unix seconds to a packed MS-DOS date-time through the local time zone; a failed
 * conversion or a year before 1980 yields 1980-01-01.
 */
#include "dos_time.h"

#include <ctime>

namespace zul::unrar {

uint32_t unixTimeToDosTime(int64_t unixSeconds) {
    time_t t = static_cast<time_t>(unixSeconds);
    struct tm local {};
    if (!localtime_r(&t, &local) || local.tm_year < 80) return (1 << 5 | 1) << 16;  // 1980-01-01
    uint32_t date = (local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday;
    uint32_t time = local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2;
    return date << 16 | time;
}

}  // namespace zul::unrar
