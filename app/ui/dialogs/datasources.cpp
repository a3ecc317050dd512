/*
 * Dialogs for keeping named data sources. TfrmManager lists the entries of DataSourceStore and
 * opens TfrmConnectionString for ADO sources or TfrmDirect for direct sources to add or edit one.
 * Each change goes through the store at once, and Fill then rebuilds the list.
 * TfrmConnectionString can open TfrmOdbcBuilder, which splits the current string into its boxes
 * and joins them back when accepted. Names are checked in two steps: each editing dialog's
 * OkClicked refuses an empty name or one NameProblem objects to, and the manager refuses a name
 * the store already has before adding it.
 */
#include "ui/dialogs/datasources.h"

#include "core/database.h"
#include "core/interaction.h"
#include "core/odbcinfo.h"
#include "ui/icons.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// EnterName is shared by the OK checks of TfrmDirect and TfrmConnectionString. Duplicate is passed
// to ShowInfo with the rejected name as the argument for %s.
const QString EnterName = QStringLiteral("Enter a Data Source Name (Alias) for the new data source.");
const QString Duplicate =
    QStringLiteral("Another data source with the name \"%s\" already exists. Please use another name.");

// The minimum width lines the form rows up. Boxes for long text ask for more, such as 320 for the
// extra ODBC keys and 360 for a connection string.
QLineEdit* NewEdit(const char* name, int width = 240) {
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    edit->setMinimumWidth(width);
    return edit;
}

// Shows why a name cannot be used; true when it can.
bool CheckName(QLineEdit* txtName) {
    // Edit disables txtName for a stored entry, so an existing name is never refused here. Empty
    // names are caught by the callers first, which show EnterName instead of NameProblem's text.
    if (!txtName->isEnabled()) return true; // a stored name (Edit) is not checked again
    const QString problem = DataSourceStore::NameProblem(txtName->text());
    if (problem.isEmpty()) return true;
    ShowInfo(problem);
    txtName->setFocus();
    return false;
}

// Keys the builder shows in boxes of their own.
bool IsShownKey(const QString& key) {
    // The key is upper-cased first, so "uid" and "Uid" match too. ConnectionString uses this to
    // drop pairs from the extra keys that the boxes already supply, so a key is not written twice.
    static const QStringList keys = {"DSN", "DRIVER", "SERVER", "PORT", "DATABASE", "UID", "PWD"};
    return keys.contains(key.toUpper());
}

} // namespace

// ---------------------------------------------------------------------------------------

TfrmDirect::TfrmDirect(QWidget* parent) : TfrmBaseForm(parent) {
    setObjectName("frmDirect");
    setWindowTitle("Direct DB Connectivity");
    txtName = NewEdit("txtName");
    cbProtocol = new QComboBox;
    cbProtocol->setObjectName("cbProtocol");
    cbProtocol->addItems(DataSourceProtocols());
    // No protocol is preselected; if none is chosen, Source stores an empty protocol.
    cbProtocol->setCurrentIndex(-1);
    txtHost = NewEdit("txtHost");
    txtPort = new QSpinBox;
    txtPort->setObjectName("txtPort");
    // QSpinBox clamps values to this range, so a stored port of 70000 shows as 65535.
    txtPort->setRange(0, 65535);
    txtUser = NewEdit("txtUser");
    txtPassword = NewEdit("txtPassword");
    txtPassword->setEchoMode(QLineEdit::Password);
    txtDatabase = NewEdit("txtDatabase");
    txtCatalog = NewEdit("txtCatalog");

    auto* group = new QGroupBox("Connection Settings");
    auto* form = new QFormLayout(group);
    form->addRow("Data Source Name:", txtName);
    form->addRow("Protocol:", cbProtocol);
    form->addRow("Host:", txtHost);
    form->addRow("Port:", txtPort);
    form->addRow("User:", txtUser);
    form->addRow("Password:", txtPassword);
    form->addRow("Database:", txtDatabase);
    form->addRow("Catalog:", txtCatalog);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(StandardButtons());
    // FixSize runs after every row is in the layout, so the fixed size covers them all.
    FixSize();
}

