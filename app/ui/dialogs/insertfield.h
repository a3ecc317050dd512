#pragma once
#include "ui/dialogs/baseform.h"

#include <QDomElement>

class QLineEdit;
class QListWidget;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

// "Insert Field": builds a text of field references from the enclosing task's data fields,
// the date and time tokens and the global fields.
class TfrmInsertField final : public TfrmBaseForm {
    Q_OBJECT
public:
    TfrmInsertField(QWidget* parent, const QDomElement& task);

    // The text as built; in script mode each reference becomes a variable read.
    QString Result(bool scriptMode) const;

    // The date and time tokens with their descriptions, in the order the page lists them.
    static const QList<std::pair<QString, QString>>& DateTimeTokens();

private:
    void Append(const QString& name);
    QTabWidget* tbFunctions_;
    QListWidget* lbDataFields_;
    QTreeWidget* lbSystem_;
    QTreeWidget* lbGlobals_;
    QTreeWidget* lbOther_;
    QLineEdit* txtFields_;
};

// Shows the picker for task and, on OK, puts the text into target (the calling dialog's last
// focused text control; nothing happens for none). Script mode turns each reference into a
// variable read first.
void InsertField(QWidget* parent, const QDomElement& task, QWidget* target, bool scriptMode);
