/*
 * Lists unixODBC drivers and data source names by reading the section names of its INI files,
 * using ODBCSYSINI, ODBCINSTINI and ODBCINI in place of the default paths when they are set.
 */
#include "core/odbcinfo.h"

#include "platform/profile.h"

#include <QDir>

namespace {

QString SystemFolder() {
    const QString dir = qEnvironmentVariable("ODBCSYSINI");
    return dir.isEmpty() ? QStringLiteral("/etc") : dir;
}

// The sections of an INI file other than unixODBC's own settings sections.
QStringList Sections(const QString& path, QStringList& into) {
    // The settings sections are matched without regard to case, and a name already in into is not
    // added again, so a DSN defined both system-wide and per user appears once, at its system
    // position.
    for (const QString& s : ProfileFile(path).ReadSections()) {
        if (s.compare(QLatin1String("ODBC"), Qt::CaseInsensitive) == 0 ||
            s.compare(QLatin1String("ODBC Data Sources"), Qt::CaseInsensitive) == 0 ||
            s.compare(QLatin1String("ODBC Drivers"), Qt::CaseInsensitive) == 0 || into.contains(s))
            continue;
        into << s;
    }
    return into;
}

} // namespace

QStringList OdbcDriverNames() {
    QString path = qEnvironmentVariable("ODBCINSTINI");
    if (path.isEmpty()) path = SystemFolder() + QStringLiteral("/odbcinst.ini");
    QStringList names;
    return Sections(path, names);
}

QStringList OdbcDataSourceNames() {
    QStringList names;
    Sections(SystemFolder() + QStringLiteral("/odbc.ini"), names);
    QString user = qEnvironmentVariable("ODBCINI");
    if (user.isEmpty()) user = QDir::homePath() + QStringLiteral("/.odbc.ini");
    return Sections(user, names);
}