void TfrmDirect::SetSource(const DataSource& s) {
    txtName->setText(s.name);
    // findText returns -1 when no entry matches, and index -1 leaves the box with no selection.
    cbProtocol->setCurrentIndex(cbProtocol->findText(s.protocol, Qt::MatchExactly));
    txtHost->setText(s.host);
    txtPort->setValue(s.port);
    txtUser->setText(s.user);
    txtPassword->setText(s.password);
    txtDatabase->setText(s.database);
    txtCatalog->setText(s.catalog);
}

DataSource TfrmDirect::Source() const {
    DataSource s;
    s.name = txtName->text();
    // Index -1 means nothing is chosen, so an empty protocol is stored rather than whatever text
    // the box holds.
    s.protocol = cbProtocol->currentIndex() >= 0 ? cbProtocol->currentText() : QString();
    s.host = txtHost->text();
    s.port = txtPort->value();
    s.user = txtUser->text();
    s.password = txtPassword->text();
    s.database = txtDatabase->text();
    s.catalog = txtCatalog->text();
    return s;
}

// The order matters: an empty name gets the EnterName prompt, and CheckName then reports any other
// problem. Whether the name is already used is checked later by the manager.
void TfrmDirect::OkClicked() {
    if (txtName->text().isEmpty()) {
        ShowInfo(EnterName);
        txtName->setFocus();
        return;
    }
    if (!CheckName(txtName)) return;
    accept();
}

// ---------------------------------------------------------------------------------------

TfrmOdbcBuilder::TfrmOdbcBuilder(QWidget* parent) : TfrmBaseForm(parent) {
    setObjectName("frmOdbcBuilder");
    setWindowTitle("ODBC Connection String");
    cbDsn = new QComboBox;
    cbDsn->setObjectName("cbDsn");
    // The blank first entry lets the box start empty, and making it editable allows names that are
    // not listed. The driver box below works the same way.
    cbDsn->addItem(QString());
    cbDsn->addItems(OdbcDataSourceNames());
    cbDsn->setEditable(true);
    cbDriver = new QComboBox;
    cbDriver->setObjectName("cbDriver");
    cbDriver->addItem(QString());
    cbDriver->addItems(OdbcDriverNames());
    cbDriver->setEditable(true);
    txtServer = NewEdit("txtServer");
    txtPort = NewEdit("txtPort");
    txtDatabase = NewEdit("txtDatabase");
    txtUser = NewEdit("txtUser");
    txtPassword = NewEdit("txtPassword");
    txtPassword->setEchoMode(QLineEdit::Password);
    txtOther = NewEdit("txtOther", 320);
    txtOther->setPlaceholderText("Key=Value;Key=Value");

    auto* group = new QGroupBox("Connect to");
    auto* form = new QFormLayout(group);
    form->addRow("Data source (DSN):", cbDsn);
    form->addRow("or Driver:", cbDriver);
    form->addRow("Server:", txtServer);
    form->addRow("Port:", txtPort);
    form->addRow("Database:", txtDatabase);
    form->addRow("User:", txtUser);
    form->addRow("Password:", txtPassword);
    form->addRow("Other keys:", txtOther);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(StandardButtons());
    FixSize();
}

void TfrmOdbcBuilder::SetConnectionString(const QString& text) {
    QString other;
    // Keys are compared upper-cased, and a repeated known key leaves its last value in the box.
    // For "Dsn=Sales;Uid=bob;Timeout=5", cbDsn gets "Sales", txtUser gets "bob", and only the
    // Timeout pair goes to txtOther.
    for (const auto& [key, value] : SplitOdbcConnectionString(text)) {
        const QString k = key.toUpper();
        if (k == "DSN")
            cbDsn->setCurrentText(value);
        else if (k == "DRIVER")
            cbDriver->setCurrentText(value);
        else if (k == "SERVER")
            txtServer->setText(value);
        else if (k == "PORT")
            txtPort->setText(value);
        else if (k == "DATABASE")
            txtDatabase->setText(value);
        else if (k == "UID")
            txtUser->setText(value);
        else if (k == "PWD")
            txtPassword->setText(value);
        else
            other += OdbcConnectionPair(key, value);
    }
    // This drops a trailing ';' so the extra-keys box shows no final separator.
    if (other.endsWith(';')) other.chop(1);
    txtOther->setText(other);
}

