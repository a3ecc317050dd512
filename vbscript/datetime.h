#pragma once
#include <QDate>
#include <QLocale>
#include <QString>
#include <QStringView>
#include <QTime>

// VBScript dates: a double counting days since 1899-12-30, the fraction being the time of
// day. Before that day the integral part counts back and the fraction still counts forward
// (-1.25 is 1899-12-29 06:00).
namespace vbs::dates {

constexpr double MinSerial = -657434.0; // 0100-01-01
constexpr double MaxSerial = 2958466.0; // 9999-12-31 24:00 (exclusive)

struct Parts {
    int year = 1899;
    int month = 12;
    int day = 30;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

bool InRange(double serial);
// Calendar parts of a serial, the time rounded to the second.
Parts Split(double serial);
QDate DateOf(double serial);
// Serial of a date and a time; the date must be valid.
double FromDateTime(const QDate& date, const QTime& time = QTime(0, 0));
// DateSerial: months and days outside their range roll over, two-digit years are
// 1930..2029. False when the result lies outside years 100..9999.
bool FromParts(int year, int month, int day, double& serial);
// Seconds since 1899-12-30 00:00 and back: arithmetic on dates goes through these.
double ToSeconds(double serial);
double FromSeconds(double seconds);
// The date of a text as people write it: the locale's short and long dates, ISO dates,
// month names, an optional time with AM/PM. False when it is no date.
bool Parse(QStringView text, const QLocale& locale, double& serial);
// FormatDateTime: 0 general, 1 long date, 2 short date, 3 long time, 4 short time (hh:mm).
QString Format(double serial, int namedFormat, const QLocale& locale);
double Now();

} // namespace vbs::dates
