/*
 * Edits an Import Data task's settings, which are held in a DOM element. The constructor adds the
 * table and text widgets to the base form, reads the stored settings and fields, and fills either
 * the field grid (text files) or the checkable column list (tables). The grid always ends in one
 * blank row, and typing a name into it adds another. OkClicked starts from the settings already
 * stored and overwrites only those of the chosen source type, then rewrites the fields element.
 * ConfigureImportData shows the dialog modally.
 */
#include "agents/data/importdata_dialog.h"

#include "agents/data/importdata.h"
#include "core/database.h"
#include "core/datasources.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <climits>

namespace {

// Both line boxes accept 0 up to INT_MAX; an End of 0 means reading to the end of the file.
QSpinBox* LineNumberBox(const char* name) {
    auto* box = new QSpinBox;
    box->setObjectName(name);
    box->setRange(0, INT_MAX);
    box->setGroupSeparatorShown(true);
    return box;
}

} // namespace

TfrmImportDataConfigure::TfrmImportDataConfigure(QWidget* parent, QDomElement task)
    : TfrmDataFileForm(parent, "Source Type", "Source", false, {"Field Name", "Start", "Length"}, {1, 2}),
      task_(task) {
    setObjectName("frmImportDataConfigure");
    setWindowTitle(ImportDataType().Caption);
    SetHelpTopic(ImportDataType().HelpTopic);

    gbTable->setTitle("Table Import");
    lbFields = new QListWidget;
    lbFields->setObjectName("lbFields");
    txtFilter = new QLineEdit;
    txtFilter->setObjectName("txtFilter");
    txtFilter->setPlaceholderText("an SQL condition, e.g. id > {ID}");
    auto* tableLayout = new QGridLayout(gbTable);
    tableLayout->addWidget(cbTables, 0, 0, 1, 2);
    tableLayout->addWidget(lbFields, 1, 0, 1, 2);
    tableLayout->addWidget(new QLabel("Filter:"), 2, 0);
    tableLayout->addWidget(txtFilter, 2, 1);
    tableLayout->setRowStretch(1, 1);

    txtStart = LineNumberBox("txtStart");
    txtEnd = LineNumberBox("txtEnd");
    auto* definitions = new QGroupBox("Field Definitions");
    grdFields->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    (new QVBoxLayout(definitions))->addWidget(grdFields);
    auto* textLayout = new QGridLayout(gbText);
    textLayout->addWidget(rbDelimited, 0, 0, 1, 4);
    textLayout->addWidget(rbFixed, 1, 0, 1, 4);
    textLayout->addWidget(new QLabel("Text Qualifier"), 2, 0);
    textLayout->addWidget(txtTextQualifier, 2, 1);
    textLayout->addWidget(new QLabel("Start Record"), 3, 0);
    textLayout->addWidget(txtStart, 3, 1);
    textLayout->addWidget(new QLabel("End Record"), 3, 2);
    textLayout->addWidget(txtEnd, 3, 3);
    textLayout->addWidget(gbDelimited, 4, 0, 1, 4);
    textLayout->addWidget(definitions, 5, 0, 1, 4);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(gbSettings);
    layout->addWidget(gbTable, 1);
    layout->addWidget(gbText, 1);
    layout->addLayout(StandardButtons());
    resize(600, 600);

    TImportDataSettings s;
    s.Read(task_);
    const std::vector<TImportField> fields = ReadImportFields(task_);
    ShowSource(s.Source, s.Profile, s.Path);
    ShowTextLayout(s.Delimited, s.Qualifier, s.Delimiter, s.OtherSymbol);
    // A new task starts below a header line.
    txtStart->setValue(s.StartSet ? s.Start : 2);
    txtEnd->setValue(s.End);
    txtFilter->setText(s.DataFilter);
    if (s.Source == TextFileSource) {
        for (const TImportField& f : fields) AddFieldRow(f.Name, QString::number(f.Start), QString::number(f.Length));
    } else {
        QStringList checked;
        for (const TImportField& f : fields) checked << f.Name;
        // Columns are fetched only when the source can be opened: a named data source, or an
        // Access path that exists as a file. Otherwise the stored names are shown checked, so
        // reopening without a connection keeps the selection.
        if ((s.Source == DataSourceSource || QFileInfo(s.Path).isFile()) && OpenSource()) {
            // MatchFixedString compares without case. A table that no longer exists gives index -1
            // and an empty selection, which the next line replaces with the stored name as plain
            // text.
            cbTables->setCurrentIndex(cbTables->findText(s.Tables, Qt::MatchFixedString));
            LoadColumns(checked);
        }
        if (cbTables->currentText().isEmpty()) cbTables->setCurrentText(s.Tables);
        // The list can still be empty after a successful open, for example when no table matched;
        // the stored names are then listed instead.
        if (lbFields->count() == 0) LoadColumns(checked); // the stored names, while unconnected
    }
    // The trailing blank row is where a new field is typed; every text source gets one, even with
    // no stored fields.
    AddFieldRow({}, {}, {});
    grdFields->setCurrentCell(grdFields->rowCount() - 1, 0);
    UpdateTextMode();

    connect(cbSource, &QComboBox::currentIndexChanged, this, &TfrmImportDataConfigure::ApplySource);
    connect(cbTables, &QComboBox::activated, this, [this] { LoadColumns({}); });
    // AddFieldRow blocks this widget's signals, so the row it inserts does not call this handler
    // again.
    connect(grdFields, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        const int last = grdFields->rowCount() - 1;
        const auto text = [&](int r, int c) { return grdFields->item(r, c) ? grdFields->item(r, c)->text() : QString(); };
        // Only an edit to the last row that leaves a name in it adds a row; editing Start or
        // Length of the blank row does not.
        if (item->row() == last && !text(last, 0).isEmpty()) {
            AddFieldRow({}, {}, {});
            grdFields->setFocus();
        }
    });
}

