/*
 * Configures an Exec SQL task by choosing a data source and editing the statement, which
 * TExecSqlSettings stores in the task element. Test and OK both start with CheckInput. Test
 * connects and either shows a SELECT's rows or, after confirmation, executes the statement. OK
 * writes the settings, then rebuilds the task's fields element from a SELECT's result columns by
 * actually opening the query, so closing with a SELECT needs a reachable data source. Before any
 * run, fields in the statement are expanded from the task, with "0" for a field that has no value.
 */
#include "agents/data/execsql_dialog.h"

#include "agents/data/execsql.h"
#include "core/database.h"
#include "core/datasources.h"
#include "core/docnames.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/sqltext.h"
#include "ui/dialogs/datasources.h"
#include "ui/dialogs/insertfield.h"
#include "ui/dialogs/querybuilder.h"
#include "ui/dialogs/scripteditor.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <optional>

namespace {

const QString SelectSource = QStringLiteral("Select the data source to use with the SQL statement.");
const QString TypeStatement =
    QStringLiteral("Type a SQL statement to execute against the data source you selected.");
const QString NoConnection = QStringLiteral("Unable to establish a connection with the database.");

// Opens the data source on connection; shows why not and returns false on failure.
bool Open(const QString& name, DbConnection& connection) {
    QString error;
    if (OpenDataSource(name, connection, &error)) return true;
    // An unknown name shows no message here; any other failure shows the generic line followed by
    // the reason.
    if (error != DataSourceNotFoundText(name)) ShowError(NoConnection + "\n\n" + error);
    return false;
}

// The statement as the dialog runs it: fields from the task, "0" for a field without a value.
QString Expanded(const QDomElement& task, const QString& sql, DbConnection& connection) {
    // No record is passed, so fields resolve from the task alone. The dialect comes from the
    // driver name so that values quoted into literals match the server.
    return ExpandSqlFields(task, sql, {}, QStringLiteral("0"),
                           DialectForDriver(connection.Handle().driverName()));
}

} // namespace

TfrmExecSQLConfigure::TfrmExecSQLConfigure(QWidget* parent, QDomElement task)
    : TfrmBaseForm(parent), task_(task) {
    setObjectName("frmExecSQLConfigure");
    setWindowTitle(ExecSqlType().Caption);
    SetHelpTopic(ExecSqlType().HelpTopic);

    cbDataSources = new QComboBox;
    cbDataSources->setObjectName("cbDataSources");
    cbDataSources->setMinimumWidth(240);
    auto* sources = new QPushButton("Data Sources...");
    sources->setObjectName("cmdDataSources");
    connect(sources, &QPushButton::clicked, this, &TfrmExecSQLConfigure::ManageSources);
    memQuery = new TCodeEditor;
    memQuery->setObjectName("memQuery");
    // Courier New is preferred; when that family is missing, the system's fixed-width font is
    // used.
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::Monospace);
    if (!QFontDatabase::hasFamily(font.family())) font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    memQuery->setFont(font);
    memQuery->setMinimumSize(520, 220);
    AttachSqlHighlighter(memQuery);
    auto* builder = new QPushButton("Query Builder");
    builder->setObjectName("cmdQueryBuilder");
    connect(builder, &QPushButton::clicked, this, &TfrmExecSQLConfigure::OpenQueryBuilder);

    auto* group = new QGroupBox("Settings");
    auto* grid = new QGridLayout(group);
    grid->addWidget(new QLabel("Data Source:"), 0, 0);
    grid->addWidget(cbDataSources, 0, 1);
    grid->addWidget(sources, 0, 2);
    grid->addWidget(new QLabel("SQL Statement:"), 1, 0, Qt::AlignTop);
    grid->addWidget(memQuery, 1, 1, 1, 2);
    grid->addWidget(builder, 2, 2);
    grid->setColumnStretch(1, 1);

    auto* bottom = new QHBoxLayout;
    connect(AddButton(bottom, "cmdTest", "Test"), &QPushButton::clicked, this, &TfrmExecSQLConfigure::Test);
    connect(AddButton(bottom, "cmdInsertField", "&Insert Field"), &QPushButton::clicked, this,
            [this] { InsertField(this, task_, LastFocused(), false); });
    bottom->addLayout(StandardButtons(), 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group, 1);
    layout->addLayout(bottom);

    TExecSqlSettings settings;
    settings.Read(task_);
    FillSources(settings.DataSource);
    // Each stored line ends with a line break; the last one does not open another line.
    QString sql = settings.Sql;
    // Example: a stored "SELECT 1\r\n" shows as "SELECT 1", and SqlText adds the CR LF back when
    // saving.
    if (sql.endsWith(QLatin1String("\r\n")))
        sql.chop(2);
    else if (sql.endsWith(QLatin1Char('\n')))
        sql.chop(1);
    memQuery->setPlainText(sql);
}

