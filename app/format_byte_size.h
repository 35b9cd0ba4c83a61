#pragma once
#include <QChar>
#include <QString>
#include <cstdint>

namespace zul {

// A byte count as a short text with its unit ("1.5 KB", "4.77 MB", "1 GB"); "error" for a
// negative count. The decimal separator is the regional one.
QString FormatByteSize(int64_t bytes, QChar decimalSeparator = QLatin1Char('.'));

}  // namespace zul
