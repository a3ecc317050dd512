#pragma once
#include "ui/dialogs/baseform.h"

#include <QDomElement>

class QComboBox;
class TCodeEditor;

// The data source and the statement of an Exec SQL task. OK
// also lists a SELECT's result columns in the task's "fields" element, for the sub-tasks.
class TfrmExecSQLConfigure final : public TfrmBaseForm {
    Q_OBJECT
public:
    TfrmExecSQLConfigure(QWidget* parent, QDomElement task);

    // Runs the statement: a SELECT's rows in the results window, any other statement after
    // a question.
    void Test();
    void OpenQueryBuilder();
    void ManageSources();
    // The editor's lines, each ended by CR LF.
    QString SqlText() const;

    QComboBox* cbDataSources;
    TCodeEditor* memQuery;

protected:
    void OkClicked() override;

private:
    void FillSources(const QString& selected);
    // The two checks of Test and OK; false after telling what is missing.
    bool CheckInput();
    QDomElement task_;
};

bool ConfigureExecSql(QWidget* parent, QDomElement task);
