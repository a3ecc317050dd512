#pragma once
#include "ui/dialogs/baseform.h"

#include <QDomElement>
#include <memory>

class DbConnection;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;

// "Export Data": the destination (text file, data source table, Access file) and its
// columns. The parent task's fields are the choices of the field columns.
class TfrmExportDataConfigure final : public TfrmBaseForm {
    Q_OBJECT
public:
    TfrmExportDataConfigure(QWidget* parent, QDomElement task);
    ~TfrmExportDataConfigure() override;

    // Shows the controls of the chosen destination type and empties the table choices.
    void ApplySource();
    // Connects to the chosen data source and lists its tables; false after saying why.
    bool OpenSource();
    // Lists the chosen table's columns as destination choices.
    void LoadColumns();
    void UpdateTextMode();

    QComboBox* cbSource;
    QLineEdit* txtPath;
    QPushButton* cmdBrowse;
    QComboBox* cbDataSources;
    QPushButton* cmdDataSources;
    QGroupBox* gbTable;
    QComboBox* cbTables;
    QTableWidget* grdMapping; // Source Field, Destination Field
    QGroupBox* gbText;
    QRadioButton* rbDelimited;
    QRadioButton* rbFixed;
    QLineEdit* txtTextQualifier;
    QGroupBox* gbDelimited;
    QRadioButton* rbDelimiter[6]; // Tab, Semicolon, Comma, Space, None, Other Symbol
    QLineEdit* txtOtherSymbol;
    QTableWidget* grdFields; // Field Name, Header Name, Length, Pad Char, Left Pad

protected:
    void OkClicked() override;

private:
    void AddFieldRow(const QString& name, const QString& header, int length, const QString& pad, bool left);
    void AddMappingRow(const QString& source, const QString& dest);
    void KeepBlankRow(QTableWidget* grid);

    QDomElement task_;
    QStringList parentFields_;
    QStringList columns_;
    std::unique_ptr<DbConnection> connection_;
};

bool ConfigureExportData(QWidget* parent, QDomElement task);
