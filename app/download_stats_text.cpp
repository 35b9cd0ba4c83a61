/*
 * Builds the status bar texts for a download. Numbers go through FormatFixed or FormatByteSize, so
 * they read the same in any process locale and only the separator that is passed in varies.
 */
#include "download_stats_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "format_byte_size.h"

namespace zul {

QString FormatFixed(double value, int width, int decimals, QChar decimalSeparator) {
    QString text;
    if (std::isfinite(value)) {
        char digits[400];  // the widest double in fixed notation fits
        const auto result = std::to_chars(digits, digits + sizeof digits, value,
                                          std::chars_format::fixed, decimals);
        text = QString::fromLatin1(digits, result.ptr - digits);
        // to_chars always writes "." as the decimal point, so swapping it here is the only place
        // the regional separator enters.
        text.replace(QLatin1Char('.'), decimalSeparator);
    } else {
        // Values that are not finite get a fixed word, which is padded like any number.
        text = std::isnan(value) ? QStringLiteral("NAN")
               : value < 0       ? QStringLiteral("-INF")
                                 : QStringLiteral("INF");
    }
    // A longer text is not cut: 1234.0 at width 3 stays "1234", and 5.0 becomes "  5".
    return text.rightJustified(width, QLatin1Char(' '));
}

QString TotalSizeText(int64_t contentLength, QChar decimalSeparator) {
    return QStringLiteral("总大小:") + FormatByteSize(contentLength, decimalSeparator);
}

QString ReceivedText(int64_t totalCount, QChar decimalSeparator) {
    return QStringLiteral("已下载:") + FormatByteSize(totalCount, decimalSeparator);
}

QString PercentDoneText(double percentDone) {
    // 42.6 rounds to " 43%".
    return QStringLiteral("完成:") + FormatFixed(percentDone, 3, 0, QLatin1Char('.')) +
           QStringLiteral("%");
}

// The speed is shown in bytes per millisecond, labelled as thousands of bytes per second.
QString SpeedText(double kilobitsPerSecond, QChar decimalSeparator) {
    // 1000 gives 125.00, which is exactly six characters.
    return QStringLiteral("速度:") + FormatFixed(kilobitsPerSecond / 8, 6, 2, decimalSeparator) +
           QStringLiteral(" KB/s");
}

QString ElapsedText(std::chrono::milliseconds elapsed) {
    // A negative duration counts as zero, and hours are dropped: 3725000 ms is 3725 s, shown as
    // 02:05.
    const long long seconds = std::max<long long>(elapsed.count(), 0) / 1000;
    return QStringLiteral("耗时:%1:%2")
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace zul
