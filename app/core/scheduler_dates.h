#pragma once
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

class QLocale;
#include <optional>

// Dates and times as the configuration document stores them: the locale's short date and
// long time formats. Years are always written with four digits, so a date read back never
// moves to another century.

QString DocDateText(const QDate& date);
QString DocTimeText(const QTime& time);
// Date text, a space, time text; empty for an invalid date-time.
QString DocDateTimeText(const QDateTime& dateTime);
// The same in a given locale: the one form every date and time is shown in.
QString DateTimeText(const QDateTime& dateTime, const QLocale& locale);

// Reads what DocDateText wrote in this or another locale: the locale's own short format
// first, then ISO and other forms whose reading is unambiguous. A day/month text that reads
// as two different dates ("05/04/2024") is refused. Two-digit years are 2000-2099.
std::optional<QDate> ParseDocDate(const QString& text);
// The locale's long and short time formats, ISO, then 12- and 24-hour forms ("12:00 AM",
// "8:00:00 PM", "20:15", "20.15.00").
std::optional<QTime> ParseDocTime(const QString& text);

// The local date-time of that wall-clock time. A time that a daylight-saving change skips
// (02:30 on the spring-forward night) becomes the same distance past the change (03:30).
QDateTime LocalDateTime(const QDate& date, const QTime& time);
