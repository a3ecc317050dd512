/*
 * Builds the configuration dialog of the SQL monitoring task, where the user picks a data source,
 * writes or builds a query and checks the key and monitored columns. The constructor loads the
 * task's stored settings into the widgets. LoadFields then runs the query read-only whenever the
 * source changes, the editor loses focus, the builder returns or sources are managed. Each run
 * refills both check lists and caches each column's type code in types_, while loaded_ stops the
 * same source and text from being queried twice. OkClicked checks the choices, takes the first
 * snapshot with a progress bar, writes the settings back to the task element and closes the dialog
 * only when the key columns are unique.
 */
#include "agents/data/monitorsql_dialog.h"

#include "agents/data/monitorsql.h"
#include "core/database.h"
#include "core/datasources.h"
#include "core/docnames.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/sqltext.h"
#include "ui/dialogs/datasources.h"
#include "ui/dialogs/querybuilder.h"
#include "ui/dialogs/scripteditor.h"

#include <QCheckBox>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

namespace {

const QString SelectSource = QStringLiteral("Select the data source to use with the SQL statement.");
const QString SqlError = QStringLiteral("SQL Syntax Error. Please check your SQL statement.");
const QString NoConnection = QStringLiteral("Unable to open database connection.");

// The two actions are parented to the list, so they are deleted with it, and through the context
// menu they set the check state of every item at once.
QListWidget* CheckList(const char* objectName) {
    auto* list = new QListWidget;
    list->setObjectName(objectName);
    list->setContextMenuPolicy(Qt::ActionsContextMenu);
    const auto checkAll = [list](Qt::CheckState state) {
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setCheckState(state);
    };
    auto* all = new QAction(QStringLiteral("&Select All"), list);
    QObject::connect(all, &QAction::triggered, list, [checkAll] { checkAll(Qt::Checked); });
    auto* none = new QAction(QStringLiteral("&Unselect All"), list);
    QObject::connect(none, &QAction::triggered, list, [checkAll] { checkAll(Qt::Unchecked); });
    list->addAction(all);
    list->addAction(none);
    return list;
}

// Returns names in list order; LoadFields passes them back to Fill so the user's choices survive a
// refill.
QStringList Checked(const QListWidget* list) {
    QStringList names;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked) names << list->item(i)->text();
    return names;
}

// Fills a check list with names, checking those in checked (letter case ignored).
void Fill(QListWidget* list, const QStringList& names, const QStringList& checked) {
    // Lower-cased names, so a stored "CustID" still checks a column that is now listed as
    // "custid"; checked names that are not in names simply do not appear.
    QSet<QString> marked;
    for (const QString& name : checked)
        marked.insert(name.toLower());
    list->clear();
    for (const QString& name : names) {
        auto* item = new QListWidgetItem(name, list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(marked.contains(name.toLower()) ? Qt::Checked : Qt::Unchecked);
    }
}

// The statement as the dialog runs it: no record, a field without a value is empty.
QString Expanded(const QDomElement& task, const QString& sql, DbConnection& connection) {
    // The dialect comes from the open connection's driver name, so expansion can only happen after
    // OpenDataSource has succeeded.
    return ExpandSqlFields(task, sql, {}, {}, DialectForDriver(connection.Handle().driverName()));
}

} // namespace

