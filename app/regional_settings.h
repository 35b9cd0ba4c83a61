#pragma once
// The regional settings the log and the statistics use: the short date format, the long time
// format (Qt date-time format strings) and the decimal separator.
#include <QChar>
#include <QDateTime>
#include <QString>

namespace zul {

struct RegionalSettings {
    QString shortDateFormat;  // e.g. "yyyy/M/d"
    QString longTimeFormat;   // e.g. "H:mm:ss"
    QChar decimalSeparator = QLatin1Char('.');

    // From the system locale. The plain C locale gets ISO-like forms ("yyyy-MM-dd",
    // "HH:mm:ss"), since its own short date has blanks and month names.
    static RegionalSettings fromSystem();

    QString shortDate(const QDateTime& when) const;
    // Short date, one blank, long time; at exactly midnight the blank and the time are left out.
    QString dateTime(const QDateTime& when) const;
};

}  // namespace zul