void TfrmExecSQLConfigure::FillSources(const QString& selected) {
    cbDataSources->clear();
    cbDataSources->addItems(ListDataSources());
    // An empty stored name, or one no longer listed (findText gives -1), leaves nothing selected,
    // which CheckInput then refuses.
    cbDataSources->setCurrentIndex(
        selected.isEmpty() ? -1 : cbDataSources->findText(selected, Qt::MatchFixedString));
}

void TfrmExecSQLConfigure::ManageSources() {
    // The selection is taken before the list is rebuilt, because clear() loses it.
    const QString selected = cbDataSources->currentText();
    if (ManageDataSources(this)) FillSources(selected);
}

QString TfrmExecSQLConfigure::SqlText() const {
    QString text;
    // Splitting on LF gives every line a CR LF, the last one included. For example, editor text
    // "a\nb" becomes "a\r\nb\r\n".
    for (const QString& line : memQuery->toPlainText().split(QLatin1Char('\n')))
        text += line + QStringLiteral("\r\n");
    return text;
}

bool TfrmExecSQLConfigure::CheckInput() {
    // The data source is checked first, then the statement; only the first missing item is
    // reported and focused.
    if (cbDataSources->currentIndex() < 0) {
        ShowInfo(SelectSource);
        cbDataSources->setFocus();
        return false;
    }
    if (memQuery->toPlainText().isEmpty()) {
        ShowInfo(TypeStatement);
        memQuery->setFocus();
        return false;
    }
    return true;
}

void TfrmExecSQLConfigure::OpenQueryBuilder() {
    if (cbDataSources->currentIndex() < 0) {
        ShowInfo(SelectSource);
        cbDataSources->setFocus();
        return;
    }
    const QString sql = BuildQuery(this, cbDataSources->currentText());
    // An empty result means the builder was cancelled, so the editor keeps its text.
    if (!sql.isEmpty()) memQuery->setPlainText(sql);
}

void TfrmExecSQLConfigure::Test() {
    if (!CheckInput()) return;
    const QString source = cbDataSources->currentText();
    const QString text = SqlText();
    const bool select = IsSelectStatement(text);
    // Only a non-SELECT statement asks for confirmation, since it may change data.
    if (!select && !AskYesNo("Are you sure you want to test this SQL statement?\r"
                             "The query will be executed against your database."))
        return;
    // A test only reads; a statement the user has agreed to run needs a writable session.
    DbSettings settings;
    // A SELECT gets a read-only session.
    settings.readOnly = select;
    DbConnection connection(settings);
    // The wait cursor is optional so it can be dropped before the results window or a message
    // appears. On an early return it ends with the scope.
    std::optional<TWaitCursor> wait(std::in_place);
    if (!Open(source, connection)) return;
    try {
        DbQuery query(connection);
        query.SetSql(Expanded(task_, text, connection));
        if (select) {
            query.Open();
            wait.reset();
            // The results window reads from the still-open query, so the query is closed only
            // after the window is dismissed.
            TfrmSQLResults results(this, query);
            results.exec();
            query.Close();
        } else {
            query.Execute();
            wait.reset();
            ShowInfo("SQL statement executed successfully!");
        }
    } catch (const DbError& e) {
        wait.reset();
        ShowError(e.Message());
    }
}

void TfrmExecSQLConfigure::OkClicked() {
    if (!CheckInput()) return;
    TWaitCursor wait;
    TExecSqlSettings settings;
    settings.DataSource = cbDataSources->currentText();
    settings.Sql = SqlText();
    settings.Write(task_);

    // The fields element is emptied on every OK. For a statement other than SELECT it is removed
    // from the task altogether.
    QDomElement fields = FindChild(task_, DocNames::Fields);
    if (fields.isNull())
        fields = task_.appendChild(task_.ownerDocument().createElement(DocNames::Fields)).toElement();
    while (fields.hasChildNodes())
        fields.removeChild(fields.firstChild());
    const bool select = IsSelectStatement(settings.Sql);
    if (!select) task_.removeChild(fields);

    DbConnection connection;
    // A failed connection leaves the dialog open; the task element has already been written by
    // then.
    if (!Open(settings.DataSource, connection)) return;
    if (select) {
        try {
            DbQuery query(connection);
            query.SetSql(Expanded(task_, settings.Sql, connection));
            query.Open();
            // One field element per result column, in column order, with the column type stored as
            // a number.
            const QStringList names = query.FieldNames();
            for (int i = 0; i < names.size(); ++i) {
                QDomElement field = task_.ownerDocument().createElement(DocNames::Field);
                field.setAttribute(DocNames::Name, names.at(i));
                field.setAttribute(DocNames::Type, QString::number(query.ColumnType(i)));
                fields.appendChild(field);
            }
            query.Close();
        } catch (const DbError& e) {
            ShowError(e.Message());
            return;
        }
    }
    // The dialog is accepted only when the columns could be read, or when the statement is not a
    // SELECT.
    accept();
}

bool ConfigureExecSql(QWidget* parent, QDomElement task) {
    TfrmExecSQLConfigure dialog(parent, task);
    // True only when the dialog closed through OK.
    return dialog.exec() == QDialog::Accepted;
}