TfrmMonitorSQLConfigure::TfrmMonitorSQLConfigure(QWidget* parent, QDomElement task)
    : TfrmBaseForm(parent), task_(task) {
    setObjectName("frmMonitorSQLConfigure");
    setWindowTitle(MonitorSqlType().Caption);
    SetHelpTopic(MonitorSqlType().HelpTopic);

    cbDataSources = new QComboBox;
    cbDataSources->setObjectName("cbDataSources");
    cbDataSources->setMinimumWidth(240);
    auto* sources = new QPushButton("Data Sources...");
    sources->setObjectName("cmdDataSources");
    connect(sources, &QPushButton::clicked, this, &TfrmMonitorSQLConfigure::ManageSources);
    auto* step1 = new QGroupBox("Step 1 - Select a Data Source");
    auto* row1 = new QHBoxLayout(step1);
    row1->addWidget(cbDataSources, 1);
    row1->addWidget(sources);

    memQuery = new TCodeEditor;
    memQuery->setObjectName("memQuery");
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::Monospace);
    // Falls back to the system's fixed-width font when Courier New is not installed.
    if (!QFontDatabase::hasFamily(font.family())) font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    memQuery->setFont(font);
    memQuery->setMinimumSize(520, 160);
    AttachSqlHighlighter(memQuery);
    // The filter lets eventFilter list the columns again once the editor loses the focus.
    memQuery->installEventFilter(this);
    auto* builder = new QPushButton("Query Builder");
    builder->setObjectName("cmdQueryBuilder");
    connect(builder, &QPushButton::clicked, this, &TfrmMonitorSQLConfigure::OpenQueryBuilder);
    auto* step2 = new QGroupBox("Step 2 - Enter a SQL Query");
    auto* layout2 = new QVBoxLayout(step2);
    layout2->addWidget(memQuery, 1);
    layout2->addWidget(builder, 0, Qt::AlignRight);

    clbPrimaryFields = CheckList("clbPrimaryFields");
    clbMonitorFields = CheckList("clbMonitorFields");
    auto* step3 = new QGroupBox("Step 3 - Select Fields");
    auto* grid = new QGridLayout(step3);
    grid->addWidget(new QLabel("Primary Fields"), 0, 0);
    grid->addWidget(new QLabel("Monitor Fields"), 0, 1);
    grid->addWidget(clbPrimaryFields, 1, 0);
    grid->addWidget(clbMonitorFields, 1, 1);
    chkRedeliver = new QCheckBox("Report the changes again when a child task fails");
    chkRedeliver->setObjectName("chkRedeliver");
    grid->addWidget(chkRedeliver, 2, 0, 1, 2);

    pnlBusy = new QWidget;
    pnlBusy->setObjectName("pnlBusy");
    pbProgress = new QProgressBar;
    pbProgress->setObjectName("pbProgress");
    // The bar shows a percent, as computed by the progress callback in OkClicked.
    pbProgress->setRange(0, 100);
    auto* busy = new QHBoxLayout(pnlBusy);
    busy->addWidget(new QLabel("Creating Snapshot..."));
    busy->addWidget(pbProgress, 1);
    pnlBusy->hide();

    QBoxLayout* buttons = StandardButtons();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(step1);
    layout->addWidget(step2, 1);
    layout->addWidget(step3, 1);
    layout->addWidget(pnlBusy);
    layout->addLayout(buttons);
    // controls_ gathers the three step groups and each widget of the button row, so SetBusy can
    // disable all input during the snapshot; spacers and nested layouts have no widget and are
    // skipped.
    controls_ = {step1, step2, step3};
    for (int i = 0; i < buttons->count(); ++i)
        if (QWidget* w = buttons->itemAt(i)->widget()) controls_ << w;

    TMonitorSqlSettings settings;
    settings.Read(task_);
    FillSources(settings.DataSource);
    chkRedeliver->setChecked(settings.Redeliver);
    // Each stored line ends with a line break; the last one does not open another line.
    QString sql = settings.Sql;
    // For example "SELECT 1\r\n" becomes "SELECT 1"; without the chop the editor would end in an
    // empty line, and SqlText would turn it into "SELECT 1\r\n\r\n", adding one more line break at
    // each save.
    if (sql.endsWith(QLatin1String("\r\n")))
        sql.chop(2);
    else if (sql.endsWith(QLatin1Char('\n')))
        sql.chop(1);
    memQuery->setPlainText(sql);
    // The stored choices show even when the query cannot be listed now.
    Fill(clbPrimaryFields, NamesOf(settings.PrimaryFields), NamesOf(settings.PrimaryFields));
    Fill(clbMonitorFields, NamesOf(settings.MonitorFields), NamesOf(settings.MonitorFields));
    // Seeds types_ with the stored type codes, keyed by lower-cased name, so stored columns keep a
    // type even before any listing succeeds.
    for (const auto* list : {&settings.PrimaryFields, &settings.MonitorFields})
        for (const TSqlFieldRef& f : *list)
            types_.insert(f.Name.toLower(), f.Type);
    // Connected only after the widgets are filled, and the explicit call below does the first
    // listing.
    connect(cbDataSources, &QComboBox::currentIndexChanged, this, [this] { LoadFields(); });
    LoadFields();
}

