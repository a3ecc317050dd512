/*
 * Writes dates and times in the default locale's short date and long time formats, with four-digit
 * years and no time-zone field, and reads such texts back. ParseDocDate tries the locale's own
 * format first. It then tries C-locale forms whose order of day, month and year is fixed. Last
 * come day/month forms with '/' or '-', which it accepts only when they read one way. ParseDocTime
 * tries the locale's formats, then ISO, then fixed 12- and 24-hour forms, and LocalDateTime turns
 * a wall-clock time that a daylight-saving gap skips into an existing instant.
 */
#include "core/scheduler_dates.h"

#include <QLocale>
#include <QStringList>

namespace {

bool HasTwoDigitYear(const QString& format) {
    // Every "yyyy" also contains "yy", so the second test keeps four-digit formats out:
    // "dd.MM.yyyy" gives false, "M/d/yy" gives true.
    return format.contains(QLatin1String("yy")) && !format.contains(QLatin1String("yyyy"));
}

QString WithFourDigitYear(const QString& format) {
    if (!HasTwoDigitYear(format)) return format;
    QString f = format;
    // Only reached without "yyyy", so "M/d/yy" becomes "M/d/yyyy".
    return f.replace(QLatin1String("yy"), QLatin1String("yyyy"));
}

// The long time format without its time-zone name: stored times have no zone, and a zone
// name would not read back.
QString LongTimeFormat(const QLocale& locale) {
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    // Tracks quoted literal text, where a 't' is a letter and not the zone field; the quote
    // characters themselves are copied, since they belong to the format syntax.
    bool quoted = false;
    for (const QChar c : format) {
        if (c == QLatin1Char('\'')) quoted = !quoted;
        if (!quoted && c == QLatin1Char('t')) continue;
        out += c;
    }
    // Dropping the zone leaves a trailing or doubled blank, so "HH:mm:ss t" ends up as "HH:mm:ss".
    return out.simplified();
}

std::optional<QDate> TryDate(const QLocale& locale, const QString& text, const QString& format) {
    QDate date = locale.toDate(text, format);
    if (!date.isValid()) return std::nullopt;
    // Qt reads "yy" as 19yy.
    if (HasTwoDigitYear(format) && date.year() < 2000) date = date.addYears(100);
    return date;
}

// The format as given first, then with its four-digit year cut to two, so "d.M.yyyy" also accepts
// "5.4.24"; a format without "yyyy" is tried only once.
std::optional<QDate> TryDateBothYears(const QLocale& locale, const QString& text, const QString& format) {
    if (auto date = TryDate(locale, text, format)) return date;
    QString shortYear = format;
    shortYear.replace(QLatin1String("yyyy"), QLatin1String("yy"));
    if (shortYear != format) return TryDate(locale, text, shortYear);
    return std::nullopt;
}

// Day-first or month-first with the given separator; empty when the text reads both ways
// as different dates.
std::optional<QDate> TryDayMonth(const QString& text, QChar separator) {
    const QLocale c = QLocale::c();
    const QString s(separator);
    const auto dayFirst = TryDateBothYears(c, text, QStringLiteral("d") + s + "M" + s + "yyyy");
    const auto monthFirst = TryDateBothYears(c, text, QStringLiteral("M") + s + "d" + s + "yyyy");
    // "05/04/2024" reads as 5 April day-first and 4 May month-first, so nothing is returned;
    // "25/04/2024" reads only day-first, and "12/12/2024" is the same date both ways, so both are
    // accepted.
    if (dayFirst && monthFirst && *dayFirst != *monthFirst) return std::nullopt;
    return dayFirst ? dayFirst : monthFirst;
}

} // namespace

QString DocDateText(const QDate& date) {
    const QLocale locale;
    return locale.toString(date, WithFourDigitYear(locale.dateFormat(QLocale::ShortFormat)));
}

QString DocTimeText(const QTime& time) {
    const QLocale locale;
    return locale.toString(time, LongTimeFormat(locale));
}

