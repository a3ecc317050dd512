#pragma once
#include "ui/dialogs/baseform.h"

#include <QDomElement>
#include <memory>

class DbConnection;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTableWidget;

// "Import Data": the source (text file, data source table, Access file), how its rows
// split into values, and the names of those values for the sub-tasks.
class TfrmImportDataConfigure final : public TfrmBaseForm {
    Q_OBJECT
public:
    TfrmImportDataConfigure(QWidget* parent, QDomElement task);
    ~TfrmImportDataConfigure() override;

    // Shows the controls of the chosen source type and empties the table choices.
    void ApplySource();
    // Connects (data source or Access file) and lists the tables; false after saying why.
    bool OpenSource();
    // Lists the chosen table's columns, checking those named.
    void LoadColumns(const QStringList& checked);
    void UpdateTextMode();

    QComboBox* cbSource;
    QLineEdit* txtPath;
    QPushButton* cmdBrowse;
    QComboBox* cbDataSources;
    QPushButton* cmdDataSources;
    QGroupBox* gbTable;
    QComboBox* cbTables;
    QListWidget* lbFields;
    QLineEdit* txtFilter;
    QGroupBox* gbText;
    QRadioButton* rbDelimited;
    QRadioButton* rbFixed;
    QLineEdit* txtTextQualifier;
    QSpinBox* txtStart;
    QSpinBox* txtEnd;
    QGroupBox* gbDelimited;
    QRadioButton* rbDelimiter[6];
    QLineEdit* txtOtherSymbol;
    QTableWidget* grdFields; // Field Name, Start, Length

protected:
    void OkClicked() override;

private:
    void AddFieldRow(const QString& name, const QString& start, const QString& length);

    QDomElement task_;
    std::unique_ptr<DbConnection> connection_;
};

bool ConfigureImportData(QWidget* parent, QDomElement task);
