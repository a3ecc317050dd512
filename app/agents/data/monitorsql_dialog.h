#pragma once
#include "ui/dialogs/baseform.h"

#include <QDomElement>
#include <QHash>

class QComboBox;
class QGroupBox;
class QLabel;
class QCheckBox;
class QListWidget;
class QProgressBar;
class QPushButton;
class QWidget;
class TCodeEditor;

// The data source, query, primary fields and monitor fields of a Monitor Data Source task.
// OK takes the task's first snapshot and tells when the primary fields do not identify
// every row.
class TfrmMonitorSQLConfigure final : public TfrmBaseForm {
    Q_OBJECT
public:
    TfrmMonitorSQLConfigure(QWidget* parent, QDomElement task);

    // Lists the query's columns in both check lists when the data source or the query
    // changed since the last listing; checked names stay checked.
    void LoadFields();
    void OpenQueryBuilder();
    void ManageSources();
    // The editor's lines, each ended by CR LF.
    QString SqlText() const;

    QComboBox* cbDataSources;
    TCodeEditor* memQuery;
    QListWidget* clbPrimaryFields;
    QListWidget* clbMonitorFields;
    QCheckBox* chkRedeliver;
    QWidget* pnlBusy;
    QProgressBar* pbProgress;

protected:
    void OkClicked() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FillSources(const QString& selected);
    void SetBusy(bool busy);
    QDomElement task_;
    QString loaded_;            // data source and query of the last listing
    QHash<QString, int> types_; // column name -> type code, from the last listing
    QList<QWidget*> controls_;  // disabled while the snapshot is taken
};

bool ConfigureMonitorSql(QWidget* parent, QDomElement task);