QString TfrmOdbcBuilder::ConnectionString() const {
    QString text;
    // Values are trimmed, and a box holding only spaces adds no pair.
    auto add = [&](const char* key, const QString& value) {
        if (!value.trimmed().isEmpty()) text += OdbcConnectionPair(key, value.trimmed());
    };
    add("DSN", cbDsn->currentText());
    add("DRIVER", cbDriver->currentText());
    add("SERVER", txtServer->text());
    add("PORT", txtPort->text());
    add("DATABASE", txtDatabase->text());
    add("UID", txtUser->text());
    // The password is neither trimmed nor skipped when it is only spaces, so it is written exactly
    // as typed.
    if (!txtPassword->text().isEmpty()) text += OdbcConnectionPair("PWD", txtPassword->text());
    // Extra pairs come after the box values, and any key the boxes handle is dropped. With
    // txtOther "UID=x;Timeout=5" and an empty user box, only Timeout is kept.
    for (const auto& [key, value] : SplitOdbcConnectionString(txtOther->text()))
        if (!IsShownKey(key)) text += OdbcConnectionPair(key, value);
    if (text.endsWith(';')) text.chop(1);
    return text;
}

void TfrmOdbcBuilder::OkClicked() {
    // Either a DSN or a driver must be given. Trimming means spaces alone count as nothing.
    if (cbDsn->currentText().trimmed().isEmpty() && cbDriver->currentText().trimmed().isEmpty()) {
        ShowInfo("Choose a data source name or a driver.");
        cbDsn->setFocus();
        return;
    }
    accept();
}

// ---------------------------------------------------------------------------------------

TfrmConnectionString::TfrmConnectionString(QWidget* parent) : TfrmBaseForm(parent) {
    setObjectName("frmConnectionString");
    setWindowTitle("ADODB Connection String");
    txtName = NewEdit("txtName");
    txtString = NewEdit("txtString", 360);
    cmdBuild = new QPushButton("...");
    cmdBuild->setObjectName("cmdBuild");
    cmdBuild->setToolTip("Connection String Builder");
    connect(cmdBuild, &QPushButton::clicked, this, &TfrmConnectionString::BuildString);
    auto* stringRow = new QHBoxLayout;
    stringRow->addWidget(txtString, 1);
    stringRow->addWidget(cmdBuild);

    auto* group = new QGroupBox("Connection Settings");
    auto* form = new QFormLayout(group);
    form->addRow("Data Source Name:", txtName);
    form->addRow("Connection String:", stringRow);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(StandardButtons());
    FixSize();
}

void TfrmConnectionString::BuildString() {
    // The builder is modal and lives only for this call. It is seeded only when there is text.
    // Cancel leaves txtString as it was; OK replaces it with the rebuilt string, whose pairs
    // follow the box order.
    TfrmOdbcBuilder builder(this);
    if (!txtString->text().isEmpty()) builder.SetConnectionString(txtString->text());
    if (builder.exec() == QDialog::Accepted) txtString->setText(builder.ConnectionString());
}

// The checks run in order: name, then string, then CheckName. The first failure moves the focus to
// the box at fault.
void TfrmConnectionString::OkClicked() {
    if (txtName->text().isEmpty()) {
        ShowInfo(EnterName);
        txtName->setFocus();
        return;
    }
    if (txtString->text().isEmpty()) {
        ShowInfo("Enter the ADO Connection String to use for the new data source.\r"
                 "Use the button on the right to open the Connection String Builder.");
        txtString->setFocus();
        return;
    }
    if (!CheckName(txtName)) return;
    accept();
}

// ---------------------------------------------------------------------------------------