void TfrmMonitorSQLConfigure::FillSources(const QString& selected) {
    // Blocks currentIndexChanged so that refilling runs no query; callers run LoadFields
    // themselves.
    const QSignalBlocker quiet(cbDataSources);
    cbDataSources->clear();
    cbDataSources->addItems(ListDataSources());
    // An empty name selects nothing; findText with MatchFixedString ignores letter case, and it
    // also gives -1 when the stored source is no longer listed, which LoadFields and OkClicked
    // treat as having no source.
    cbDataSources->setCurrentIndex(
        selected.isEmpty() ? -1 : cbDataSources->findText(selected, Qt::MatchFixedString));
}

bool TfrmMonitorSQLConfigure::eventFilter(QObject* watched, QEvent* event) {
    // Passes the event on to the base filter, so the editor still handles its focus-out.
    if (watched == memQuery && event->type() == QEvent::FocusOut) LoadFields();
    return TfrmBaseForm::eventFilter(watched, event);
}

QString TfrmMonitorSQLConfigure::SqlText() const {
    QString text;
    // Splits on LF and ends every piece with CR LF, so "a\nb" becomes "a\r\nb\r\n" and an empty
    // editor gives one "\r\n".
    for (const QString& line : memQuery->toPlainText().split(QLatin1Char('\n')))
        text += line + QStringLiteral("\r\n");
    return text;
}

void TfrmMonitorSQLConfigure::LoadFields() {
    const QString source = cbDataSources->currentText();
    const QString sql = SqlText();
    // With no selected source or a blank editor nothing runs, and loaded_ keeps its value.
    if (cbDataSources->currentIndex() < 0 || memQuery->toPlainText().trimmed().isEmpty()) return;
    // Joins source and normalized text, so a change to either one lists the columns again, while
    // refocusing on unchanged text does not.
    const QString key = source + QLatin1Char('\n') + sql;
    if (key == loaded_) return;
    loaded_ = key; // a failing text is reported once, not at every focus change
    TWaitCursor wait;
    DbSettings readOnly;
    readOnly.readOnly = true;
    DbConnection connection(readOnly);
    QString error;
    if (!OpenDataSource(source, connection, &error)) {
        // A source that is not found is passed over silently; any other failure to open is shown.
        if (error != DataSourceNotFoundText(source)) ShowError(NoConnection + "\n\n" + error);
        return;
    }
    try {
        DbQuery query(connection);
        query.SetSql(Expanded(task_, sql, connection));
        query.Open();
        const QStringList names = query.FieldNames();
        for (int i = 0; i < names.size(); ++i)
            types_.insert(names.at(i).toLower(), query.ColumnType(i));
        query.Close();
        // Keeps checks by name; a checked column the new query no longer returns drops out of both
        // lists.
        Fill(clbPrimaryFields, names, Checked(clbPrimaryFields));
        Fill(clbMonitorFields, names, Checked(clbMonitorFields));
    } catch (const DbError& e) {
        ShowError(SqlError + "\n\n" + e.Message());
    }
}

void TfrmMonitorSQLConfigure::ManageSources() {
    const QString selected = cbDataSources->currentText();
    // When ManageDataSources returns false, the combo box and the last listing are left as they
    // were.
    if (!ManageDataSources(this)) return;
    FillSources(selected);
    loaded_.clear(); // the source's settings may have changed
    LoadFields();
}

void TfrmMonitorSQLConfigure::OpenQueryBuilder() {
    if (cbDataSources->currentIndex() < 0) {
        ShowInfo(SelectSource);
        cbDataSources->setFocus();
        return;
    }
    const QString sql = BuildQuery(this, cbDataSources->currentText());
    // An empty result leaves the editor as it was.
    if (sql.isEmpty()) return;
    memQuery->setPlainText(sql);
    LoadFields();
}

void TfrmMonitorSQLConfigure::SetBusy(bool busy) {
    for (QWidget* w : controls_)
        w->setEnabled(!busy);
    // Resets the bar both on entering and on leaving the busy state.
    pbProgress->setValue(0);
    pnlBusy->setVisible(busy);
}

