#pragma once
#include "ui/dialogs/baseform.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;

// "Edit Field": the name, value and password flag of one global field.
class TfrmEditValue final : public TfrmBaseForm {
    Q_OBJECT
public:
    explicit TfrmEditValue(QWidget* parent = nullptr);

    QLineEdit* txtName;
    QLineEdit* txtValue;
    QCheckBox* cbPassword;

protected:
    void OkClicked() override;
};

// "Global Field Manager": lists the fields of globals.ini and adds, edits and deletes them.
// Every change is written to the file at once.
class TfrmGlobalFields final : public TfrmBaseForm {
    Q_OBJECT
public:
    explicit TfrmGlobalFields(QWidget* parent = nullptr);

    // Reads the fields again from the file.
    void Fill();
    void Add();
    void Edit();
    void Delete();

private:
    QString SelectedName() const;
    void UpdateButtons();
    QTreeWidget* lbGlobals_;
    QPushButton* cmdEdit_;
    QPushButton* cmdDelete_;
};

// Opens the Global Field Manager.
void ShowGlobalFieldManager(QWidget* parent);