TfrmImportDataConfigure::~TfrmImportDataConfigure() = default;

void TfrmImportDataConfigure::ApplySource() {
    TfrmDataFileForm::ApplySource();
    lbFields->clear();
}

bool TfrmImportDataConfigure::OpenSource() {
    lbFields->clear();
    return TfrmDataFileForm::OpenSource();
}

// With an open connection and a chosen table, the columns come from the table; otherwise the
// checked names themselves are listed. A column is checked when some name matches it without case,
// so a stored "ID" checks a column "id". Choosing another table passes no names, so every column
// starts unchecked.
void TfrmImportDataConfigure::LoadColumns(const QStringList& checked) {
    lbFields->clear();
    const QStringList columns =
        connection_ && !cbTables->currentText().isEmpty() ? TableColumns() : checked;
    for (const QString& column : columns) {
        auto* item = new QListWidgetItem(column, lbFields);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        bool on = false;
        for (const QString& name : checked) on = on || name.compare(column, Qt::CaseInsensitive) == 0;
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
}

void TfrmImportDataConfigure::AddFieldRow(const QString& name, const QString& start, const QString& length) {
    const QSignalBlocker block(grdFields);
    const int row = grdFields->rowCount();
    grdFields->insertRow(row);
    grdFields->setItem(row, 0, new QTableWidgetItem(name));
    grdFields->setItem(row, 1, new QTableWidgetItem(start));
    grdFields->setItem(row, 2, new QTableWidgetItem(length));
}

void TfrmImportDataConfigure::OkClicked() {
    TImportDataSettings s;
    s.Read(task_); // the other source types' settings stay as they were
    s.Source = cbSource->currentText();
    std::vector<TImportField> fields;
    const bool text = s.Source == TextFileSource;
    if (text) {
        s.Path = txtPath->text();
        s.Delimited = rbDelimited->isChecked();
        s.Qualifier = txtTextQualifier->text();
        s.Start = txtStart->value();
        s.End = txtEnd->value();
        s.Delimiter = CheckedDelimiter();
        s.OtherSymbol = txtOtherSymbol->text();
        for (int r = 0; r < grdFields->rowCount(); ++r) {
            const auto cell = [&](int c) { return grdFields->item(r, c) ? grdFields->item(r, c)->text().trimmed() : QString(); };
            // Rows whose trimmed name is empty, including the trailing blank row, are dropped.
            if (cell(0).isEmpty()) continue;
            bool ok = false;
            TImportField f;
            f.Name = cell(0);
            // A Start or Length cell that is not an integer keeps the default of 1; for example,
            // "abc" in Length stores 1.
            if (const int v = cell(1).toInt(&ok); ok) f.Start = v;
            if (const int v = cell(2).toInt(&ok); ok) f.Length = v;
            fields.push_back(f);
        }
    } else {
        // An Access source keeps the path, and any other non-text source keeps the data source
        // name; the value that is not used stays as it was read.
        if (s.Source == MsAccessSource)
            s.Path = txtPath->text();
        else
            s.Profile = cbDataSources->currentText();
        s.Tables = cbTables->currentText();
        s.DataFilter = txtFilter->text();
        for (int i = 0; i < lbFields->count(); ++i)
            if (lbFields->item(i)->checkState() == Qt::Checked) {
                TImportField f;
                f.Name = lbFields->item(i)->text();
                fields.push_back(f);
            }
    }
    s.Write(task_);
    // For a table source only the names are written, since positions mean nothing there.
    WriteImportFields(task_, fields, !text);
    accept();
}

// Returns true only when OK accepted the dialog, after OkClicked has already written its changes
// into the task element.
bool ConfigureImportData(QWidget* parent, QDomElement task) {
    TfrmImportDataConfigure dialog(parent, task);
    return dialog.exec() == QDialog::Accepted;
}