QString DocDateTimeText(const QDateTime& dateTime) {
    return DateTimeText(dateTime, QLocale());
}

QString DateTimeText(const QDateTime& dateTime, const QLocale& locale) {
    if (!dateTime.isValid()) return {};
    // The same two formats as DocDateText and DocTimeText, but in the locale the caller passes.
    return locale.toString(dateTime.date(), WithFourDigitYear(locale.dateFormat(QLocale::ShortFormat))) +
           QLatin1Char(' ') + locale.toString(dateTime.time(), LongTimeFormat(locale));
}

std::optional<QDate> ParseDocDate(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    const QLocale locale;
    const QString own = locale.dateFormat(QLocale::ShortFormat);
    // The four-digit form DocDateText writes comes first; the locale's own format follows, and
    // TryDate puts its two-digit years in the 2000s.
    if (auto date = TryDate(locale, t, WithFourDigitYear(own))) return date;
    if (auto date = TryDate(locale, t, own)) return date;

    const QLocale c = QLocale::c();
    // Year-first (with the year in full), dotted day-first and named-month texts mean the same date in
    // every locale.
    static const QStringList yearFirst = {QStringLiteral("yyyy-MM-dd"), QStringLiteral("yyyy/M/d"),
                                          QStringLiteral("yyyy.M.d")};
    for (const QString& format : yearFirst)
        if (auto date = TryDate(c, t, format)) return date;
    static const QStringList fixedOrder = {QStringLiteral("d.M.yyyy"), QStringLiteral("d MMM yyyy"),
                                           QStringLiteral("MMM d, yyyy")};
    for (const QString& format : fixedOrder)
        if (auto date = TryDateBothYears(c, t, format)) return date;
    // Slash before dash; an ambiguous text gives nothing for its separator, and the dash result,
    // empty or not, is the final answer.
    if (auto date = TryDayMonth(t, QLatin1Char('/'))) return date;
    return TryDayMonth(t, QLatin1Char('-'));
}

std::optional<QTime> ParseDocTime(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    const QLocale locale;
    // Long first, as DocTimeText writes it; the short format covers texts without seconds.
    for (const QString& format : {LongTimeFormat(locale), locale.timeFormat(QLocale::ShortFormat)}) {
        const QTime time = locale.toTime(t, format);
        if (time.isValid()) return time;
    }
    const QTime iso = QTime::fromString(t, Qt::ISODateWithMs);
    if (iso.isValid()) return iso;

    const QLocale c = QLocale::c();
    // The C locale makes "AP" match AM or PM; the forms without a blank accept "8:00PM".
    static const QStringList forms = {
        QStringLiteral("h:mm:ss AP"), QStringLiteral("h:mm AP"), QStringLiteral("h:mm:ssAP"),
        QStringLiteral("h:mmAP"),     QStringLiteral("H:mm:ss"), QStringLiteral("H:mm"),
        QStringLiteral("H.mm.ss"),    QStringLiteral("H.mm"),
    };
    for (const QString& format : forms) {
        const QTime time = c.toTime(t, format);
        if (time.isValid()) return time;
    }
    return std::nullopt;
}

QDateTime LocalDateTime(const QDate& date, const QTime& time) {
    const QDateTime local(date, time);
    // Only a local date-time that is invalid although both its parts are valid goes on to the gap
    // handling.
    if (local.isValid() || !date.isValid() || !time.isValid()) return local;
    // In a gap: read the wall time with the offset in force a day earlier, before the change.
    const QDateTime asUtc(date, time, Qt::UTC);
    // Example: the clocks go from UTC+1 to UTC+2 at 02:00. 02:30 taken as UTC minus one day finds
    // an offset of 3600 s. 02:30 minus one hour is 01:30 UTC, which is 03:30 local.
    const int offsetBefore =
        QDateTime::fromMSecsSinceEpoch(asUtc.toMSecsSinceEpoch() - 86400000LL).offsetFromUtc();
    return QDateTime::fromMSecsSinceEpoch(asUtc.toMSecsSinceEpoch() - qint64(offsetBefore) * 1000);
}
