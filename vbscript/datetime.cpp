/*
 * Converts between VBScript date serials, calendar dates and texts. Serials map to linear seconds
 * through ToSeconds and FromSeconds, so arithmetic works across the epoch, where the integral part
 * counts back but the fraction counts forward. Split and FromDateTime connect those seconds to Qt
 * dates through the Julian day of the epoch. Parse runs text through Tokenize, sorts the tokens
 * into a time and date numbers, and hands the date numbers to ResolveDate, which orders day and
 * month by the locale's short format. Format builds the FormatDateTime texts from Split's parts.
 */
#include "datetime.h"

#include <QDateTime>
#include <cmath>
#include <vector>

namespace vbs::dates {

namespace {

// Julian day of serial 0; adding a serial's whole days to it gives its calendar date.
const qint64 EpochJulian = QDate(1899, 12, 30).toJulianDay();

// Two-digit years map into a window: 0..29 become 2000..2029 and 30..99 become 1900..1999, so 24
// gives 2024 and 85 gives 1985; other years, negative ones included, pass unchanged.
int FullYear(int year) {
    if (year >= 0 && year < 30) return year + 2000;
    if (year >= 30 && year < 100) return year + 1900;
    return year;
}

// The locale's short date with a four-digit year, as the date is shown to users.
QString ShortDateFormat(const QLocale& locale) {
    QString f = locale.dateFormat(QLocale::ShortFormat);
    // Only a two-digit year is widened, so "M/d/yy" becomes "M/d/yyyy"; a format already holding
    // "yyyy" is left alone, since replacing inside it would double the year field.
    if (!f.contains(QLatin1String("yyyy"))) f.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return f;
}

// The locale's long time without a time zone, which VBScript never shows.
QString LongTimeFormat(const QLocale& locale) {
    QString f = locale.timeFormat(QLocale::LongFormat);
    // In Qt formats 't' is the time zone; removing it can leave a blank at an end, which trimming
    // drops.
    f.remove(QLatin1Char('t'));
    return f.trimmed();
}

// One piece of a date text: a digit run, a run of letters with inner dots, a colon, or any other
// single character. value and digits are set only for numbers.
struct Token {
    enum Kind { Number, Word, Colon, Other } kind;
    QString text;
    int value = 0;
    int digits = 0;
};

std::vector<Token> Tokenize(QStringView text) {
    std::vector<Token> tokens;
    int i = 0;
    const int n = static_cast<int>(text.size());
    while (i < n) {
        const QChar c = text[i];
        if (c.isDigit()) {
            int start = i;
            while (i < n && text[i].isDigit())
                ++i;
            Token t{Token::Number, text.mid(start, i - start).toString()};
            t.digits = i - start;
            // Runs of more than six digits never reach toInt; they get a value that every hour,
            // minute, day, month and year check below rejects.
            t.value = t.digits > 6 ? 1000000 : t.text.toInt();
            tokens.push_back(t);
        } else if (c.isLetter()) {
            int start = i;
            // Dots are taken into words so an abbreviation such as "Jan." stays one token; the
            // trailing dot is then dropped.
            while (i < n && (text[i].isLetter() || text[i] == QLatin1Char('.')))
                ++i;
            QString word = text.mid(start, i - start).toString();
            if (word.endsWith(QLatin1Char('.'))) word.chop(1);
            tokens.push_back(Token{Token::Word, word});
        } else if (c == QLatin1Char(':')) {
            tokens.push_back(Token{Token::Colon, QStringLiteral(":")});
            ++i;
        } else if (c.isSpace() || c == QLatin1Char('/') || c == QLatin1Char('-') || c == QLatin1Char('.') ||
                   c == QLatin1Char(',')) {
            ++i;
        } else {
            // Any other character becomes its own token, and Parse rejects the text when it meets
            // one.
            tokens.push_back(Token{Token::Other, QString(c)});
            ++i;
        }
    }
    return tokens;
}

// Tries the long, short and standalone month names of the given locale, then of the C locale so
// English names always work; 0 means no month.
int MonthFromName(const QString& word, const QLocale& locale) {
    for (const QLocale& l : {locale, QLocale::c()}) {
        for (int m = 1; m <= 12; ++m) {
            if (word.compare(l.monthName(m, QLocale::LongFormat), Qt::CaseInsensitive) == 0 ||
                word.compare(l.monthName(m, QLocale::ShortFormat), Qt::CaseInsensitive) == 0 ||
                word.compare(l.standaloneMonthName(m, QLocale::LongFormat), Qt::CaseInsensitive) == 0 ||
                word.compare(l.standaloneMonthName(m, QLocale::ShortFormat), Qt::CaseInsensitive) == 0)
                return m;
        }
    }
    return 0;
}

// Day names carry nothing Parse uses; it only needs to know it may skip them.
bool IsDayName(const QString& word, const QLocale& locale) {
    for (const QLocale& l : {locale, QLocale::c()}) {
        for (int d = 1; d <= 7; ++d) {
            if (word.compare(l.dayName(d, QLocale::LongFormat), Qt::CaseInsensitive) == 0 ||
                word.compare(l.dayName(d, QLocale::ShortFormat), Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

// Whether the locale writes the day before the month in its short date.
bool DayBeforeMonth(const QLocale& locale) {
    const QString f = locale.dateFormat(QLocale::ShortFormat);
    // For "M/d/yyyy" 'd' sits at 2 and 'M' at 0, giving false; "dd.MM.yyyy" gives true.
    return f.indexOf(QLatin1Char('d')) < f.indexOf(QLatin1Char('M'));
}

bool ValidDate(int y, int m, int d) {
    return y >= 100 && y <= 9999 && QDate::isValid(y, m, d);
}

// Day, month and year from up to three numbers (and a month named by a word).
bool ResolveDate(const std::vector<Token>& nums, int namedMonth, const QLocale& locale, QDate& date) {
    const int currentYear = QDate::currentDate().year();
    if (namedMonth) {
        if (nums.empty() || nums.size() > 2) return false;
        int day = 1;
        int year = currentYear;
        if (nums.size() == 1) {
            if (nums[0].digits > 2 || nums[0].value > 31)
                year = FullYear(nums[0].value);
            else
                day = nums[0].value;
        } else if (nums[0].digits > 2 || nums[0].value > 31) {
            year = FullYear(nums[0].value);
            day = nums[1].value;
        } else {
            day = nums[0].value;
            year = nums[1].digits > 2 ? nums[1].value : FullYear(nums[1].value);
        }
        if (!ValidDate(year, namedMonth, day)) return false;
        date = QDate(year, namedMonth, day);
        return true;
    }
    if (nums.size() == 3) {
        int a = nums[0].value, b = nums[1].value, c = nums[2].value;
        if (nums[0].digits > 2) { // ISO: year first
            if (!ValidDate(a, b, c)) return false;
            date = QDate(a, b, c);
            return true;
        }
        // Three numbers whose first has at most two digits: the last is the year, widened by
        // FullYear unless it has more than two digits.
        const int year = nums[2].digits > 2 ? c : FullYear(c);
        const bool dayFirst = DayBeforeMonth(locale);
        // In en-US "3/4/24" reads a = 3 as the month and b = 4 as the day, giving 2024-03-04.
        int day = dayFirst ? a : b;
        int month = dayFirst ? b : a;
        if (!ValidDate(year, month, day)) std::swap(day, month); // 13/1/2024 in a month-first locale
        if (!ValidDate(year, month, day)) return false;
        date = QDate(year, month, day);
        return true;
    }
    if (nums.size() == 2) {
        const bool dayFirst = DayBeforeMonth(locale);
        // A second number that can't be a day, as in "3/2024", makes a month and year with day 1.
        if (nums[1].digits > 2 || nums[1].value > 31) { // month and year
            const int year = nums[1].digits > 2 ? nums[1].value : FullYear(nums[1].value);
            if (!ValidDate(year, nums[0].value, 1)) return false;
            date = QDate(year, nums[0].value, 1);
            return true;
        }
        int day = dayFirst ? nums[0].value : nums[1].value;
        int month = dayFirst ? nums[1].value : nums[0].value;
        // The same swap as for three numbers, checked against the current year, so "29/2" is valid
        // only in leap years.
        if (!ValidDate(currentYear, month, day)) std::swap(day, month);
        if (!ValidDate(currentYear, month, day)) return false;
        date = QDate(currentYear, month, day);
        return true;
    }
    return false;
}

} // namespace

bool InRange(double serial) {
    return std::isfinite(serial) && serial >= MinSerial && serial < MaxSerial;
}

// The fraction is a positive time of day whatever the sign of the days: -1.25 gives days -1 and
// fraction 0.25, so (-1 + 0.25) * 86400 = -64800 seconds, six hours into 1899-12-29.
double ToSeconds(double serial) {
    const double days = std::trunc(serial);
    const double fraction = std::fabs(serial - days);
    return (days + fraction) * 86400.0;
}

// Inverse of ToSeconds: floor keeps the time of day non-negative, and before the epoch the
// fraction is subtracted again; -64800 gives days -1, fraction 0.25, so -1.25.
double FromSeconds(double seconds) {
    const double days = std::floor(seconds / 86400.0);
    const double fraction = (seconds - days * 86400.0) / 86400.0;
    return days >= 0 ? days + fraction : days - fraction;
}

Parts Split(double serial) {
    // Rounding before the day is split off lets 23:59:59.6 carry into the next day instead of
    // giving second 60; -1.25 yields day -1 and second 21600, hour 6.
    double seconds = std::round(ToSeconds(serial));
    const double days = std::floor(seconds / 86400.0);
    int secondOfDay = static_cast<int>(seconds - days * 86400.0);
    const QDate date = QDate::fromJulianDay(EpochJulian + static_cast<qint64>(days));
    Parts p;
    p.year = date.year();
    p.month = date.month();
    p.day = date.day();
    p.hour = secondOfDay / 3600;
    p.minute = secondOfDay / 60 % 60;
    p.second = secondOfDay % 60;
    return p;
}

// Uses Split's rounding, so a time within half a second of midnight moves the date forward.
QDate DateOf(double serial) {
    const Parts p = Split(serial);
    return QDate(p.year, p.month, p.day);
}

double FromDateTime(const QDate& date, const QTime& time) {
    const double seconds = static_cast<double>(date.toJulianDay() - EpochJulian) * 86400.0 +
                           time.msecsSinceStartOfDay() / 1000.0;
    return FromSeconds(seconds);
}

bool FromParts(int year, int month, int day, double& serial) {
    year = FullYear(year);
    // Roll months over into years first, then days over the month.
    const int monthIndex = month - 1;
    // Month 13 is January of the next year and month 0 December of the year before; month -12 has
    // index -13 and subtracts (11 + 13) / 12 = 2 years, landing in December. FullYear runs first,
    // so (24, 13, 1) gives 2025-01-01.
    year += monthIndex >= 0 ? monthIndex / 12 : -((11 - monthIndex) / 12);
    month = ((monthIndex % 12) + 12) % 12 + 1;
    if (year < 100 || year > 9999) return false;
    // The day counts from the 1st, so day 0 is the last day of the previous month: (2024, 3, 0)
    // gives 2024-02-29. The offset can cross a year, hence the second range check.
    const QDate date = QDate(year, month, 1).addDays(day - 1);
    if (!date.isValid() || date.year() < 100 || date.year() > 9999) return false;
    serial = FromDateTime(date);
    return true;
}

// A number followed by a colon starts the time; every other number goes to the date. Only one time
// and one month name are accepted.
bool Parse(QStringView text, const QLocale& locale, double& serial) {
    const std::vector<Token> tokens = Tokenize(text);
    if (tokens.empty()) return false;
    std::vector<Token> dateNumbers;
    int namedMonth = 0;
    int hour = -1, minute = 0, second = 0;
    int ampm = 0; // 1 AM, 2 PM
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.kind == Token::Number && i + 1 < tokens.size() && tokens[i + 1].kind == Token::Colon) {
            if (hour >= 0) return false;
            hour = t.value;
            // "10:" without minutes is no time; seconds are optional, so "10:30" keeps second 0.
            if (i + 2 >= tokens.size() || tokens[i + 2].kind != Token::Number) return false;
            minute = tokens[i + 2].value;
            i += 2;
            if (i + 2 < tokens.size() && tokens[i + 1].kind == Token::Colon &&
                tokens[i + 2].kind == Token::Number) {
                second = tokens[i + 2].value;
                i += 2;
            }
        } else if (t.kind == Token::Number) {
            dateNumbers.push_back(t);
        } else if (t.kind == Token::Word) {
            const QString upper = t.text.toUpper();
            if (upper == QLatin1String("AM") || upper == QLatin1String("A") ||
                upper == locale.amText().toUpper()) {
                ampm = 1;
            } else if (upper == QLatin1String("PM") || upper == QLatin1String("P") ||
                       upper == locale.pmText().toUpper()) {
                ampm = 2;
            } else if (int m = MonthFromName(t.text, locale)) {
                if (namedMonth) return false;
                namedMonth = m;
            } else if (!IsDayName(t.text, locale)) {
                return false;
            }
        } else {
            return false;
        }
    }
    // A lone number with AM/PM is an hour, so "3 PM" is 15:00 with no date.
    if (ampm && hour < 0 && dateNumbers.size() == 1 && !namedMonth) { // "3 PM"
        hour = dateNumbers[0].value;
        dateNumbers.clear();
    }
    if (ampm && hour < 0) return false;
    if (hour >= 0) {
        if (ampm) {
            if (hour < 1 || hour > 12) return false;
            // 12 AM becomes 0, 12 PM stays 12 and 3 PM becomes 15.
            hour = hour % 12 + (ampm == 2 ? 12 : 0);
        }
        if (hour > 23 || minute > 59 || second > 59) return false;
    }
    const QTime time = hour >= 0 ? QTime(hour, minute, second) : QTime(0, 0);
    // A time without a date is only a fraction of a day: "6:00" gives 0.25.
    if (dateNumbers.empty() && !namedMonth) {
        if (hour < 0) return false;
        serial = time.msecsSinceStartOfDay() / 86400000.0;
        return true;
    }
    QDate date;
    if (!ResolveDate(dateNumbers, namedMonth, locale, date)) return false;
    serial = FromDateTime(date, time);
    return true;
}

QString Format(double serial, int namedFormat, const QLocale& locale) {
    const Parts p = Split(serial);
    const QDate date(p.year, p.month, p.day);
    const QTime time(p.hour, p.minute, p.second);
    switch (namedFormat) {
    case 1:
        return locale.toString(date, locale.dateFormat(QLocale::LongFormat));
    case 2:
        return locale.toString(date, ShortDateFormat(locale));
    case 3:
        return locale.toString(time, LongTimeFormat(locale));
    case 4:
        return time.toString(QStringLiteral("HH:mm"));
    default: {
        // The general format drops a zero date part or a midnight time, so 0.25 shows only a time;
        // with both, the date comes first, then one blank and the time.
        const bool hasDate = std::trunc(serial) != 0;
        const bool hasTime = time != QTime(0, 0);
        if (!hasDate) return locale.toString(time, LongTimeFormat(locale));
        if (!hasTime) return locale.toString(date, ShortDateFormat(locale));
        return locale.toString(date, ShortDateFormat(locale)) + QLatin1Char(' ') +
               locale.toString(time, LongTimeFormat(locale));
    }
    }
}

double Now() {
    const QDateTime now = QDateTime::currentDateTime();
    return FromDateTime(now.date(), now.time());
}

} // namespace vbs::dates
