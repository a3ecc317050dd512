#include "agents/data/execsql.h"

#include "core/database.h"
#include "core/datasources.h"
#include "core/docnames.h"
#include "core/helpers.h"
#include "core/sqltext.h"

namespace {

const QString DataSourceAttr = QStringLiteral("datasource");
const QString SqlElement = QStringLiteral("sql");

// Text content of an XML element: markup characters escaped, CR kept as a reference so the
// reader does not fold CR LF, characters XML cannot hold dropped.
void AppendXmlText(QString& out, const QString& text) {
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '\r':
            out += QLatin1String("&#xd;");
            break;
        default:
            if (c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n')) break;
            if (c.unicode() == 0xFFFE || c.unicode() == 0xFFFF) break;
            out += c;
        }
    }
}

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

void AppendXmlContent(QString& out, const QString& text) { AppendXmlText(out, text); }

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
            AppendXmlText(out, query.FieldText(c));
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
         "The statement; fields allowed (a value inside a quoted SQL literal has its quotes doubled). A "
         "SELECT "
         "hands its rows to the sub-tasks, one field per column, as listed in <fields> by the dialog",
         d.Sql, true},
    };
}

const TAgentType& ExecSqlType() {
    static const TAgentType type{
        "Execute a SQL Statement",   21, {}, false, 8, true, [] { return std::make_unique<TExecSql>(); },
        TExecSqlSettings::Describe()};
    return type;
}