TfrmManager::TfrmManager(QWidget* parent) : TfrmBaseForm(parent) {
    setObjectName("frmManager");
    setWindowTitle("Database Manager");

    lvDataSources = new QTreeWidget;
    lvDataSources->setObjectName("lvDataSources");
    lvDataSources->setHeaderLabels({"Data Source Name", "DB Type", QString()});
    lvDataSources->setRootIsDecorated(false);
    lvDataSources->setAllColumnsShowFocus(true);
    lvDataSources->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvDataSources->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvDataSources->header()->resizeSection(0, 200);
    lvDataSources->header()->resizeSection(1, 110);
    lvDataSources->header()->setStretchLastSection(true);
    lvDataSources->setMinimumSize(420, 260);
    // The filter sends the Delete and F5 keys pressed in the list to eventFilter.
    lvDataSources->installEventFilter(this);

    auto* buttons = new QVBoxLayout;
    cmdAdd = AddButton(buttons, "cmdAdd", "Add");
    // Add has no clicked handler. Pressing it opens this menu, and each action starts the dialog
    // for its kind.
    auto* addMenu = new QMenu(cmdAdd);
    addMenu->setObjectName("mnuAdd");
    addMenu->addAction("Active Data Objects (ADO) Bridge", this, &TfrmManager::AddAdo)
        ->setObjectName("actAddAdo");
    addMenu->addAction("Direct Connectivity", this, &TfrmManager::AddDirect)->setObjectName("actAddDirect");
    cmdAdd->setMenu(addMenu);
    cmdEdit = AddButton(buttons, "cmdEdit", "Edit");
    cmdDelete = AddButton(buttons, "cmdDelete", "Delete");
    cmdTest = AddButton(buttons, "cmdTest", "Test");
    connect(cmdEdit, &QPushButton::clicked, this, &TfrmManager::Edit);
    connect(cmdDelete, &QPushButton::clicked, this, &TfrmManager::Delete);
    connect(cmdTest, &QPushButton::clicked, this, &TfrmManager::Test);
    buttons->addStretch();

    connect(lvDataSources, &QTreeWidget::itemSelectionChanged, this, &TfrmManager::UpdateButtons);
    // A double-click edits only when Edit is enabled, that is, when a row is selected.
    connect(lvDataSources, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (cmdEdit->isEnabled()) Edit();
    });

    auto* top = new QHBoxLayout;
    top->addWidget(lvDataSources, 1);
    top->addLayout(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(StandardButtons());
    // Fill calls UpdateButtons, so it must run after the buttons exist.
    Fill();
}

bool TfrmManager::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lvDataSources && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Delete on an empty selection is still consumed, but nothing happens.
        if (key == Qt::Key_Delete) {
            if (cmdDelete->isEnabled()) Delete();
            return true;
        }
        // F5 reloads the list from the store.
        if (key == Qt::Key_F5) {
            Fill();
            return true;
        }
    }
    return TfrmBaseForm::eventFilter(watched, event);
}

void TfrmManager::Fill() {
    lvDataSources->clear();
    // A new store object reads the entries on every fill. Column 0's UserRole holds the ado flag,
    // so Selected can read the kind without parsing the "DB Type" text.
    for (const auto& e : DataSourceStore().Entries()) {
        auto* item = new QTreeWidgetItem(QStringList{e.name, e.ado ? "ADO DB" : "Direct Access"});
        item->setIcon(0, e.ado ? CommandImage(CommandIcon::DataSources) : MainImage(21));
        item->setData(0, Qt::UserRole, e.ado);
        lvDataSources->addTopLevelItem(item);
    }
    // After a refill nothing is selected, even the row just edited, so Edit, Delete and Test start
    // disabled.
    lvDataSources->setCurrentItem(nullptr);
    lvDataSources->clearSelection();
    UpdateButtons();
}

bool TfrmManager::Selected(QString& name, bool& ado) const {
    const QList<QTreeWidgetItem*> selected = lvDataSources->selectedItems();
    if (selected.isEmpty()) return false;
    // Only the first selected row is used.
    name = selected.first()->text(0);
    ado = selected.first()->data(0, Qt::UserRole).toBool();
    return true;
}

