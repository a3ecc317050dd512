#pragma once
#include "core/agent.h"

// Settings of this task type.
struct TExecSqlSettings {
    QString DataSource;  // the data source's name
    QString Sql;         // held in the task's "sql" child element
    bool HasSql = false; // the element exists

    void Read(const QDomElement& task);
    void Write(QDomElement& task) const;
    static std::vector<TSettingInfo> Describe();
};

// Runs one statement on a data source. A SELECT's rows become the task's records, one field
// per column; any other statement runs for its effect.
const TAgentType& ExecSqlType();

// The results document of the rows of an open query from its current row on, in column
// order (NULL as an empty text); empty when there are no rows. Throws DbError.
class DbQuery;
QString QueryRowsToResults(DbQuery& query, int* rowCount = nullptr);

// Appends text as the content of an XML element: markup escaped, CR kept as a reference,
// characters XML cannot hold dropped.
void AppendXmlContent(QString& out, QStringView text);
