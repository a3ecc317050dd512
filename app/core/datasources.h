#pragma once
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class DbConnection;

// Data sources: named connection settings kept machine-wide in the registry under
// "Software\Tarnwell\Corvane\DataSources", one sub-key each. An ADO source is the sub-key
// "@" + name with an encrypted ODBC connection string; a direct source is the sub-key of
// its name with protocol, host, user, encrypted password, port, database and catalog.
struct DataSource {
    QString name;
    bool ado = false;
    // ADO
    QString connectionString;
    // Direct: the protocol's display name ("PostgreSQL-7.4", "Microsoft SQL Server", ...).
    QString protocol;
    QString host;
    QString user;
    QString password;
    int port = 0;
    QString database;
    QString catalog;
};

// The twenty protocol display names offered for direct sources, in list order.
const QStringList& DataSourceProtocols();
// The protocol name a display name connects with: "Microsoft SQL Server" gives "mssql",
// any other name its lower-cased self ("PostgreSQL-7.4" gives "postgresql-7.4").
QString ProtocolNameFor(const QString& displayName);
// The display name that equals text without regard to case; empty when none does.
QString CanonicalProtocol(const QString& text);

// The store. Nothing is cached: every call reads the registry file as it is now.
class DataSourceStore {
public:
    struct Entry {
        QString name; // without the "@" of an ADO source
        bool ado = false;
    };

    // registry.ini in the program home.
    DataSourceStore();
    // Another registry file (tests).
    explicit DataSourceStore(const QString& registryPath);

    // Every source in file order.
    std::vector<Entry> Entries() const;
    // True when the name is taken by a source of either kind (letter case ignored).
    bool Exists(const QString& name) const;
    // The direct source of that name, else the ADO one; nothing when neither exists.
    // Secrets come back decrypted.
    std::optional<DataSource> Read(const QString& name) const;

    // Adds a new source. False with *error set when the name is not usable, already taken
    // ("Another data source with the name ... already exists."), or the file cannot be written.
    bool Add(const DataSource& source, QString* error = nullptr);
    // Writes the settings of a source again (Edit); the name and kind stay.
    bool Write(const DataSource& source, QString* error = nullptr);
    // Deletes the source of that kind; false with *error when it does not exist or the
    // file cannot be written.
    bool Remove(const QString& name, bool ado, QString* error = nullptr);

    // Why a name cannot be a source name, or empty when it can: names are sub-key names
    // of one line in the registry file.
    static QString NameProblem(const QString& name);

private:
    QString path_;
};

// The names of every data source, "@" stripped, in file order: fills drop-down lists.
QStringList ListDataSources();

// The message for a name that is not in the store.
QString DataSourceNotFoundText(const QString& name);

// Opens the data source of that name on connection, keeping the connection's read-only
// flag. False with *error set when the name is unknown ("Data Source "x" not found.", also
// shown in an error box when showNotFound) or connecting fails (the driver's text, naming
// the host and database). The connection stays open on success; the caller closes it.
bool OpenDataSource(const QString& name, DbConnection& connection, QString* error = nullptr,
                    bool showNotFound = true);
