/*
 * Builds and runs the Export Data dialog. The constructor lays out the inherited source, text and
 * table widgets, then fills either the field grid (text file) or the mapping grid (database) from
 * the task's stored settings and fields. Both grids keep one blank row at the end: KeepBlankRow
 * appends a new one once the last row's field name, and for the mapping also its destination, is
 * filled. Changing the destination type or the table empties the mapping. OkClicked writes the
 * widgets back into the task element after re-reading the stored settings, so the settings of the
 * other destination types survive.
 */
#include "agents/data/exportdata_dialog.h"

#include "agents/data/exportdata.h"
#include "agents/data/importdata.h"
#include "core/database.h"
#include "core/datasources.h"
#include "core/interaction.h"
#include "core/substitution.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QShortcut>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// An editable box with the choices but none selected, showing current even when it is not among
// them, so a stored name missing from the parent fields still appears.
QComboBox* ChoiceBox(const QStringList& choices, const QString& current) {
    auto* box = new QComboBox;
    box->setEditable(true);
    box->addItems(choices);
    box->setCurrentIndex(-1);
    box->setCurrentText(current);
    return box;
}

// A cell's text, whether the cell holds a combo box (its trimmed current text) or a plain item; a
// cell with neither gives an empty string.
QString CellText(QTableWidget* grid, int row, int column) {
    if (auto* box = qobject_cast<QComboBox*>(grid->cellWidget(row, column))) return box->currentText().trimmed();
    const QTableWidgetItem* item = grid->item(row, column);
    return item ? item->text() : QString();
}

} // namespace

