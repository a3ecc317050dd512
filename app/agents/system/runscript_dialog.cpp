/*
 * Edits the VBScript program of a Run Script task. The constructor loads the stored script into a
 * script editor, or a Sub Main skeleton when none is stored. OkClicked writes the editor's text
 * back as the task's script element. F9 and the Test button both call the editor's RunFromEditor.
 */
#include "agents/system/runscript_dialog.h"

#include "agents/system/runscript.h"
#include "fields/conditions.h"
#include "ui/dialogs/insertfield.h"
#include "ui/dialogs/scripteditor.h"
#include "ui/dialogs/vbhelp.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace {


} // namespace

TfrmRunScriptConfigure::TfrmRunScriptConfigure(QWidget* parent, QDomElement task)
    : TfrmBaseForm(parent), task_(task) {
    setObjectName("frmRunScriptConfigure");
    setWindowTitle(RunScriptType().Caption);
    SetHelpTopic(RunScriptType().HelpTopic);

    editor_ = new TfrmScriptEditor;
    editor_->setObjectName("Editor");
    editor_->setMinimumSize(600, 360);
    auto* group = new QGroupBox("Script Source");
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(editor_);

    auto* bottom = new QHBoxLayout;
    connect(AddButton(bottom, "cmdInsertField", "&Insert Field"), &QPushButton::clicked, this,
            [this] { InsertField(this, task_, LastFocused(), true); });
    connect(AddButton(bottom, "cmdVBScriptHelp", "&VBScript Help"), &QPushButton::clicked, this,
            [] { ShowVBScriptHelp(); });
    connect(AddButton(bottom, "cmdTest", "&Test (F9)"), &QPushButton::clicked, editor_,
            &TfrmScriptEditor::RunFromEditor);
    bottom->addLayout(StandardButtons(), 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group, 1);
    layout->addLayout(bottom);
    FixSize();

    TRunScriptSettings settings;
    settings.Read(task_);
    // An empty stored script shows the skeleton, so a task saved with an empty script reopens with
    // the skeleton too.
    editor_->SetText(settings.Script.isEmpty() ? DefaultScript() : settings.Script);
}

QString TfrmRunScriptConfigure::DefaultScript() {
    // Lines are joined with CRLF, as the runner's error texts are.
    return QStringLiteral("Sub Main()\r\n\r\n'Start your code here...\r\n\r\nEnd Sub");
}

void TfrmRunScriptConfigure::keyPressEvent(QKeyEvent* event) {
    // Only F9 without modifiers runs the script; any other key, including F9 with modifiers, goes
    // to the base form.
    if (event->key() == Qt::Key_F9 && event->modifiers() == Qt::NoModifier) {
        editor_->RunFromEditor();
        return;
    }
    TfrmBaseForm::keyPressEvent(event);
}

void TfrmRunScriptConfigure::OkClicked() {
    // Starting from a default-constructed object loses nothing, because Script is the only field
    // these settings hold.
    TRunScriptSettings settings;
    settings.Script = editor_->Text();
    settings.Write(task_);
    accept();
}

bool ConfigureRunScript(QWidget* parent, QDomElement task) {
    TfrmRunScriptConfigure dialog(parent, task);
    return dialog.exec() == QDialog::Accepted;
}
