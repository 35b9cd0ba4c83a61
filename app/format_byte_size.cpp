#include "format_byte_size.h"

#include <cfenv>
#include <charconv>
#include <cmath>

namespace zul {
namespace {

// n / d with two decimals: n ÷ d × 100 rounded to the nearest whole number, ties to the even
// one, then ÷ 100; written as the shortest text of at most 15 significant digits.
QString scaled(int64_t bytes, long double divisor, QChar decimalSeparator) {
    std::fesetround(FE_TONEAREST);
    long double hundredths = std::nearbyintl(static_cast<long double>(bytes) / divisor * 100.0L);
    // to_chars writes "." whatever the process's numeric locale is.
    char text[64];
    auto end =
        std::to_chars(text, text + sizeof text, hundredths / 100.0L, std::chars_format::general, 15)
            .ptr;
    QString result = QString::fromLatin1(text, end - text);
    result.replace(QLatin1Char('.'), decimalSeparator);
    return result;
}

}  // namespace

QString FormatByteSize(int64_t bytes, QChar decimalSeparator) {
    constexpr int64_t KB = 1024, MB = KB * 1024, GB = MB * 1024;
    if (bytes < 0) return QStringLiteral("error");
    if (bytes < KB) return QString::number(bytes) + QStringLiteral(" Byte");
    if (bytes < MB) return scaled(bytes, KB, decimalSeparator) + QStringLiteral(" KB");
    if (bytes < GB) return scaled(bytes, MB, decimalSeparator) + QStringLiteral(" MB");
    if (bytes == GB) return QStringLiteral("1 GB");
    return scaled(bytes, GB, decimalSeparator) + QStringLiteral(" GB");
}

}  // namespace zul