// parentFields_ is filled from the task before the body runs, so every row added below can offer
// the parent's fields as choices.
TfrmExportDataConfigure::TfrmExportDataConfigure(QWidget* parent, QDomElement task)
    : TfrmDataFileForm(parent, "Destination Type", "Destination", true,
                       {"Field Name", "Header Name", "Length", "Pad Char", "Left Pad"}, {2, 3, 4}),
      task_(task), parentFields_(ParentFieldNames(task)) {
    setObjectName("frmExportDataConfigure");
    setWindowTitle(ExportDataType().Caption);
    SetHelpTopic(ExportDataType().HelpTopic);

    gbTable->setTitle("Destination Table");
    grdMapping = new QTableWidget(0, 2);
    grdMapping->setObjectName("grdMapping");
    grdMapping->setHorizontalHeaderLabels({"Source Field", "Destination Field"});
    grdMapping->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    auto* tableLayout = new QVBoxLayout(gbTable);
    tableLayout->addWidget(cbTables);
    tableLayout->addWidget(grdMapping);

    auto* definitions = new QGroupBox("Field Definitions");
    grdFields->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    grdFields->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    (new QVBoxLayout(definitions))->addWidget(grdFields);
    auto* textLayout = new QGridLayout(gbText);
    textLayout->addWidget(rbDelimited, 0, 0, 1, 3);
    textLayout->addWidget(rbFixed, 1, 0, 1, 3);
    textLayout->addWidget(new QLabel("Text Qualifier"), 2, 0);
    textLayout->addWidget(txtTextQualifier, 2, 1);
    textLayout->addWidget(gbDelimited, 3, 0, 1, 3);
    textLayout->addWidget(definitions, 4, 0, 1, 3);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(gbSettings);
    layout->addWidget(gbTable, 1);
    layout->addWidget(gbText, 1);
    layout->addLayout(StandardButtons());
    resize(640, 560);

    // Delete removes the current row only while at least two rows exist, so a grid never loses its
    // last row.
    for (QTableWidget* grid : {grdFields, grdMapping}) {
        auto* del = new QShortcut(QKeySequence::Delete, grid, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        connect(del, &QShortcut::activated, this, [grid] {
            if (grid->rowCount() >= 2 && grid->currentRow() >= 0) grid->removeRow(grid->currentRow());
        });
    }
    // Edits of the plain cells recheck the blank row, but the check looks only at the field name
    // box in column 0.
    connect(grdFields, &QTableWidget::itemChanged, this, [this] { KeepBlankRow(grdFields); });

    // What is stored, shown; the destination type first, as it decides the rest.
    TExportDataSettings s;
    s.Read(task_);
    const bool database = s.Source != TextFileSource;
    const std::vector<TExportField> fields = ReadExportFields(task_, database, true);
    ShowSource(s.Source, s.Profile, s.Path);
    // A new task shows the comma; a stored task its own delimiter.
    ShowTextLayout(s.Delimited, s.Qualifier, s.DelimiterSet ? s.Delimiter : 2, s.OtherSymbol);
    if (database) {
        // Tables and columns load only when the source opens: a data source by its name, an Access
        // file only if the stored path, as written, is an existing file.
        if ((s.Source == DataSourceSource || QFileInfo(s.Path).isFile()) && OpenSource()) {
            // MatchFixedString compares case-insensitively; with no match the index is -1 and the
            // text is empty, which the next check fills back.
            cbTables->setCurrentIndex(cbTables->findText(s.Tables, Qt::MatchFixedString));
            LoadColumns();
        }
        // When the source did not open or the table was not listed, the stored name is still
        // shown, so saving keeps it.
        if (cbTables->currentText().isEmpty()) cbTables->setCurrentText(s.Tables);
        grdMapping->setRowCount(0);
        for (const TExportField& f : fields) AddMappingRow(f.Name, f.Dest);
        AddMappingRow({}, {});
    } else {
        grdFields->setRowCount(0);
        for (const TExportField& f : fields) AddFieldRow(f.Name, f.Header, f.Length, f.PadChar, f.LeftPad);
        AddFieldRow({}, {}, 0, {}, true);
    }
    UpdateTextMode();

    // Switching to a text file starts over with one blank field row; for the other types
    // ApplySource has already emptied the mapping.
    connect(cbSource, &QComboBox::currentIndexChanged, this, [this] {
        ApplySource();
        if (cbSource->currentText() == TextFileSource) {
            grdFields->setRowCount(0);
            AddFieldRow({}, {}, 0, {}, true);
        }
    });
    // activated fires only on a choice the user makes, not on the setCurrentIndex above, so the
    // stored mapping built in the constructor is not wiped.
    connect(cbTables, &QComboBox::activated, this, [this] {
        LoadColumns();
        grdMapping->setRowCount(0);
        AddMappingRow({}, {});
    });
}

TfrmExportDataConfigure::~TfrmExportDataConfigure() = default;

// The old columns are dropped before the new blank mapping row is made, so its destination box
// offers none of the previous source's columns.
void TfrmExportDataConfigure::ApplySource() {
    TfrmDataFileForm::ApplySource();
    columns_.clear();
    grdMapping->setRowCount(0);
    AddMappingRow({}, {});
}

void TfrmExportDataConfigure::LoadColumns() {
    columns_ = TableColumns();
}

void TfrmExportDataConfigure::AddFieldRow(const QString& name, const QString& header, int length,
                                          const QString& pad, bool left) {
    // With the grid's signals blocked, the setItem calls below fire no itemChanged, which would
    // otherwise run KeepBlankRow on a half-built row.
    const QSignalBlocker block(grdFields);
    const int row = grdFields->rowCount();
    grdFields->insertRow(row);
    QComboBox* box = ChoiceBox(parentFields_, name);
    grdFields->setCellWidget(row, 0, box);
    grdFields->setItem(row, 1, new QTableWidgetItem(header));
    grdFields->setItem(row, 2, new QTableWidgetItem(QString::number(length)));
    grdFields->setItem(row, 3, new QTableWidgetItem(pad));
    auto* leftPad = new QTableWidgetItem;
    leftPad->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    leftPad->setCheckState(left ? Qt::Checked : Qt::Unchecked);
    grdFields->setItem(row, 4, leftPad);
    // The row is found by searching for the box instead of capturing its index, because deleting
    // rows shifts the indices.
    connect(box, &QComboBox::currentTextChanged, this, [this, box](const QString& text) {
        // A chosen field names its column until a header is typed.
        for (int r = 0; r < grdFields->rowCount(); ++r) {
            if (grdFields->cellWidget(r, 0) != box) continue;
            if (grdFields->item(r, 1) && grdFields->item(r, 1)->text().isEmpty() && !text.isEmpty())
                grdFields->item(r, 1)->setText(text);
        }
        KeepBlankRow(grdFields);
    });
}

void TfrmExportDataConfigure::AddMappingRow(const QString& source, const QString& dest) {
    const int row = grdMapping->rowCount();
    grdMapping->insertRow(row);
    QComboBox* from = ChoiceBox(parentFields_, source);
    // The destination choices are what columns_ holds at this moment; rows made earlier keep the
    // lists they were given.
    QComboBox* to = ChoiceBox(columns_, dest);
    grdMapping->setCellWidget(row, 0, from);
    grdMapping->setCellWidget(row, 1, to);
    for (QComboBox* box : {from, to})
        connect(box, &QComboBox::currentTextChanged, this, [this] { KeepBlankRow(grdMapping); });
}

// A row counts as filled when its field name is set, and in the mapping also its destination; only
// then is a blank row appended and made current. Example: a last mapping row with source ID and no
// destination adds nothing.
void TfrmExportDataConfigure::KeepBlankRow(QTableWidget* grid) {
    const int last = grid->rowCount() - 1;
    if (last < 0) return;
    const bool filled = grid == grdMapping ? !CellText(grid, last, 0).isEmpty() && !CellText(grid, last, 1).isEmpty()
                                           : !CellText(grid, last, 0).isEmpty();
    if (!filled) return;
    if (grid == grdMapping)
        AddMappingRow({}, {});
    else
        AddFieldRow({}, {}, 0, {}, true);
    grid->setCurrentCell(grid->rowCount() - 1, 0);
}

void TfrmExportDataConfigure::OkClicked() {
    TExportDataSettings s;
    s.Read(task_); // the other destination types' settings stay as they were
    s.Source = cbSource->currentText();
    std::vector<TExportField> fields;
    // Only the chosen type's widgets are read; rows without a field name are skipped, so the
    // trailing blank row is never stored.
    if (s.Source == TextFileSource) {
        s.Path = txtPath->text();
        s.Delimited = rbDelimited->isChecked();
        s.Qualifier = txtTextQualifier->text();
        s.Delimiter = CheckedDelimiter();
        s.OtherSymbol = txtOtherSymbol->text();
        for (int r = 0; r < grdFields->rowCount(); ++r) {
            TExportField f;
            f.Name = CellText(grdFields, r, 0);
            if (f.Name.isEmpty()) continue;
            f.Header = CellText(grdFields, r, 1);
            // A length that is not a number becomes 0, which leaves the value unpadded and uncut.
            f.Length = CellText(grdFields, r, 2).toInt();
            f.PadChar = CellText(grdFields, r, 3);
            f.LeftPad = grdFields->item(r, 4)->checkState() == Qt::Checked;
            fields.push_back(f);
        }
    } else {
        if (s.Source == MsAccessSource)
            s.Path = txtPath->text();
        else
            s.Profile = cbDataSources->currentText();
        s.Tables = cbTables->currentText();
        for (int r = 0; r < grdMapping->rowCount(); ++r) {
            TExportField f;
            f.Name = CellText(grdMapping, r, 0);
            f.Dest = CellText(grdMapping, r, 1);
            // A mapping pair is kept only when both sides are set.
            if (!f.Name.isEmpty() && !f.Dest.isEmpty()) fields.push_back(f);
        }
    }
    s.Write(task_);
    // Database types store each field's source and destination, the text type its layout
    // attributes.
    WriteExportFields(task_, fields, s.Source != TextFileSource);
    accept();
}

// Runs the dialog modally; true only when OK wrote the settings into task.
bool ConfigureExportData(QWidget* parent, QDomElement task) {
    TfrmExportDataConfigure dialog(parent, task);
    return dialog.exec() == QDialog::Accepted;
}
