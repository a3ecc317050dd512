/*
 * Two dialogs over the global fields held by Globals(): TfrmEditValue collects a name, a value and
 * a password flag, and TfrmGlobalFields lists the stored fields and runs Add, Edit and Delete
 * through that dialog. Each change is passed to Globals() as soon as the edit dialog is accepted.
 * The list is then rebuilt by Fill from Globals().List() instead of being patched, so after a
 * change the rows come from the store. The Edit and Delete buttons follow the selection, and Fill
 * clears the selection, so after any change both buttons start disabled.
 */
#include "ui/dialogs/globalfields.h"

#include "core/globals.h"
#include "core/interaction.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Add passes the rejected name as the one argument for the %s placeholder.
const QString DuplicateField = QStringLiteral("Another field with the name \"%s\" already exists.");

// Names are keys of globals.ini: a blank typed into the name becomes "_" (a pasted name is
// taken as it is).
class SpaceToUnderscore final : public QObject {
public:
    using QObject::QObject;

protected:
    // A key press whose text is a single space is swallowed, and "_" is inserted at the cursor
    // instead; returning false lets every other event through, pasted text included.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->text() == " ") {
            // The filter is installed only on txtName, so watched is always a QLineEdit here.
            static_cast<QLineEdit*>(watched)->insert("_");
            return true;
        }
        return false;
    }
};

} // namespace

TfrmEditValue::TfrmEditValue(QWidget* parent) : TfrmBaseForm(parent) {
    setObjectName("frmEditValue");
    setWindowTitle("Edit Field");
    txtName = new QLineEdit;
    txtName->setObjectName("txtName");
    // The filter is parented to the edit, so it is destroyed with it.
    txtName->installEventFilter(new SpaceToUnderscore(txtName));
    txtValue = new QLineEdit;
    txtValue->setObjectName("txtValue");
    txtValue->setMinimumWidth(260);
    cbPassword = new QCheckBox("Password Field");
    cbPassword->setObjectName("cbPassword");
    // Edit sets this check before filling the value, so a stored password field shows its value
    // masked from the start.
    connect(cbPassword, &QCheckBox::toggled, this,
            [this](bool on) { txtValue->setEchoMode(on ? QLineEdit::Password : QLineEdit::Normal); });

    auto* form = new QFormLayout;
    form->addRow("Name", txtName);
    form->addRow("Value", txtValue);
    form->addRow(QString(), cbPassword);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    QPushButton* ok = AddButton(buttons, "cmdOK", "&OK");
    ok->setDefault(true);
    // OK goes through OkClicked for the name check rather than accepting directly.
    connect(ok, &QPushButton::clicked, this, [this] { OkClicked(); });
    connect(AddButton(buttons, "cmdCancel", "&Cancel"), &QPushButton::clicked, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    FixSize();
}

void TfrmEditValue::OkClicked() {
    // A name that is already stored (Edit) is not checked again.
    const QString problem = txtName->isEnabled() ? GlobalFields::CheckName(txtName->text()) : QString();
    if (!problem.isEmpty()) {
        ShowInfo(problem);
        // The dialog stays open with focus on the name so it can be corrected.
        txtName->setFocus();
        return;
    }
    accept();
}

TfrmGlobalFields::TfrmGlobalFields(QWidget* parent) : TfrmBaseForm(parent) {
    setObjectName("frmGlobalFields");
    setWindowTitle("Global Field Manager");

    lbGlobals_ = new QTreeWidget;
    lbGlobals_->setObjectName("lbGlobals");
    lbGlobals_->setHeaderLabels({"Field", "Value"});
    lbGlobals_->setRootIsDecorated(false);
    lbGlobals_->setAllColumnsShowFocus(true);
    lbGlobals_->header()->resizeSection(0, 170);
    lbGlobals_->setMinimumSize(420, 280);
    auto* group = new QGroupBox("Global Fields");
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(lbGlobals_);

    auto* buttons = new QVBoxLayout;
    buttons->addSpacing(group->fontMetrics().height()); // level with the list, below the group's title
    connect(AddButton(buttons, "cmdAdd", "&Add"), &QPushButton::clicked, this, &TfrmGlobalFields::Add);
    cmdEdit_ = AddButton(buttons, "cmdEdit", "&Edit");
    cmdDelete_ = AddButton(buttons, "cmdDelete", "&Delete");
    connect(cmdEdit_, &QPushButton::clicked, this, &TfrmGlobalFields::Edit);
    connect(cmdDelete_, &QPushButton::clicked, this, &TfrmGlobalFields::Delete);
    buttons->addStretch();
    connect(AddButton(buttons, "cmdHelp", "&Help"), &QPushButton::clicked, this, &TfrmBaseForm::ShowHelp);
    connect(AddButton(buttons, "cmdClose", "&Close"), &QPushButton::clicked, this, &QDialog::accept);

    connect(lbGlobals_, &QTreeWidget::itemSelectionChanged, this, &TfrmGlobalFields::UpdateButtons);
    // Double-click edits only while the Edit button is enabled, that is, while a row is selected.
    connect(lbGlobals_, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (cmdEdit_->isEnabled()) Edit();
    });

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(group, 1);
    layout->addLayout(buttons);
    FixSize();
    // Fill runs last because UpdateButtons needs cmdEdit_ and cmdDelete_ to exist already.
    Fill();
}

