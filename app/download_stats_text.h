#pragma once
// The texts of the download statistics panels, built from the downloader's readings. Kept free
// of the window so that the formats can be checked on their own:
//   "总大小:" / "已下载:"  + FormatByteSize
//   "完成:"  + percent done, no decimals, padded with blanks to 3 characters, + "%"
//   "速度:"  + kilobits per second / 8, two decimals, padded to 6 characters, + " KB/s"
//   "耗时:"  + minutes and seconds of the elapsed time, two digits each, hours left out
// Numbers are written the same whatever the process locale is; only the given decimal
// separator (the regional one) stands between the whole part and the decimals.
#include <QChar>
#include <QString>
#include <chrono>
#include <cstdint>

namespace zul {

// `value` with `decimals` decimals, padded with blanks on the left to at least `width`
// characters, as printf's "%<width>.<decimals>f" writes it in the C locale, with the decimal
// point replaced by `decimalSeparator`.
QString FormatFixed(double value, int width, int decimals, QChar decimalSeparator);

QString TotalSizeText(int64_t contentLength, QChar decimalSeparator);
QString ReceivedText(int64_t totalCount, QChar decimalSeparator);
QString PercentDoneText(double percentDone);
QString SpeedText(double kilobitsPerSecond, QChar decimalSeparator);
QString ElapsedText(std::chrono::milliseconds elapsed);

}  // namespace zul
