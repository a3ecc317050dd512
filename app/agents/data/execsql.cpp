#include "agents/data/execsql.h"

#include "core/database.h"
#include "core/datasources.h"
#include "core/docnames.h"
#include "core/helpers.h"
#include "core/sqltext.h"

namespace {

const QString DataSourceAttr = QStringLiteral("datasource");
const QString SqlElement = QStringLiteral("sql");

class TExecSql final : public TAgent {
public:
    bool Execute(TAgentRun& run, const QDomElement& record, QString& results) override {
        TExecSqlSettings settings;
        settings.Read(run.TaskNode);
        DbConnection connection;
        QString error;
        if (!OpenDataSource(settings.DataSource, connection, &error)) {
            // An unknown name is the whole story; otherwise say why connecting failed.
            if (error != DataSourceNotFoundText(settings.DataSource))
                run.AddLog(QStringLiteral("Unable to establish a connection with the database."));
            run.AddLog(error);
            return false;
        }
        if (!settings.HasSql || settings.Sql.trimmed().isEmpty()) {
            run.AddLog(QStringLiteral("No SQL statement specified."));
            return false;
        }
        try {
            const SqlDialect dialect = DialectForDriver(connection.Handle().driverName());
            const QString sql = ExpandSqlFields(run.TaskNode, settings.Sql, record, {}, dialect);
            DbQuery query(connection);
            query.SetSql(sql);
            if (IsSelectStatement(sql)) {
                // The whole result at once: the rows all go into the results document
                // anyway, and reading them one by one from the server costs more.
                query.SetBuffered(true);
                query.Open();
                results = QueryRowsToResults(query);
                query.Close();
            } else {
                query.Execute();
            }
            run.AddLog(SqlSuccessLine(sql));
            return true;
        } catch (const DbError& e) {
            run.AddLog(e.Message());
            return false;
        }
    }
};

} // namespace

// Text content of an XML element: markup characters escaped, CR kept as a reference so the
// reader does not fold CR LF, characters XML cannot hold dropped.
void AppendXmlContent(QString& out, QStringView text) {
    // Runs of plain characters go in whole; only the few that need it are rewritten.
    qsizetype plain = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x20 && c != '&' && c != '<' && c != '>' && c != 0xFFFE && c != 0xFFFF) continue;
        if (c == '\t' || c == '\n') continue;
        out += text.mid(plain, i - plain);
        plain = i + 1;
        if (c == '&')
            out += QLatin1String("&amp;");
        else if (c == '<')
            out += QLatin1String("&lt;");
        else if (c == '>')
            out += QLatin1String("&gt;");
        else if (c == '\r')
            out += QLatin1String("&#xd;");
        // other control characters and non-characters are dropped
    }
    out += text.mid(plain);
}

QString QueryRowsToResults(DbQuery& query, int* rowCount) {
    // Written as text: a document object per row costs more than the query itself.
    QString out = QStringLiteral("<data><records>");
    const int columns = query.FieldCount();
    int rows = 0;
    for (; !query.Eof(); query.Next(), ++rows) {
        out += QLatin1String("<rec>");
        for (int c = 0; c < columns; ++c) {
            if (c) out += QLatin1Char(',');
            out += RecordMarker;
            AppendXmlContent(out, query.FieldText(c));
            out += RecordMarker;
        }
        out += QLatin1String("</rec>");
    }
    out += QLatin1String("</records></data>");
    if (rowCount) *rowCount = rows;
    return rows ? out : QString();
}

void TExecSqlSettings::Read(const QDomElement& task) {
    *this = {};
    ReadSetting(task, DataSourceAttr, DataSource);
    HasSql = !FindChild(task, SqlElement).isNull();
    ReadElementSetting(task, SqlElement, Sql);
}

void TExecSqlSettings::Write(QDomElement& task) const {
    WriteSetting(task, DataSourceAttr, DataSource);
    WriteElementSetting(task, SqlElement, Sql);
}

std::vector<TSettingInfo> TExecSqlSettings::Describe() {
    const TExecSqlSettings d;
    return {
        {DataSourceAttr, "The name of the data source to run the statement on", d.DataSource, true},
        {"<" + SqlElement + ">",
         "The statement; fields allowed (a value inside a quoted SQL literal has its quotes doubled). "
         "A SELECT hands its rows to the sub-tasks, one field per column, as listed in <fields> by the dialog",
         d.Sql, true},
    };
}

const TAgentType& ExecSqlType() {
    static const TAgentType type{
        "Execute a SQL Statement",   21, {}, false, 8, true, [] { return std::make_unique<TExecSql>(); },
        TExecSqlSettings::Describe()};
    return type;
}