void TfrmManager::UpdateButtons() {
    const bool any = !lvDataSources->selectedItems().isEmpty();
    cmdEdit->setEnabled(any);
    cmdDelete->setEnabled(any);
    cmdTest->setEnabled(any);
}

// The duplicate check runs only after the dialog is accepted. A duplicate returns before any write
// or Fill, and the entered settings are lost. A failed Add still refreshes the list.
void TfrmManager::AddAdo() {
    TfrmConnectionString dialog(this);
    if (dialog.exec() != QDialog::Accepted) return;
    DataSourceStore store;
    const QString name = dialog.txtName->text();
    if (store.Exists(name)) {
        ShowInfo(Duplicate, {name});
        return;
    }
    DataSource s;
    s.name = name;
    s.ado = true;
    s.connectionString = dialog.txtString->text();
    QString error;
    if (!store.Add(s, &error)) ShowError(error);
    Fill();
}

void TfrmManager::AddDirect() {
    TfrmDirect dialog(this);
    if (dialog.exec() != QDialog::Accepted) return;
    DataSourceStore store;
    const DataSource s = dialog.Source();
    // Direct sources get the same duplicate check before Add; a failed Add is reported and the
    // list is still refreshed.
    if (store.Exists(s.name)) {
        ShowInfo(Duplicate, {s.name});
        return;
    }
    QString error;
    if (!store.Add(s, &error)) ShowError(error);
    Fill();
}

void TfrmManager::Edit() {
    QString name;
    bool ado = false;
    if (!Selected(name, ado)) return;
    DataSourceStore store;
    DataSource s;
    s.name = name;
    s.ado = ado;
    // Stored settings are used only if their kind matches the row's. Otherwise s holds just the
    // name and kind, and the dialog opens with empty boxes.
    if (const auto stored = store.Read(name); stored && stored->ado == ado) s = *stored;
    QString error;
    if (ado) {
        TfrmConnectionString dialog(this);
        dialog.txtName->setText(name);
        // A disabled name box makes CheckName skip the name and keeps the stored name from
        // changing.
        dialog.txtName->setEnabled(false);
        dialog.txtString->setText(s.connectionString);
        if (dialog.exec() != QDialog::Accepted) return;
        s.connectionString = dialog.txtString->text();
    } else {
        TfrmDirect dialog(this);
        dialog.SetSource(s);
        dialog.txtName->setEnabled(false);
        if (dialog.exec() != QDialog::Accepted) return;
        s = dialog.Source();
        // Source reads the name from the box. Setting it again here keeps the entry's stored name.
        s.name = name;
    }
    // Write runs for both kinds once the dialog is accepted; a failure is shown, and the list is
    // reloaded either way.
    if (!store.Write(s, &error)) ShowError(error);
    Fill();
}

void TfrmManager::Delete() {
    QString name;
    bool ado = false;
    if (!Selected(name, ado)) return;
    // Nothing is removed unless the user answers yes. The name is the argument for %s.
    if (!AskYesNo("Are you sure you want to delete the data source \"%s\"?", {name})) return;
    QString error;
    // Remove receives the kind as well as the name.
    if (!DataSourceStore().Remove(name, ado, &error)) ShowError(error);
    Fill();
}

void TfrmManager::Test() {
    QString name;
    bool ado = false;
    if (!Selected(name, ado)) return;
    // The wait cursor covers only the connection attempt and is restored before any message box
    // appears. The test connection is opened read-only.
    BeginWaitCursor();
    DbSettings settings;
    settings.readOnly = true;
    DbConnection connection(settings);
    QString error;
    const bool ok = OpenDataSource(name, connection, &error);
    EndWaitCursor();
    if (ok)
        ShowInfo("Successful connection established!");
    else if (error != DataSourceNotFoundText(name)) // that one has had its box already
        ShowError("Unable to establish a successfull connection. Please check your settings.\n\n" + error);
}

// The result only reports whether the dialog closed with OK. Changes made inside were already
// written either way.
bool ManageDataSources(QWidget* parent) {
    TfrmManager dialog(parent);
    return dialog.exec() == QDialog::Accepted;
}
