#pragma once
#include <QDomElement>
#include <QString>

// Names of the configuration document's elements and attributes that more than one part of
// the program uses. A task type's own settings are named in its settings struct instead.
namespace DocNames {
// Elements
inline const QString Processes = QStringLiteral("processes");
inline const QString Process = QStringLiteral("process");
inline const QString Agents = QStringLiteral("agents");
inline const QString Agent = QStringLiteral("agent");
inline const QString Fields = QStringLiteral("fields");
inline const QString Field = QStringLiteral("field");
inline const QString Source = QStringLiteral("source");
inline const QString Schedule = QStringLiteral("schedule");
// Attributes of processes and tasks
inline const QString Name = QStringLiteral("name");
inline const QString Type = QStringLiteral("type");
inline const QString Guid = QStringLiteral("guid");
inline const QString Filter = QStringLiteral("filter");
inline const QString Condition = QStringLiteral("condition");
inline const QString Scheduled = QStringLiteral("scheduled");
inline const QString LogEvents = QStringLiteral("logevents");
inline const QString NextRun = QStringLiteral("nextrun");
inline const QString RemoteEnabled = QStringLiteral("remoteenabled");
inline const QString FleetOnce = QStringLiteral("fleetonce"); // run on one machine of the fleet only
inline const QString Alias = QStringLiteral("processalias");
inline const QString UserId = QStringLiteral("userid");
inline const QString Password = QStringLiteral("password");
// Results documents handed from a task to its sub-tasks
inline const QString Data = QStringLiteral("data");
inline const QString Records = QStringLiteral("records");
inline const QString Rec = QStringLiteral("rec");
} // namespace DocNames

// When a task runs, as stored in its condition attribute.
enum class TCondition : int {
    Always = 0,
    IfNoErrors = 1,
    IfErrors = 2,
    Custom = 3,
};

// Reading and writing a task type's typed settings: an absent attribute keeps the member's
// value, which holds the default.

void ReadSetting(const QDomElement& e, const QString& name, QString& value);
void ReadSetting(const QDomElement& e, const QString& name, bool& value);
void ReadSetting(const QDomElement& e, const QString& name, int& value);
void WriteSetting(QDomElement& e, const QString& name, const QString& value);
void WriteSetting(QDomElement& e, const QString& name, bool value);
void WriteSetting(QDomElement& e, const QString& name, int value);
// A multi-line setting held in a child element's text (lines encoded as in attributes).
void ReadElementSetting(const QDomElement& e, const QString& name, QString& value);
void WriteElementSetting(QDomElement& e, const QString& name, const QString& value);
// A default as the reference shows it.
inline QString SettingDefault(const QString& v) { return v; }
inline QString SettingDefault(bool v) { return v ? QStringLiteral("True") : QStringLiteral("False"); }
inline QString SettingDefault(int v) { return QString::number(v); }
