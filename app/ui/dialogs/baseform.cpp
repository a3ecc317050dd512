#include "ui/dialogs/baseform.h"

#include "ui/help/help.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>

TfrmBaseForm::TfrmBaseForm(QWidget* parent) : QDialog(parent) {
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(true);
    // Only controls of this dialog count, so a dialog opened over it (the Insert Field
    // picker) does not disturb the record, and tracking simply goes on when it closes.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && isAncestorOf(now) && IsTextControl(now)) lastFocused_ = now;
    });
}

bool TfrmBaseForm::IsTextControl(const QWidget* w) {
    if (!w) return false;
    if (qobject_cast<const QLineEdit*>(w)) {
        const QWidget* owner = w->parentWidget();
        return !qobject_cast<const QAbstractSpinBox*>(owner) && !qobject_cast<const QComboBox*>(owner);
    }
    // The text area of a memo is its viewport's parent; the focus lands on the editor itself.
    return qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QTextEdit*>(w);
}

bool TfrmBaseForm::InsertIntoControl(QWidget* target, const QString& text) {
    if (auto* edit = qobject_cast<QLineEdit*>(target)) {
        edit->setText(edit->text() + text);
        return true;
    }
    if (auto* memo = qobject_cast<QPlainTextEdit*>(target)) {
        memo->textCursor().insertText(text);
        return true;
    }
    if (auto* rich = qobject_cast<QTextEdit*>(target)) {
        rich->textCursor().insertText(text);
        return true;
    }
    return false;
}

void TfrmBaseForm::keyPressEvent(QKeyEvent* event) {
    // Keys no control took come here: F1 for help; Esc cancels in QDialog.
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        ShowHelp();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfrmBaseForm::ShowHelp() {
    if (helpTopic_ > 0)
        ShowHelpTopic(helpTopic_);
    else
        ShowHelpTopicForTitle(windowTitle());
}

QPushButton* TfrmBaseForm::AddButton(QBoxLayout* layout, const QString& objectName, const QString& text) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(objectName);
    button->setAutoDefault(false);
    layout->addWidget(button);
    return button;
}

QBoxLayout* TfrmBaseForm::StandardButtons() {
    auto* row = new QHBoxLayout;
    connect(AddButton(row, "cmdHelp", "&Help"), &QPushButton::clicked, this, &TfrmBaseForm::ShowHelp);
    row->addStretch();
    QPushButton* ok = AddButton(row, "cmdOK", "&OK");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { OkClicked(); });
    connect(AddButton(row, "cmdCancel", "&Cancel"), &QPushButton::clicked, this, &QDialog::reject);
    return row;
}

void TfrmBaseForm::FixSize() {
    if (layout()) layout()->setSizeConstraint(QLayout::SetFixedSize);
}
