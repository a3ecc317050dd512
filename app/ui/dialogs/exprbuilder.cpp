/*
 * Edits a task's condition script, stored as the program under the task element's "source" child.
 * Choosing a field makes a new comparison in current_ and fills the operator and value boxes.
 * Choosing an operator enables the value box, and Add moves current_ into exprs_. Refresh then
 * lists exprs_ and puts their combined program in the script editor. OK writes the combined
 * program, or the editor text when nothing is listed. Test runs the editor text through TScripting
 * without closing.
 */
#include "ui/dialogs/exprbuilder.h"

#include "core/helpers.h"
#include "core/interaction.h"
#include "fields/scripting.h"
#include "ui/dialogs/scripteditor.h"
#include "ui/dialogs/vbhelp.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The same element name is used for reading and writing, so a saved program is read back next
// time.
const QString SourceElement = QStringLiteral("source");

QComboBox* Combo(const QString& objectName, bool editable = false) {
    auto* box = new QComboBox;
    box->setObjectName(objectName);
    box->setEditable(editable);
    box->setMinimumWidth(150);
    // This keeps long field names from widening the box and the dialog.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    return box;
}

} // namespace

TfrmExprBuilder::TfrmExprBuilder(QWidget* parent, QDomElement task) : TfrmBaseForm(parent), task_(task) {
    setObjectName("frmExprBuilder");
    setWindowTitle("Custom Conditions");
    setSizeGripEnabled(true);

    cbCondition_ = Combo("cbCondition");
    cbCondition_->setMinimumWidth(70);
    // The joiner box starts disabled. Its current text, "AND" at first, is stored as the Joiner of
    // every comparison added.
    cbCondition_->addItems({"AND", "OR", "NOT"});
    cbFields_ = Combo("cbFields");
    cbOperators_ = Combo("cbOperators");
    cbValue_ = Combo("cbValue", true);
    lblOperator_ = new QLabel("Operator");
    lblValue_ = new QLabel("Value");
    auto* builder = new QGroupBox("Expression Builder");
    auto* grid = new QGridLayout(builder);
    grid->addWidget(new QLabel("Field"), 0, 1);
    grid->addWidget(lblOperator_, 0, 2);
    grid->addWidget(lblValue_, 0, 3);
    grid->addWidget(cbCondition_, 1, 0);
    grid->addWidget(cbFields_, 1, 1);
    grid->addWidget(cbOperators_, 1, 2);
    grid->addWidget(cbValue_, 1, 3);
    cmdAdd_ = new QPushButton("&Add");
    cmdAdd_->setObjectName("cmdAdd");
    // With auto-default off, these buttons never become the default button when focused, so Enter
    // does not add or remove.
    cmdAdd_->setAutoDefault(false);
    grid->addWidget(cmdAdd_, 1, 4);
    grid->addWidget(new QLabel("Conditions:"), 2, 0, 1, 4);
    lbExpressions_ = new QListWidget;
    lbExpressions_->setObjectName("lbExpressions");
    QFont bold = lbExpressions_->font();
    bold.setBold(true);
    lbExpressions_->setFont(bold);
    lbExpressions_->setMinimumHeight(90);
    grid->addWidget(lbExpressions_, 3, 0, 2, 4);
    cmdRemove_ = new QPushButton("&Remove");
    cmdRemove_->setObjectName("cmdRemove");
    cmdRemove_->setAutoDefault(false);
    grid->addWidget(cmdRemove_, 3, 4, Qt::AlignTop);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
    grid->setColumnStretch(3, 1);

    editor_ = new TfrmScriptEditor;
    editor_->setObjectName("Editor");
    editor_->setMinimumSize(560, 200);
    auto* script = new QGroupBox("Condition Script");
    auto* scriptLayout = new QVBoxLayout(script);
    scriptLayout->addWidget(editor_);

    auto* tools = new QHBoxLayout;
    connect(AddButton(tools, "cmdTest", "&Test (F9)"), &QPushButton::clicked, this, &TfrmExprBuilder::Test);
    connect(AddButton(tools, "cmdVBScriptHelp", "&VBScript Help"), &QPushButton::clicked, this,
            [] { ShowVBScriptHelp(); });
    tools->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(builder);
    layout->addWidget(script, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addLayout(tools);
    bottom->addLayout(StandardButtons(), 1);
    layout->addLayout(bottom);

    // Show: the offered fields, then ProcessErrors; the stored program.
    fields_ = EnclosingFields(task_);
    // ProcessErrors is offered as a boolean after the task's fields. cbFields_ lists fields_ in
    // the same order, which FieldChosen relies on when it uses the index.
    fields_.append({ProcessErrorsField, BooleanFieldType});
    for (const ConditionField& f : fields_)
        cbFields_->addItem(f.Name);
    cbFields_->setCurrentIndex(-1);
    // At the start only the field box accepts input; operators, values, the joiner, Add and Remove
    // wait.
    SetBuilding(false);
    cbCondition_->setEnabled(false);
    cmdRemove_->setEnabled(false);
    // Without a stored program the editor stays empty.
    if (const auto program = ReadProgram(task_, SourceElement)) editor_->SetText(*program);

    // activated fires only on a user choice, so clearing the box in Add does not call FieldChosen.
    connect(cbFields_, &QComboBox::activated, this, &TfrmExprBuilder::FieldChosen);
    connect(cbOperators_, &QComboBox::activated, this, [this] {
        lblValue_->setEnabled(true);
        cbValue_->setEnabled(true);
        cbValue_->setFocus();
    });
    connect(cbValue_, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { cmdAdd_->setEnabled(current_ && !text.isEmpty()); });
    connect(cmdAdd_, &QPushButton::clicked, this, &TfrmExprBuilder::Add);
    connect(cmdRemove_, &QPushButton::clicked, this, &TfrmExprBuilder::Remove);
    connect(lbExpressions_, &QListWidget::itemClicked, this, [this] { cmdRemove_->setEnabled(true); });
    resize(640, 560);
    cbFields_->setFocus();
}

// Enables or disables the operator and value boxes, their labels and Add.
void TfrmExprBuilder::SetBuilding(bool on) {
    // Everything is disabled first, and then only the operator box and its label come back. The
    // value box waits until an operator is chosen (the lambda above).
    for (QWidget* w :
         std::initializer_list<QWidget*>{lblOperator_, cbOperators_, lblValue_, cbValue_, cmdAdd_})
        w->setEnabled(false);
    if (on) {
        lblOperator_->setEnabled(true);
        cbOperators_->setEnabled(true);
    }
}

void TfrmExprBuilder::FieldChosen(int index) {
    if (index < 0 || index >= fields_.size()) return;
    const ConditionField& field = fields_[index];
    cbOperators_->clear();
    cbValue_->clear();
    // Each field choice makes a new comparison and drops any unfinished one.
    current_ = CreateExpr(KindOfType(field.Type));
    valueFields_.clear();
    // The values offered are the other fields of the same type, so a field can be compared with a
    // field. With A and B as integers and C as text, choosing A offers only B.
    for (const ConditionField& other : fields_)
        if (other.Name != field.Name && other.Type == field.Type) valueFields_ << other.Name;
    cbValue_->addItems(valueFields_);
    // Boolean fields also get TRUE and FALSE at the top.
    if (KindOfType(field.Type) == FieldKind::Boolean) cbValue_->insertItems(0, {"TRUE", "FALSE"});
    cbValue_->setCurrentIndex(-1);
    // The editable box starts blank, so Add stays disabled until a value is picked or typed.
    cbValue_->clearEditText();
    cbOperators_->addItems(current_->Operators);
    cbOperators_->setCurrentIndex(-1);
    SetBuilding(true);
    cbOperators_->setFocus();
}

void TfrmExprBuilder::Add() {
    if (!current_ || cbOperators_->currentIndex() < 0 || cbValue_->currentText().isEmpty()) return;
    current_->FieldName = cbFields_->currentText();
    current_->OperatorIndex = cbOperators_->currentIndex();
    current_->Values << cbValue_->currentText();
    // A typed value counts as a field when it equals one of the same-type field names.
    current_->ValueIsField = valueFields_.contains(cbValue_->currentText());
    current_->Joiner = cbCondition_->currentText();
    // After the move current_ is null, so Add stays disabled until another field is chosen.
    exprs_.push_back(std::move(current_));
    cbFields_->setCurrentIndex(-1);
    cbOperators_->clear();
    cbValue_->clear();
    SetBuilding(false);
    cbCondition_->setEnabled(true);
    Refresh();
}

void TfrmExprBuilder::Remove() {
    const int row = lbExpressions_->currentRow();
    // List rows match exprs_ indexes because Refresh adds one line per comparison in order.
    if (row < 0 || row >= static_cast<int>(exprs_.size())) return;
    exprs_.erase(exprs_.begin() + row);
    Refresh();
}

void TfrmExprBuilder::Refresh() {
    lbExpressions_->clear();
    for (size_t i = 0; i < exprs_.size(); ++i)
        lbExpressions_->addItem(ExprLine(exprs_, i));
    // With no comparisons left, the joiner box is disabled again. Remove waits for a new click on
    // a row.
    if (exprs_.empty()) cbCondition_->setEnabled(false);
    cmdRemove_->setEnabled(false);
    // Removing the last comparison keeps the program last built.
    if (const QString combined = CombineExprs(exprs_); !combined.isEmpty())
        editor_->SetText(ConditionProgram(combined));
}

void TfrmExprBuilder::OkClicked() {
    // Listed comparisons win over hand edits of the program.
    const QString program = exprs_.empty() ? editor_->Text() : ConditionProgram(CombineExprs(exprs_));
    // The program is written before accept, so the task changes only on OK.
    WriteProgram(task_, SourceElement, program);
    accept();
}

void TfrmExprBuilder::keyPressEvent(QKeyEvent* event) {
    // Only plain F9 runs the test; F9 with modifiers goes to the base handler.
    if (event->key() == Qt::Key_F9 && event->modifiers() == Qt::NoModifier) {
        Test();
        return;
    }
    TfrmBaseForm::keyPressEvent(event);
}

void TfrmExprBuilder::Test() {
    try {
        TScripting host;
        host.ScriptCode = TScripting::WrapInMain(editor_->Text());
        // Both flags start false, so the result reflects only what the script sets. The editor
        // text is wrapped in Main, and Main is the procedure run.
        host.Task.Execute = false;
        host.Process.Errors = false;
        host.RunScript(QStringLiteral("Main"));
        ShowInfo(host.Task.Execute ? QStringLiteral("Task will be executed.")
                                   : QStringLiteral("Task will NOT be executed."));
        // The error box follows the result box, so after a script error both are shown.
        if (host.ErrorFlag) ShowError(host.ErrorText);
    } catch (const std::exception& e) {
        // Exceptions thrown while running are shown as error text instead of leaving the slot.
        ShowError(QString::fromUtf8(e.what()));
    }
}

bool EditCustomCondition(QWidget* parent, QDomElement task) {
    // QDomElement copies share the same node, so the program is written into the caller's
    // document. True means OK was pressed and the program was written.
    TfrmExprBuilder dialog(parent, task);
    return dialog.exec() == QDialog::Accepted;
}
