/*
 * Builds the settings panel that the import and export dialogs share. The panel has a source-type
 * combo, a file path or data-source picker sharing the same grid cells, a table combo, and a
 * text-layout group with delimiter choices and a field grid. ApplySource shows the controls for
 * the chosen type and drops any open connection. OpenSource connects to the Access file or data
 * source and fills the table list, and TableColumns then asks that connection for the chosen
 * table's columns. ShowSource and ShowTextLayout load stored values into the controls, and
 * CheckedDelimiter reads the delimiter back.
 */
#include "agents/data/datafile_dialog.h"

#include "agents/data/exportdata.h"
#include "agents/data/importdata.h"
#include "core/database.h"
#include "core/datasources.h"
#include "core/interaction.h"
#include "ui/dialogs/datasources.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>

// ShowSource turns a stored source name into a combo index with indexOf, and the combo holds
// exactly these items in this order.
const QStringList DataFileSourceTypes = {MsAccessSource, TextFileSource, DataSourceSource};

namespace {

// The index into both arrays is the delimiter number used by ShowTextLayout, CheckedDelimiter and
// DelimiterText: 0 tab, 1 semicolon, 2 comma, 3 space, 4 none, 5 other.
const char* const DelimiterCaptions[6] = {"Tab", "Semicolon (;)", "Comma", "Space", "None", "Other Symbol"};
const char* const DelimiterNames[6] = {"rbTab", "rbSemicolon", "rbComma", "rbSpace", "rbNone", "rbOther"};

} // namespace

TfrmDataFileForm::TfrmDataFileForm(QWidget* parent, const QString& typeLabel, const QString& placeLabel,
                                   bool saving, const QStringList& fieldColumns, std::vector<int> fixedColumns)
    : TfrmBaseForm(parent), fixedColumns_(std::move(fixedColumns)) {
    cbSource = new QComboBox;
    cbSource->setObjectName("cbSource");
    cbSource->addItems(DataFileSourceTypes);
    txtPath = new QLineEdit;
    txtPath->setObjectName("txtPath");
    cmdBrowse = new QPushButton("...");
    cmdBrowse->setObjectName("cmdBrowse");
    cbDataSources = new QComboBox;
    cbDataSources->setObjectName("cbDataSources");
    cmdDataSources = new QPushButton("Data Sources...");
    cmdDataSources->setObjectName("cmdDataSources");
    gbSettings = new QGroupBox("Settings");
    auto* top = new QGridLayout(gbSettings);
    top->addWidget(new QLabel(typeLabel), 0, 0);
    top->addWidget(cbSource, 0, 1, 1, 2);
    top->addWidget(new QLabel(placeLabel), 1, 0);
    top->addWidget(txtPath, 1, 1);
    top->addWidget(cmdBrowse, 1, 2);
    // The data source takes the file's place: only one of them is shown.
    top->addWidget(cbDataSources, 1, 1);
    top->addWidget(cmdDataSources, 1, 2);
    top->setColumnStretch(1, 1);

    gbTable = new QGroupBox;
    gbTable->setObjectName("gbTable");
    cbTables = new QComboBox;
    cbTables->setObjectName("cbTables");
    cbTables->setEditable(true); // a stored table stays shown while the database is away

    gbText = new QGroupBox("Text or CSV File");
    gbText->setObjectName("gbText");
    rbDelimited = new QRadioButton("Delimited - Characters such as comma or tab seperate each field");
    rbDelimited->setObjectName("rbDelimited");
    rbFixed = new QRadioButton("Fixed Length - Fields are aligned in fixed length columns");
    rbFixed->setObjectName("rbFixed");
    txtTextQualifier = new QLineEdit;
    txtTextQualifier->setObjectName("txtTextQualifier");
    txtTextQualifier->setMaximumWidth(60);
    gbDelimited = new QGroupBox("Field Delimiter");
    gbDelimited->setObjectName("gbDelimited");
    auto* delimiters = new QGridLayout(gbDelimited);
    // i / 3 and i % 3 lay the six buttons out in two rows of three. For example, i = 5 (Other
    // Symbol) goes to row 1, column 2, so txtOtherSymbol at column 3 sits right after it.
    for (int i = 0; i < 6; ++i) {
        rbDelimiter[i] = new QRadioButton(DelimiterCaptions[i]);
        rbDelimiter[i]->setObjectName(DelimiterNames[i]);
        delimiters->addWidget(rbDelimiter[i], i / 3, i % 3);
    }
    txtOtherSymbol = new QLineEdit;
    txtOtherSymbol->setObjectName("txtOtherSymbol");
    txtOtherSymbol->setMaximumWidth(60);
    delimiters->addWidget(txtOtherSymbol, 1, 3);
    // The grid starts with no rows and one column per caption in fieldColumns.
    grdFields = new QTableWidget(0, int(fieldColumns.size()));
    grdFields->setObjectName("grdFields");
    grdFields->setHorizontalHeaderLabels(fieldColumns);

    // activated is emitted only when the user picks an item, so ShowSource's setCurrentIndex does
    // not connect.
    connect(cbDataSources, &QComboBox::activated, this, [this] { OpenSource(); });
    // Only an Access path that names an existing file connects on its own; a text file has no
    // tables to list.
    connect(txtPath, &QLineEdit::editingFinished, this, [this] {
        if (cbSource->currentText() == MsAccessSource && QFileInfo(txtPath->text()).isFile()) OpenSource();
    });
    // toggled fires both when rbDelimited is checked and when it is unchecked, so UpdateTextMode
    // sees every switch between the two modes.
    connect(rbDelimited, &QRadioButton::toggled, this, &TfrmDataFileForm::UpdateTextMode);
    connect(cmdDataSources, &QPushButton::clicked, this, [this] {
        // The name is kept before the dialog runs because clear() loses the selection. If that
        // source was deleted, findText gives -1 and nothing stays selected.
        const QString selected = cbDataSources->currentText();
        if (!ManageDataSources(this)) return;
        cbDataSources->clear();
        cbDataSources->addItems(ListDataSources());
        cbDataSources->setCurrentIndex(cbDataSources->findText(selected, Qt::MatchFixedString));
    });
    connect(cmdBrowse, &QPushButton::clicked, this, [this, saving] {
        const bool access = cbSource->currentText() == MsAccessSource;
        const QString filter =
            access ? "MS Access Database (*.mdb)" : "Text Files (*.txt);;CSV Files (*.csv);;All Files (*)";
        // The starting folder comes from the current path. A cancelled dialog returns an empty
        // name, which leaves txtPath unchanged.
        const QString file = saving ? QFileDialog::getSaveFileName(this, windowTitle(), txtPath->text(), filter)
                                    : QFileDialog::getOpenFileName(this, windowTitle(), txtPath->text(), filter);
        if (!file.isEmpty()) txtPath->setText(file);
    });
}

