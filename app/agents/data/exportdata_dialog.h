#pragma once
#include "agents/data/datafile_dialog.h"

#include <QDomElement>

// "Export Data": the destination (text file, data source table, Access file) and its
// columns. The parent task's fields are the choices of the field columns.
class TfrmExportDataConfigure final : public TfrmDataFileForm {
    Q_OBJECT
public:
    TfrmExportDataConfigure(QWidget* parent, QDomElement task);
    ~TfrmExportDataConfigure() override;

    // Also empties the column mapping.
    void ApplySource() override;
    // Lists the chosen table's columns as destination choices.
    void LoadColumns();

    QTableWidget* grdMapping; // Source Field, Destination Field
    // grdFields: Field Name, Header Name, Length, Pad Char, Left Pad

protected:
    void OkClicked() override;

private:
    void AddFieldRow(const QString& name, const QString& header, int length, const QString& pad, bool left);
    void AddMappingRow(const QString& source, const QString& dest);
    void KeepBlankRow(QTableWidget* grid);

    QDomElement task_;
    QStringList parentFields_;
    QStringList columns_;
};

bool ConfigureExportData(QWidget* parent, QDomElement task);
