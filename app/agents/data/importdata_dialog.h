#pragma once
#include "agents/data/datafile_dialog.h"

#include <QDomElement>

class QListWidget;
class QSpinBox;

// "Import Data": the source (text file, data source table, Access file), how its rows
// split into values, and the names of those values for the sub-tasks.
class TfrmImportDataConfigure final : public TfrmDataFileForm {
    Q_OBJECT
public:
    TfrmImportDataConfigure(QWidget* parent, QDomElement task);
    ~TfrmImportDataConfigure() override;

    // Also empty the column list.
    void ApplySource() override;
    bool OpenSource() override;
    // Lists the chosen table's columns, checking those named.
    void LoadColumns(const QStringList& checked);

    QListWidget* lbFields;
    QLineEdit* txtFilter;
    QSpinBox* txtStart;
    QSpinBox* txtEnd;
    // grdFields: Field Name, Start, Length

protected:
    void OkClicked() override;

private:
    void AddFieldRow(const QString& name, const QString& start, const QString& length);

    QDomElement task_;
};

bool ConfigureImportData(QWidget* parent, QDomElement task);
