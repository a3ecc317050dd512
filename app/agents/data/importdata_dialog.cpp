#include "agents/data/importdata_dialog.h"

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
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <climits>

namespace {

const QStringList SourceTypes = {MsAccessSource, TextFileSource, DataSourceSource};
const char* const DelimiterCaptions[6] = {"Tab", "Semicolon (;)", "Comma", "Space", "None", "Other Symbol"};
const char* const DelimiterNames[6] = {"rbTab", "rbSemicolon", "rbComma", "rbSpace", "rbNone", "rbOther"};

struct WaitCursor {
    WaitCursor() { BeginWaitCursor(); }
    ~WaitCursor() { EndWaitCursor(); }
};

QSpinBox* LineNumberBox(const char* name) {
    auto* box = new QSpinBox;
    box->setObjectName(name);
    box->setRange(0, INT_MAX);
    box->setGroupSeparatorShown(true);
    return box;
}

} // namespace

TfrmImportDataConfigure::TfrmImportDataConfigure(QWidget* parent, QDomElement task)
    : TfrmBaseForm(parent), task_(task) {
    setObjectName("frmImportDataConfigure");
    setWindowTitle(ImportDataType().Caption);
    SetHelpTopic(ImportDataType().HelpTopic);

    cbSource = new QComboBox;
    cbSource->setObjectName("cbSource");
    cbSource->addItems(SourceTypes);
    txtPath = new QLineEdit;
    txtPath->setObjectName("txtPath");
    cmdBrowse = new QPushButton("...");
    cmdBrowse->setObjectName("cmdBrowse");
    cbDataSources = new QComboBox;
    cbDataSources->setObjectName("cbDataSources");
    cmdDataSources = new QPushButton("Data Sources...");
    cmdDataSources->setObjectName("cmdDataSources");
    auto* settings = new QGroupBox("Settings");
    auto* top = new QGridLayout(settings);
    top->addWidget(new QLabel("Source Type"), 0, 0);
    top->addWidget(cbSource, 0, 1, 1, 2);
    top->addWidget(new QLabel("Source"), 1, 0);
    top->addWidget(txtPath, 1, 1);
    top->addWidget(cmdBrowse, 1, 2);
    top->addWidget(cbDataSources, 2, 1);
    top->addWidget(cmdDataSources, 2, 2);
    top->setColumnStretch(1, 1);

    gbTable = new QGroupBox("Table Import");
    gbTable->setObjectName("gbTable");
    cbTables = new QComboBox;
    cbTables->setObjectName("cbTables");
    cbTables->setEditable(true); // a stored table stays shown while the database is away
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

    gbText = new QGroupBox("Text or CSV File");
    gbText->setObjectName("gbText");
    rbDelimited = new QRadioButton("Delimited - Characters such as comma or tab seperate each field");
    rbDelimited->setObjectName("rbDelimited");
    rbFixed = new QRadioButton("Fixed Length - Fields are aligned in fixed length columns");
    rbFixed->setObjectName("rbFixed");
    txtTextQualifier = new QLineEdit;
    txtTextQualifier->setObjectName("txtTextQualifier");
    txtTextQualifier->setMaximumWidth(60);
    txtStart = LineNumberBox("txtStart");
    txtEnd = LineNumberBox("txtEnd");
    gbDelimited = new QGroupBox("Field Delimiter");
    gbDelimited->setObjectName("gbDelimited");
    auto* delimiters = new QGridLayout(gbDelimited);
    for (int i = 0; i < 6; ++i) {
        rbDelimiter[i] = new QRadioButton(DelimiterCaptions[i]);
        rbDelimiter[i]->setObjectName(DelimiterNames[i]);
        delimiters->addWidget(rbDelimiter[i], i / 3, i % 3);
    }
    txtOtherSymbol = new QLineEdit;
    txtOtherSymbol->setObjectName("txtOtherSymbol");
    txtOtherSymbol->setMaximumWidth(60);
    delimiters->addWidget(txtOtherSymbol, 1, 3);
    auto* definitions = new QGroupBox("Field Definitions");
    grdFields = new QTableWidget(0, 3);
    grdFields->setObjectName("grdFields");
    grdFields->setHorizontalHeaderLabels({"Field Name", "Start", "Length"});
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
    layout->addWidget(settings);
    layout->addWidget(gbTable, 1);
    layout->addWidget(gbText, 1);
    layout->addLayout(StandardButtons());
    resize(600, 600);

    TImportDataSettings s;
    s.Read(task_);
    const std::vector<TImportField> fields = ReadImportFields(task_);
    cbSource->setCurrentIndex(SourceTypes.indexOf(s.Source));
    cbDataSources->addItems(ListDataSources());
    cbDataSources->setCurrentIndex(cbDataSources->findText(s.Profile, Qt::MatchFixedString));
    ApplySource();
    txtPath->setText(s.Path);
    rbDelimited->setChecked(s.Delimited);
    rbFixed->setChecked(!s.Delimited);
    rbDelimiter[s.Delimiter >= 0 && s.Delimiter < 6 ? s.Delimiter : 1]->setChecked(true);
    txtOtherSymbol->setText(s.OtherSymbol);
    txtTextQualifier->setText(s.Qualifier);
    // A new task starts below a header line.
    txtStart->setValue(task_.hasAttribute("start") ? s.Start : 2);
    txtEnd->setValue(s.End);
    txtFilter->setText(s.DataFilter);
    if (s.Source == TextFileSource) {
        for (const TImportField& f : fields) AddFieldRow(f.Name, QString::number(f.Start), QString::number(f.Length));
    } else {
        QStringList checked;
        for (const TImportField& f : fields) checked << f.Name;
        if ((s.Source == DataSourceSource || QFileInfo(s.Path).isFile()) && OpenSource()) {
            cbTables->setCurrentIndex(cbTables->findText(s.Tables, Qt::MatchFixedString));
            LoadColumns(checked);
        }
        if (cbTables->currentText().isEmpty()) cbTables->setCurrentText(s.Tables);
        if (lbFields->count() == 0) LoadColumns(checked); // the stored names, while unconnected
    }
    AddFieldRow({}, {}, {});
    grdFields->setCurrentCell(grdFields->rowCount() - 1, 0);
    UpdateTextMode();

    connect(cbSource, &QComboBox::currentIndexChanged, this, &TfrmImportDataConfigure::ApplySource);
    connect(cbDataSources, &QComboBox::activated, this, [this] { OpenSource(); });
    connect(txtPath, &QLineEdit::editingFinished, this, [this] {
        if (cbSource->currentText() == MsAccessSource && QFileInfo(txtPath->text()).isFile()) OpenSource();
    });
    connect(cbTables, &QComboBox::activated, this, [this] { LoadColumns({}); });
    connect(rbDelimited, &QRadioButton::toggled, this, &TfrmImportDataConfigure::UpdateTextMode);
    connect(grdFields, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        const int last = grdFields->rowCount() - 1;
        const auto text = [&](int r, int c) { return grdFields->item(r, c) ? grdFields->item(r, c)->text() : QString(); };
        if (item->row() == last && !text(last, 0).isEmpty()) {
            AddFieldRow({}, {}, {});
            grdFields->setFocus();
        }
    });
    connect(cmdDataSources, &QPushButton::clicked, this, [this] {
        const QString selected = cbDataSources->currentText();
        if (!ManageDataSources(this)) return;
        cbDataSources->clear();
        cbDataSources->addItems(ListDataSources());
        cbDataSources->setCurrentIndex(cbDataSources->findText(selected, Qt::MatchFixedString));
    });
    connect(cmdBrowse, &QPushButton::clicked, this, [this] {
        const bool access = cbSource->currentText() == MsAccessSource;
        const QString file = QFileDialog::getOpenFileName(
            this, windowTitle(), txtPath->text(),
            access ? "MS Access Database (*.mdb)" : "Text Files (*.txt);;CSV Files (*.csv);;All Files (*)");
        if (!file.isEmpty()) txtPath->setText(file);
    });
}

