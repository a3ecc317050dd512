#pragma once
#include "core/agent.h"

#include <functional>

class DbConnection;

// A column a task names, with its type code (core/database.h).
struct TSqlFieldRef {
    QString Name;
    int Type = 0;
    bool operator==(const TSqlFieldRef&) const = default;
};

// The names of the columns, in order.
QStringList NamesOf(const std::vector<TSqlFieldRef>& fields);

// Settings of this task type.
struct TMonitorSqlSettings {
    QString DataSource;                      // the data source's name
    QString Sql;                             // held in the task's "sql" child element
    bool HasSql = false;                     // the element exists
    std::vector<TSqlFieldRef> PrimaryFields; // "prifields": the columns that identify a row
    std::vector<TSqlFieldRef> MonitorFields; // "fields": the values the records carry
    bool HasPrimaryFields = false;
    bool HasMonitorFields = false;
    bool Redeliver = false; // keep the changes of a run whose child tasks failed

    void Read(const QDomElement& task);
    void Write(QDomElement& task) const;
    static std::vector<TSettingInfo> Describe();
};

// Compares the rows a query returns with those of the task's last run and hands on every
// row as a record marked new, changed, deleted or unchanged.
const TAgentType& MonitorSqlType();

// What taking a snapshot found.
struct TSqlSnapshotInfo {
    int Rows = 0;
    bool UniqueKeys = true;            // no two rows share the values of the key columns
    std::vector<TSqlFieldRef> Columns; // the result's columns, in order
};

// Runs sql (fields already substituted) on an open connection and writes all its rows as the
// snapshot file a task compares with at its next run. progress(row, rows) follows the rows.
// Throws DbError when the query fails, TAgentError naming the file when it cannot be written
// or a key column is not in the result.
TSqlSnapshotInfo TakeSqlSnapshot(DbConnection& connection, const QString& sql, const QStringList& keyColumns,
                                 const QString& file, const std::function<void(int, int)>& progress = {});

// The snapshot file of a task (SnapshotPath of its guid).
QString SqlSnapshotPath(const QDomElement& task);