// Rows follow the order of Globals().List(), and the second column holds ShownValue rather than
// the plain value.
void TfrmGlobalFields::Fill() {
    lbGlobals_->clear();
    for (const GlobalField& g : Globals().List())
        lbGlobals_->addTopLevelItem(new QTreeWidgetItem(QStringList{g.name, g.ShownValue()}));
    // Clearing both the current item and the selection leaves Edit and Delete disabled until the
    // user picks a row again.
    lbGlobals_->setCurrentItem(nullptr);
    lbGlobals_->clearSelection();
    UpdateButtons();
}

// Returns the name column of the first selected row, or an empty string when nothing is selected.
QString TfrmGlobalFields::SelectedName() const {
    const QList<QTreeWidgetItem*> selected = lbGlobals_->selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->text(0);
}

void TfrmGlobalFields::UpdateButtons() {
    const bool any = !lbGlobals_->selectedItems().isEmpty();
    cmdEdit_->setEnabled(any);
    cmdDelete_->setEnabled(any);
}

// The dialog checks only the form of the name, so a name that is already taken is caught here
// after it closes, and nothing is added.
void TfrmGlobalFields::Add() {
    TfrmEditValue dialog(this);
    if (dialog.exec() != QDialog::Accepted) return;
    const QString name = dialog.txtName->text();
    if (Globals().Contains(name)) {
        ShowInfo(DuplicateField, {name});
        return;
    }
    QString error;
    // Globals().Add reports a failure through error; the list is refilled either way.
    if (!Globals().Add(name, dialog.txtValue->text(), dialog.cbPassword->isChecked(), &error))
        ShowError(error);
    Fill();
}

// The field is looked up again by name before the dialog opens, because the stored value may
// differ from the row shown.
void TfrmGlobalFields::Edit() {
    const QString name = SelectedName();
    const std::optional<GlobalField> field = Globals().Find(name);
    if (!field) { // deleted from the file meanwhile
        Fill();
        return;
    }
    TfrmEditValue dialog(this);
    dialog.txtName->setText(name);
    // The name cannot be changed here, and disabling it also makes OkClicked skip the name check.
    dialog.txtName->setEnabled(false);
    dialog.cbPassword->setChecked(field->password);
    dialog.cbPassword->setEnabled(false); // the flag of a field never changes
    // The dialog offers the plain value for editing, while the list shows ShownValue.
    dialog.txtValue->setText(field->PlainValue());
    if (dialog.exec() != QDialog::Accepted) return;
    QString error;
    // Only the value is passed on; the name and the password flag stay as stored.
    if (!Globals().Edit(name, dialog.txtValue->text(), &error)) ShowError(error);
    Fill();
}

void TfrmGlobalFields::Delete() {
    QString error;
    // An error is shown only when Delete fails with a message; a failure that leaves error empty
    // shows nothing.
    if (!Globals().Delete(SelectedName(), &error) && !error.isEmpty()) ShowError(error);
    // Read back rather than drop the line: with both x and *x in the file the plain key goes
    // first, whichever line was selected.
    Fill();
}

// The dialog is modal, and nothing is returned because each change has already gone to Globals()
// before it closes.
void ShowGlobalFieldManager(QWidget* parent) {
    TfrmGlobalFields dialog(parent);
    dialog.exec();
}
