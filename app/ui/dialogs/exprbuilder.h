#pragma once
#include "fields/conditions.h"
#include "ui/dialogs/baseform.h"

#include <QDomElement>

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class TfrmScriptEditor;

// "Custom Conditions": builds a task's condition program from comparisons, or lets the user
// write it; the program is stored in the task's `source` child.
class TfrmExprBuilder final : public TfrmBaseForm {
    Q_OBJECT
public:
    TfrmExprBuilder(QWidget* parent, QDomElement task);

    // Runs the program once as the engine would, without field values, and says whether the
    // task would run.
    void Test();
    const ExprList& Exprs() const { return exprs_; }

protected:
    void OkClicked() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FieldChosen(int index);
    void Add();
    void Remove();
    void Refresh();
    void SetBuilding(bool on);

    QDomElement task_;
    QList<ConditionField> fields_; // the offered fields, ProcessErrors last
    std::unique_ptr<TBaseExpr> current_;
    QStringList valueFields_; // field names in the value list of the current comparison
    ExprList exprs_;

    QComboBox* cbCondition_;
    QComboBox* cbFields_;
    QLabel* lblOperator_;
    QComboBox* cbOperators_;
    QLabel* lblValue_;
    QComboBox* cbValue_;
    QPushButton* cmdAdd_;
    QPushButton* cmdRemove_;
    QListWidget* lbExpressions_;
    TfrmScriptEditor* editor_;
};

// Opens the Custom Conditions dialog for task; true on OK (its `source` is written).
bool EditCustomCondition(QWidget* parent, QDomElement task);
