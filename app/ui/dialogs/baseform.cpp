#include "ui/dialogs/baseform.h"

#include "ui/help/help.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <algorithm>

namespace {

bool TakesTabFocus(const QWidget* w) {
    return (w->focusPolicy() & Qt::TabFocus) != 0;
}

// The button row of a dialog, which Tab reaches after every field.
bool IsDialogButton(const QWidget* w) {
    const QString name = w->objectName();
    return qobject_cast<const QPushButton*>(w) &&
           (name == QLatin1String("cmdOK") || name == QLatin1String("cmdCancel") ||
            name == QLatin1String("cmdClose") || name == QLatin1String("cmdHelp"));
}

// A control the user fills in: anything that takes focus but a push or tool button.
bool IsField(const QWidget* w) {
    if (qobject_cast<const QPushButton*>(w) || qobject_cast<const QToolButton*>(w) ||
        qobject_cast<const QTabBar*>(w))
        return false;
    return TakesTabFocus(w);
}

void CollectWidget(QWidget* w, QList<QWidget*>& out);

void CollectLayout(const QLayout* layout, QList<QWidget*>& out) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* w = item->widget())
            CollectWidget(w, out);
        else if (const QLayout* inner = item->layout())
            CollectLayout(inner, out);
    }
}

// The focusable controls under w in reading order: layouts in their order, pages of tabs
// and stacks in index order. A control that takes focus is a leaf (its parts are its own).
void CollectWidget(QWidget* w, QList<QWidget*>& out) {
    if (w->isWindow()) return;
    if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
        out << tabs->tabBar(); // where the tab widget's focus goes
        for (int i = 0; i < tabs->count(); ++i)
            CollectWidget(tabs->widget(i), out);
        return;
    }
    if (auto* stack = qobject_cast<QStackedWidget*>(w)) {
        for (int i = 0; i < stack->count(); ++i)
            CollectWidget(stack->widget(i), out);
        return;
    }
    if (auto* splitter = qobject_cast<QSplitter*>(w)) {
        for (int i = 0; i < splitter->count(); ++i)
            CollectWidget(splitter->widget(i), out);
        return;
    }
    if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
        if (scroll->widget()) CollectWidget(scroll->widget(), out);
        return;
    }
    const bool container = qobject_cast<QGroupBox*>(w) || !TakesTabFocus(w);
    if (TakesTabFocus(w)) out << w;
    // Controls placed in a list's cells follow the list.
    if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
        for (QObject* child : view->viewport()->children())
            if (auto* cell = qobject_cast<QWidget*>(child); cell && !cell->isWindow()) CollectWidget(cell, out);
        return;
    }
    if (!container) return;
    if (w->layout()) {
        CollectLayout(w->layout(), out);
        return;
    }
    for (QObject* child : w->children())
        if (auto* cw = qobject_cast<QWidget*>(child)) CollectWidget(cw, out);
}

} // namespace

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

void TfrmBaseForm::showEvent(QShowEvent* event) {
    if (!arranged_) {
        arranged_ = true;
        ArrangeFocus();
    }
    QDialog::showEvent(event);
}

void TfrmBaseForm::ArrangeFocus() {
    if (!layout()) return;
    QList<QWidget*> order;
    CollectLayout(layout(), order);
    // Fields first, then the buttons in the order they stand.
    std::stable_partition(order.begin(), order.end(), [](const QWidget* w) { return !IsDialogButton(w); });
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);

    // A focus the dialog chose itself stays; a button is never where typing starts.
    if (QWidget* chosen = focusWidget(); chosen && IsField(chosen)) return;
    for (QWidget* w : order) {
        if (IsField(w) && w->isEnabled() && w->isVisibleTo(this)) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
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