void TfrmMonitorSQLConfigure::OkClicked() {
    if (cbDataSources->currentIndex() < 0) {
        ShowInfo("You must select a data source to monitor.");
        cbDataSources->setFocus();
        return;
    }
    if (memQuery->toPlainText().trimmed().isEmpty()) {
        ShowInfo("Enter an SQL statement that will return the dataset to monitor.");
        memQuery->setFocus();
        return;
    }
    LoadFields(); // the query may have changed without the editor losing the focus
    const QStringList keys = Checked(clbPrimaryFields);
    const QStringList monitored = Checked(clbMonitorFields);
    // An empty key or monitor choice only moves the focus, with no message.
    if (keys.isEmpty()) {
        clbPrimaryFields->setFocus();
        return;
    }
    if (monitored.isEmpty()) {
        clbMonitorFields->setFocus();
        return;
    }
    // Set before the snapshot because SqlSnapshotPath derives the file from the guid; the
    // attribute stays on the task even if a later step fails.
    if (GetAttr(task_, DocNames::Guid).isEmpty()) task_.setAttribute(DocNames::Guid, NewGuid());

    SetBusy(true);
    // Its destructor re-enables the controls on every return below, including the early returns
    // after errors.
    struct Restore {
        TfrmMonitorSQLConfigure* dialog;
        ~Restore() { dialog->SetBusy(false); }
    } restore{this};
    TWaitCursor wait;
    const QString source = cbDataSources->currentText();
    DbSettings readOnly;
    readOnly.readOnly = true;
    DbConnection connection(readOnly);
    QString error;
    if (!OpenDataSource(source, connection, &error)) {
        if (error != DataSourceNotFoundText(source)) ShowError(NoConnection + "\n\n" + error);
        return;
    }
    TSqlSnapshotInfo info;
    // Holds the last percent drawn, so the bar and event processing run at most once per percent:
    // with 2000 rows, rows 20 to 39 all give 20*100/2000 = 1 and redraw once; the qint64 keeps
    // row*100 from overflowing, and zero rows shows 100.
    int shown = -1;
    try {
        info = TakeSqlSnapshot(connection, Expanded(task_, SqlText(), connection), keys,
                               SqlSnapshotPath(task_), [&](int row, int rows) {
                                   const int percent = rows > 0 ? int(qint64(row) * 100 / rows) : 100;
                                   if (percent == shown) return;
                                   shown = percent;
                                   pbProgress->setValue(percent);
                                   // Repaints the bar while keeping clicks and keys from reaching
                                   // the dialog during the snapshot.
                                   QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                               });
    } catch (const DbError& e) {
        ShowError(SqlError + "\n\n" + e.Message());
        return;
    } catch (const TAgentError& e) {
        // The reason is added on its own line only when it is not empty.
        ShowError(e.reason.isEmpty() ? e.message : e.message + "\n" + e.reason);
        return;
    }
    // Refreshes types_ from the result just read; a chosen name that is missing from types_ is
    // written with type 0.
    for (const TSqlFieldRef& column : info.Columns)
        types_.insert(column.Name.toLower(), column.Type);
    TMonitorSqlSettings settings;
    settings.DataSource = source;
    settings.Sql = SqlText();
    settings.Redeliver = chkRedeliver->isChecked();
    for (const QString& name : keys)
        settings.PrimaryFields.push_back({name, types_.value(name.toLower())});
    for (const QString& name : monitored)
        settings.MonitorFields.push_back({name, types_.value(name.toLower())});
    // Written before the uniqueness test, so the task keeps the new settings and snapshot even
    // when the dialog stays open for another choice.
    settings.Write(task_);
    if (!info.UniqueKeys) {
        ShowInfo("The primary fields you selected did not return a unique record set. In\r"
                 "order for the data monitor to work, every record must have a unique \r"
                 "identifier. Select one or more primary fields that will return a unique\r"
                 "record set.");
        return;
    }
    accept();
}

bool ConfigureMonitorSql(QWidget* parent, QDomElement task) {
    TfrmMonitorSQLConfigure dialog(parent, task);
    // True only when OkClicked reached accept, that is, once a snapshot was taken with unique
    // keys.
    return dialog.exec() == QDialog::Accepted;
}