TfrmImportDataConfigure::~TfrmImportDataConfigure() = default;

void TfrmImportDataConfigure::ApplySource() {
    const QString source = cbSource->currentText();
    const bool text = source == TextFileSource;
    const bool dataSource = source == DataSourceSource;
    txtPath->setVisible(!dataSource);
    cmdBrowse->setVisible(!dataSource);
    cbDataSources->setVisible(dataSource);
    cmdDataSources->setVisible(dataSource);
    gbTable->setVisible(!text);
    gbText->setVisible(text);
    cbTables->clear();
    lbFields->clear();
    connection_.reset();
}

bool TfrmImportDataConfigure::OpenSource() {
    WaitCursor wait;
    cbTables->clear();
    lbFields->clear();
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
        cbTables->setCurrentIndex(-1);
        return true;
    } catch (const DbError& e) {
        connection_.reset();
        ShowError((access ? "Unable to open " + txtPath->text()
                          : "Unable to establish a data connection to " + cbDataSources->currentText()) +
                  "\n\n" + e.Message());
        return false;
    }
}

void TfrmImportDataConfigure::LoadColumns(const QStringList& checked) {
    lbFields->clear();
    QStringList columns;
    if (connection_ && !cbTables->currentText().isEmpty()) {
        try {
            columns = connection_->Columns(cbTables->currentText());
        } catch (const DbError& e) {
            ShowError("Unable to retrieve database schema information.\n\n" + e.Message());
        }
    } else {
        columns = checked;
    }
    for (const QString& column : columns) {
        auto* item = new QListWidgetItem(column, lbFields);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        bool on = false;
        for (const QString& name : checked) on = on || name.compare(column, Qt::CaseInsensitive) == 0;
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
}

void TfrmImportDataConfigure::UpdateTextMode() {
    const bool fixed = rbFixed->isChecked();
    gbDelimited->setEnabled(!fixed);
    grdFields->setColumnHidden(1, !fixed);
    grdFields->setColumnHidden(2, !fixed);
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
        for (int i = 0; i < 6; ++i)
            if (rbDelimiter[i]->isChecked()) s.Delimiter = i;
        s.OtherSymbol = txtOtherSymbol->text();
        for (int r = 0; r < grdFields->rowCount(); ++r) {
            const auto cell = [&](int c) { return grdFields->item(r, c) ? grdFields->item(r, c)->text().trimmed() : QString(); };
            if (cell(0).isEmpty()) continue;
            bool ok = false;
            TImportField f;
            f.Name = cell(0);
            if (const int v = cell(1).toInt(&ok); ok) f.Start = v;
            if (const int v = cell(2).toInt(&ok); ok) f.Length = v;
            fields.push_back(f);
        }
    } else {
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
    WriteImportFields(task_, fields, !text);
    accept();
}

bool ConfigureImportData(QWidget* parent, QDomElement task) {
    TfrmImportDataConfigure dialog(parent, task);
    return dialog.exec() == QDialog::Accepted;
}
