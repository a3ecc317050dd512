/*
 * Field picker dialog whose four tabs offer the enclosing task's data fields, the date and time
 * tokens, the global fields and an "Other" list that gets no rows. Double-clicking an entry
 * appends it, wrapped in braces, to a line edit. InsertField shows the dialog and, on OK, hands
 * the built text to TfrmBaseForm::InsertIntoControl for the target, first passing it through
 * FieldsToScript in script mode. The text can also be typed by hand, since Result reads whatever
 * the line edit holds.
 */
#include "ui/dialogs/insertfield.h"

#include "core/globals.h"
#include "fields/conditions.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Shared setup of the two-column lists: the first column is always headed "Variable", and the last
// one stretches to fill the width.
QTreeWidget* TwoColumnList(const QString& objectName, const QString& second) {
    auto* list = new QTreeWidget;
    list->setObjectName(objectName);
    list->setHeaderLabels({"Variable", second});
    list->setRootIsDecorated(false);
    list->setAllColumnsShowFocus(true);
    list->header()->setStretchLastSection(true);
    return list;
}

} // namespace

// The list is built on the first call and kept for the program's life; its order is the order of
// the Date && Time tab.
const QList<std::pair<QString, QString>>& TfrmInsertField::DateTimeTokens() {
    static const QList<std::pair<QString, QString>> tokens = {
        {"YYYY", "Returns the year as a four-digit number (0000-9999)"},
        {"YY", "Returns the year as a two-digit number (00-99)"},
        {"M", "Returns the month as a number without a leading zero (1-12)"},
        {"MM", "Returns the month as a number with a leading zero (01-12) "},
        {"MMM", "Returns the month as an abbreviation (Jan-Dec)"},
        {"MMMM", "Returns the month as a full name (January-December)"},
        {"D", "Returns the day as a number without a leading zero (1-31)"},
        {"DD", "Returns the day as a number with a leading zero (01-31)"},
        {"DDD", "Returns the day as an abbreviation (Sun-Sat)"},
        {"DDDD", "Returns the day as a full name (Sunday-Saturday)"},
        {"H", "Displays the hour without a leading zero (0-23)"},
        {"HH", "Displays the hour with a leading zero (00-23)"},
        {"N", "Displays the minute without a leading zero (0-59)"},
        {"NN", "Displays the minute with a leading zero (00-59)"},
        {"S", "Displays the second without a leading zero (0-59)"},
        {"SS", "Displays the second with a leading zero (00-59)"},
        {"Z", "Displays the millisecond without a leading zero (0-999)"},
        {"ZZ", "Displays the millisecond with a leading zero (000-999)"},
        {"AM/PM", "Uses the 12-hour clock for the preceding h or hh specifier"},
    };
    return tokens;
}

TfrmInsertField::TfrmInsertField(QWidget* parent, const QDomElement& task) : TfrmBaseForm(parent) {
    setObjectName("frmInsertField");
    setWindowTitle("Insert Field");

    lbDataFields_ = new QListWidget;
    lbDataFields_->setObjectName("lbDataFields");
    const QStringList names = EnclosingFieldNames(task);
    lbDataFields_->addItems(names);
    // With no names, a disabled placeholder row stands in, and being disabled it cannot be
    // double-clicked into the text.
    if (names.isEmpty()) {
        lbDataFields_->addItem("No data fields available.");
        lbDataFields_->setEnabled(false);
    }

    lbSystem_ = TwoColumnList("lbSystem", "Description");
    for (const auto& [token, description] : DateTimeTokens())
        lbSystem_->addTopLevelItem(new QTreeWidgetItem(QStringList{token, description}));
    lbSystem_->header()->resizeSection(0, 80);

    lbGlobals_ = TwoColumnList("lbGlobals", "Value");
    for (const GlobalField& g : Globals().List())
        lbGlobals_->addTopLevelItem(new QTreeWidgetItem(QStringList{g.name, g.ShownValue()}));
    lbGlobals_->header()->resizeSection(0, 160);

    // lbOther_ gets no rows and no double-click handler, so the Other tab stays empty.
    lbOther_ = TwoColumnList("lbOther", "Description");

    tbFunctions_ = new QTabWidget;
    tbFunctions_->setObjectName("tbFunctions");
    tbFunctions_->addTab(lbDataFields_, "Data Fields");
    // "&&" shows a single ampersand in the tab title instead of marking a mnemonic.
    tbFunctions_->addTab(lbSystem_, "Date && Time");
    tbFunctions_->addTab(lbGlobals_, "Global Fields");
    tbFunctions_->addTab(lbOther_, "Other");

    txtFields_ = new QLineEdit;
    txtFields_->setObjectName("txtFields");

    // A data field row is appended as its full text, whereas tree rows use column 0 only.
    connect(lbDataFields_, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { Append(item->text()); });
    for (QTreeWidget* list : {lbSystem_, lbGlobals_})
        connect(list, &QTreeWidget::itemDoubleClicked, this,
                [this](QTreeWidgetItem* item) { Append(item->text(0).trimmed()); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tbFunctions_, 1);
    auto* hint = new QLabel("Double-click a field to add it to the text below.");
    layout->addWidget(hint);
    layout->addWidget(txtFields_);
    layout->addLayout(StandardButtons());
    tbFunctions_->setMinimumSize(540, 320);
    FixSize();
}

// The reference is appended at the end, not at the cursor; for example, double-clicking YYYY and
// then DD on an empty text gives "{YYYY}{DD}".
void TfrmInsertField::Append(const QString& name) {
    txtFields_->setText(txtFields_->text() + "{" + name + "}");
}

QString TfrmInsertField::Result(bool scriptMode) const {
    // Script mode leaves the conversion to FieldsToScript; plain mode returns the text as it is.
    return scriptMode ? FieldsToScript(txtFields_->text()) : txtFields_->text();
}

void InsertField(QWidget* parent, const QDomElement& task, QWidget* target, bool scriptMode) {
    TfrmInsertField dialog(parent, task);
    // On Cancel the target is left untouched.
    if (dialog.exec() != QDialog::Accepted) return;
    TfrmBaseForm::InsertIntoControl(target, dialog.Result(scriptMode));
}
