#pragma once
#include <QDomElement>
#include <QLocale>
#include <QString>
#include <QStringList>

// Small helpers shared by every part of the program.

// Attribute text, or def when the element lacks the attribute.
QString GetAttr(const QDomElement& e, const QString& name, const QString& def = {});
// True exactly when the upper-cased text is "TRUE"; an absent attribute reads as true.
bool GetBoolAttr(const QDomElement& e, const QString& name);
// The same with an explicit default for an absent attribute.
bool GetBoolAttr(const QDomElement& e, const QString& name, bool def);
int GetIntAttr(const QDomElement& e, const QString& name, int def);
// "True" / "False", the way dialogs write booleans.
QString BoolText(bool value);
// First child element whose name equals name without regard to case; null when none.
QDomElement FindChild(const QDomElement& e, const QString& name);
// Gives the task a <fields> element naming the fields of the records it hands on, one
// <field name="..."/> per name in order, in place of any it had; returns it.
QDomElement WriteFieldNames(QDomElement task, const QStringList& names);

// Multi-line texts in attributes: CR LF <-> "@+@".
QString EncodeLines(const QString& text);
QString DecodeLines(const QString& text);

// Replaces every occurrence of pattern, including ones the replacement forms with the text
// around it. Ends also when the replacement contains the pattern (then occurrences inside
// inserted replacements are left alone). An empty pattern changes nothing.
QString ReplaceAll(const QString& text, const QString& pattern, const QString& replacement);

// The n-th (from 1) value of a line of values, each enclosed in marker and separated by
// commas; empty when the line has fewer values.
QString ExtractQuotedField(const QString& line, int n, const QString& marker = QStringLiteral("\\\""));
// The marker used by record lines: backslash + double quote.
inline const QString RecordMarker = QStringLiteral("\\\"");

// "512 bytes", "1.00 KB", "1.21 MB" with the locale's separators.
QString FormatSize(qint32 bytes, const QLocale& locale = QLocale());

// Fills each "%s" from the left with the next argument.
QString FillMarkers(const QString& message, const QStringList& args);

// The system's temporary folder, ending with "/".
QString GetTempDir();
// Removes every line that is empty after trimming.
void RemoveBlankLines(QStringList& lines);
// "major.minor.release.build" of this build.
QString GetVersionText();
// A fresh GUID in registry form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
QString NewGuid();

// While TZ is unset, the C library looks at /etc/localtime again on every local-time
// conversion (a file-system call per date read from a database row). Naming that file in
// TZ once, before any thread starts, lets it read the file once. A TZ already set stays.
void PinLocalTimeZone();
