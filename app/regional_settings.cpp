/*
 * Turns the system locale into the formats the log uses and formats dates and times with them.
 * fromSystem picks the formats once; shortDate and dateTime then apply them through the C locale,
 * so digits and any day or month names come out in that locale's forms, whatever the system
 * language.
 */
#include "regional_settings.h"

#include <QLocale>

namespace zul {
namespace {

// Qt's long time formats may end in a time-zone name ("t"); the log shows local time without it.
QString withoutTimeZone(QString format) {
    // Every "t" is removed, then the ends are trimmed: "h:mm:ss t" becomes "h:mm:ss".
    format.remove(QLatin1Char('t'));
    return format.trimmed();
}

}  // namespace

RegionalSettings RegionalSettings::fromSystem() {
    QLocale locale = QLocale::system();
    RegionalSettings settings;
    if (locale.language() == QLocale::C) {
        settings.shortDateFormat = QStringLiteral("yyyy-MM-dd");
        settings.longTimeFormat = QStringLiteral("HH:mm:ss");
    } else {
        settings.shortDateFormat = locale.dateFormat(QLocale::ShortFormat);
        settings.longTimeFormat = withoutTimeZone(locale.timeFormat(QLocale::LongFormat));
    }
    settings.decimalSeparator =
        locale.decimalPoint().isEmpty() ? QLatin1Char('.') : locale.decimalPoint().at(0);
    return settings;
}

QString RegionalSettings::shortDate(const QDateTime& when) const {
    return QLocale::c().toString(when.date(), shortDateFormat);
}

QString RegionalSettings::dateTime(const QDateTime& when) const {
    QString text = shortDate(when);
    if (when.time() != QTime(0, 0, 0, 0))
        text += QLatin1Char(' ') + QLocale::c().toString(when.time(), longTimeFormat);
    return text;
}

}  // namespace zul