TfrmDataFileForm::~TfrmDataFileForm() = default;

void TfrmDataFileForm::ShowSource(const QString& source, const QString& profile, const QString& path) {
    // An unknown source gives index -1 and empty combo text. ApplySource then treats it as neither
    // text nor data source, so it shows the path row and the table group.
    cbSource->setCurrentIndex(DataFileSourceTypes.indexOf(source));
    cbDataSources->addItems(ListDataSources());
    cbDataSources->setCurrentIndex(cbDataSources->findText(profile, Qt::MatchFixedString));
    ApplySource();
    txtPath->setText(path);
}

void TfrmDataFileForm::ShowTextLayout(bool delimited, const QString& qualifier, int delimiter,
                                      const QString& otherSymbol) {
    rbDelimited->setChecked(delimited);
    rbFixed->setChecked(!delimited);
    txtTextQualifier->setText(qualifier);
    // Any out-of-range number, such as 7 or -1, checks Semicolon, the same fallback that
    // CheckedDelimiter and DelimiterText use.
    rbDelimiter[delimiter >= 0 && delimiter < 6 ? delimiter : 1]->setChecked(true);
    txtOtherSymbol->setText(otherSymbol);
}

int TfrmDataFileForm::CheckedDelimiter() const {
    for (int i = 0; i < 6; ++i)
        if (rbDelimiter[i]->isChecked()) return i;
    // With no button checked, the delimiter reads as 1 (semicolon).
    return 1;
}

void TfrmDataFileForm::ApplySource() {
    const QString source = cbSource->currentText();
    const bool text = source == TextFileSource;
    const bool dataSource = source == DataSourceSource;
    txtPath->setVisible(!dataSource);
    cmdBrowse->setVisible(!dataSource);
    cbDataSources->setVisible(dataSource);
    cmdDataSources->setVisible(dataSource);
    // Access and data sources use the table group; only a text file uses the text group.
    gbTable->setVisible(!text);
    gbText->setVisible(text);
    // Clearing the tables and dropping the connection keeps the previous source's tables from
    // being listed or queried under the new type.
    cbTables->clear();
    connection_.reset();
}

bool TfrmDataFileForm::OpenSource() {
    TWaitCursor wait;
    cbTables->clear();
    // Each attempt replaces the old connection. A DbError from Connect, or the one thrown for a
    // failed data source, lands in the catch below.
    connection_ = std::make_unique<DbConnection>();
    const bool access = cbSource->currentText() == MsAccessSource;
    try {
        QString error;
        if (access) {
            connection_->SetSettings(AccessFileSettings(txtPath->text()));
            connection_->Connect();
        } else if (!OpenDataSource(cbDataSources->currentText(), *connection_, &error)) {
            throw DbError(error);
        }
        cbTables->addItems(connection_->Tables());
        // No table is chosen after listing, so the editable combo's text stays empty until the
        // user picks one.
        cbTables->setCurrentIndex(-1);
        return true;
    } catch (const DbError& e) {
        // Resetting on failure makes TableColumns return empty instead of using a half-open
        // connection.
        connection_.reset();
        ShowError((access ? "Unable to open " + txtPath->text()
                          : "Unable to establish a data connection to " + cbDataSources->currentText()) +
                  "\n\n" + e.Message());
        return false;
    }
}

QStringList TfrmDataFileForm::TableColumns() {
    // Without a connection or a table name it returns empty without showing any message.
    if (!connection_ || cbTables->currentText().isEmpty()) return {};
    try {
        return connection_->Columns(cbTables->currentText());
    } catch (const DbError& e) {
        ShowError("Unable to retrieve database schema information.\n\n" + e.Message());
        return {};
    }
}

void TfrmDataFileForm::UpdateTextMode() {
    const bool fixed = rbFixed->isChecked();
    gbDelimited->setEnabled(!fixed);
    // The given grid columns are hidden in delimited mode and shown for fixed-length files.
    for (int column : fixedColumns_)
        grdFields->setColumnHidden(column, !fixed);
}
