/*
 * Keeps named database connection settings as sub-keys under one registry key, one sub-key per
 * source, and opens a connection from them. An ADO source's sub-key is its name prefixed with "@"
 * and holds one encrypted connection string; a direct source's sub-key is its bare name and holds
 * one string value per setting, with the password encrypted. DataSourceStore opens a fresh
 * Registry on each call, and Read, Add, Write and Remove check the name with NameProblem before
 * they form a key. OpenDataSource reads a source, copies it into a connection's settings and
 * connects.
 */
#include "core/datasources.h"

#include "core/database.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/passwords.h"
#include "platform/registry.h"

namespace {

const QString DataSourcesKey = QString(Registry::ProgramKey) + QStringLiteral("\\DataSources");

// The "@" prefix keeps the two kinds apart under one parent key: a direct source "Sales" lives in
// DataSourcesKey\Sales and an ADO source of the same name in DataSourcesKey\@Sales.
QString SubKey(const QString& name, bool ado) {
    return DataSourcesKey + QLatin1Char('\\') + (ado ? QStringLiteral("@") : QString()) + name;
}

// An empty path opens the Registry's default location; the test constructor of the store passes a
// file path here instead.
Registry OpenRegistry(const QString& path) {
    return path.isEmpty() ? Registry(Registry::LocalMachine) : Registry(Registry::LocalMachine, path);
}

// Both LF and CR count, so "a\r\nb", "a\nb" and "a\rb" are all refused alike.
bool HasLineBreak(const QString& text) {
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

// Expects a name NameProblem has already accepted. For a direct source the line-break check runs
// over every text setting before the first write, so a refused source writes nothing; the && chain
// then stops at the first failed write, and values written before it stay in place.
bool WriteValues(Registry& registry, const DataSource& s, QString* error) {
    const QString key = SubKey(s.name, s.ado);
    bool ok = true;
    if (s.ado) {
        ok = registry.WriteString(key, QStringLiteral("ConnectionString"),
                                  EncryptPassword(s.connectionString));
    } else {
        // The password and the connection string are not in this check; both go through
        // EncryptPassword before they are written.
        for (const QString* value : {&s.protocol, &s.host, &s.user, &s.database, &s.catalog}) {
            if (HasLineBreak(*value)) {
                if (error)
                    *error =
                        QStringLiteral("Data source \"%1\": a setting contains a line break.").arg(s.name);
                return false;
            }
        }
        // The order the values are listed in.
        ok = registry.WriteString(key, QStringLiteral("Protocol"), s.protocol) &&
             registry.WriteString(key, QStringLiteral("Host"), s.host) &&
             registry.WriteString(key, QStringLiteral("User"), s.user) &&
             registry.WriteString(key, QStringLiteral("Password"), EncryptPassword(s.password)) &&
             registry.WriteString(key, QStringLiteral("Port"), QString::number(s.port)) &&
             registry.WriteString(key, QStringLiteral("Database"), s.database) &&
             registry.WriteString(key, QStringLiteral("Catalog"), s.catalog);
    }
    // Only a failed registry write takes the registry's error text; the line-break case has
    // already set its own message and returned.
    if (!ok && error) *error = registry.ErrorText();
    return ok;
}

} // namespace

// Built on the first call and kept for the program's life; CanonicalProtocol hands out these exact
// spellings.
const QStringList& DataSourceProtocols() {
    static const QStringList names = {
        "Firebird-1.0",   "Firebird-1.5",   "Interbase-5", "Interbase-6",    "Microsoft SQL Server",
        "MySQL",          "MySQL-3.20",     "MySQL-3.23",  "MySQL-4.0",      "MySQL-4.1",
        "Oracle",         "Oracle-9i",      "PostgreSQL",  "PostgreSQL-6.5", "PostgreSQL-7.2",
        "PostgreSQL-7.3", "PostgreSQL-7.4", "SQLite",      "SQLite-2.8",     "Sybase",
    };
    return names;
}

QString ProtocolNameFor(const QString& displayName) {
    if (displayName == QLatin1String("Microsoft SQL Server")) return QStringLiteral("mssql");
    return displayName.toLower();
}

// The text is trimmed before the case-insensitive comparison, so " mysql-4.1 " yields "MySQL-4.1";
// the empty result tells the caller the text names no listed protocol.
QString CanonicalProtocol(const QString& text) {
    for (const QString& name : DataSourceProtocols())
        if (name.compare(text.trimmed(), Qt::CaseInsensitive) == 0) return name;
    return {};
}

DataSourceStore::DataSourceStore() = default;

DataSourceStore::DataSourceStore(const QString& registryPath) : path_(registryPath) {}

// A sub-key beginning with "@" becomes an ADO entry with the prefix cut off; every other sub-key
// is a direct entry. The order is the order SubKeys returns.
std::vector<DataSourceStore::Entry> DataSourceStore::Entries() const {
    std::vector<Entry> entries;
    for (const QString& key : OpenRegistry(path_).SubKeys(DataSourcesKey)) {
        if (key.startsWith(QLatin1Char('@')))
            entries.push_back({key.mid(1), true});
        else
            entries.push_back({key, false});
    }
    return entries;
}

// Both kinds are looked up, so Add refuses a direct source named like an existing ADO one, and the
// other way round.
bool DataSourceStore::Exists(const QString& name) const {
    const Registry registry = OpenRegistry(path_);
    return registry.KeyExists(SubKey(name, false)) || registry.KeyExists(SubKey(name, true));
}

// An unusable name yields nothing without reading the registry. The direct sub-key is tried first,
// so when both kinds exist under one name the direct source is the one returned.
std::optional<DataSource> DataSourceStore::Read(const QString& name) const {
    if (!NameProblem(name).isEmpty()) return std::nullopt;
    const Registry registry = OpenRegistry(path_);
    DataSource s;
    s.name = name;
    const QString direct = SubKey(name, false);
    if (registry.KeyExists(direct)) {
        s.protocol = registry.ReadString(direct, QStringLiteral("Protocol"));
        s.host = registry.ReadString(direct, QStringLiteral("Host"));
        s.user = registry.ReadString(direct, QStringLiteral("User"));
        s.password = DecryptPassword(registry.ReadString(direct, QStringLiteral("Password")));
        s.port = registry.ReadString(direct, QStringLiteral("Port")).trimmed().toInt();
        s.database = registry.ReadString(direct, QStringLiteral("Database"));
        s.catalog = registry.ReadString(direct, QStringLiteral("Catalog"));
        return s;
    }
    const QString ado = SubKey(name, true);
    if (!registry.KeyExists(ado)) return std::nullopt;
    s.ado = true;
    // The connection string is decrypted with the same routine as a direct source's password.
    s.connectionString = DecryptPassword(registry.ReadString(ado, QStringLiteral("ConnectionString")));
    return s;
}

// An all-blank name is tested first, so "   " gets the prompt for a name rather than the "cannot
// be used" text; " x", "x ", "@x", "a\b", "x[1]" or a name with a line break get the second
// message.
QString DataSourceStore::NameProblem(const QString& name) {
    if (name.trimmed().isEmpty())
        return QStringLiteral("Enter a Data Source Name (Alias) for the new data source.");
    if (name != name.trimmed() || name.startsWith(QLatin1Char('@')) || name.contains(QLatin1Char('\\')) ||
        name.contains(QLatin1Char('[')) || name.contains(QLatin1Char(']')) || HasLineBreak(name))
        return QStringLiteral(
                   "The data source name \"%1\" cannot be used: a name must not begin with \"@\" "
                   "or a blank, end with a blank, or contain \"\\\", \"[\", \"]\" or a line break.")
            .arg(name);
    return {};
}

// The name is checked before Exists, so an unusable name is never looked up; Exists covers both
// kinds, so the new source's ado flag does not matter for the clash.
bool DataSourceStore::Add(const DataSource& source, QString* error) {
    const QString problem = NameProblem(source.name);
    if (!problem.isEmpty()) {
        if (error) *error = problem;
        return false;
    }
    if (Exists(source.name)) {
        if (error)
            *error = FillMarkers(
                QStringLiteral(
                    "Another data source with the name \"%s\" already exists. Please use another name."),
                {source.name});
        return false;
    }
    Registry registry = OpenRegistry(path_);
    return WriteValues(registry, source, error);
}

// Unlike Add there is no Exists check: the values go into the sub-key for source.name and
// source.ado whether or not that sub-key held a source before.
bool DataSourceStore::Write(const DataSource& source, QString* error) {
    const QString problem = NameProblem(source.name);
    if (!problem.isEmpty()) {
        if (error) *error = problem;
        return false;
    }
    Registry registry = OpenRegistry(path_);
    return WriteValues(registry, source, error);
}

// An unusable name and a missing sub-key both report "not found". Only the sub-key of the given
// kind is deleted, so an ADO and a direct source sharing a name are removed one at a time.
bool DataSourceStore::Remove(const QString& name, bool ado, QString* error) {
    Registry registry = OpenRegistry(path_);
    const QString key = SubKey(name, ado);
    if (!NameProblem(name).isEmpty() || !registry.KeyExists(key)) {
        if (error) *error = DataSourceNotFoundText(name);
        return false;
    }
    if (!registry.DeleteKey(key)) {
        if (error) *error = registry.ErrorText();
        return false;
    }
    return true;
}

// Uses the default store; a name held by both an ADO and a direct source appears twice.
QStringList ListDataSources() {
    QStringList names;
    for (const DataSourceStore::Entry& e : DataSourceStore().Entries())
        names << e.name;
    return names;
}

QString DataSourceNotFoundText(const QString& name) {
    return FillMarkers(QStringLiteral("Data Source \"%s\" not found."), {name});
}

// Starts from the connection's current settings, so whatever the source does not set carries over,
// including the read-only flag. A DbError from Connect turns into false with its message; any
// other exception leaves this function.
bool OpenDataSource(const QString& name, DbConnection& connection, QString* error, bool showNotFound) {
    const std::optional<DataSource> source = DataSourceStore().Read(name);
    if (!source) {
        // ShowError fills the "%s" marker with the name; *error gets the same wording from
        // DataSourceNotFoundText.
        if (showNotFound) ShowError(QStringLiteral("Data Source \"%s\" not found."), {name});
        if (error) *error = DataSourceNotFoundText(name);
        return false;
    }
    DbSettings settings = connection.Settings();
    if (source->ado) {
        // Only the protocol and the database change; the rest stays as the connection had it.
        settings.protocol = QStringLiteral("ado");
        settings.database = source->connectionString;
    } else {
        // The stored display name becomes the protocol name used to connect, e.g. "MySQL-4.1"
        // gives "mysql-4.1" and "Microsoft SQL Server" gives "mssql".
        settings.protocol = ProtocolNameFor(source->protocol);
        settings.database = source->database;
        settings.host = source->host;
        settings.port = source->port;
        settings.user = source->user;
        settings.password = source->password;
        settings.catalog = source->catalog;
    }
    connection.SetSettings(settings);
    try {
        connection.Connect();
    } catch (const DbError& e) {
        if (error) *error = e.Message();
        return false;
    }
    return true;
}
