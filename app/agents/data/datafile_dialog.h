#pragma once
#include "ui/dialogs/baseform.h"

#include <QStringList>
#include <memory>
#include <vector>

class DbConnection;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;

// What the Export Data and Import Data dialogs share: the type and place of the file or
// table, the table group, and the text file's layout (delimited or fixed, qualifier,
// delimiter). Each dialog adds its own fields and lays out the text group.
class TfrmDataFileForm : public TfrmBaseForm {
    Q_OBJECT
public:
    ~TfrmDataFileForm() override;

    // Shows the controls of the chosen type and empties the table choices.
    virtual void ApplySource();
    // Connects (data source or Access file) and lists the tables; false after saying why.
    virtual bool OpenSource();
    // Enables the delimiter choice or the fixed-length columns of grdFields.
    void UpdateTextMode();

    QComboBox* cbSource;
    QLineEdit* txtPath;
    QPushButton* cmdBrowse;
    QComboBox* cbDataSources;
    QPushButton* cmdDataSources;
    QGroupBox* gbTable;
    QComboBox* cbTables;
    QGroupBox* gbText;
    QRadioButton* rbDelimited;
    QRadioButton* rbFixed;
    QLineEdit* txtTextQualifier;
    QGroupBox* gbDelimited;
    QRadioButton* rbDelimiter[6]; // Tab, Semicolon, Comma, Space, None, Other Symbol
    QLineEdit* txtOtherSymbol;
    QTableWidget* grdFields;

protected:
    // typeLabel and placeLabel name the first two rows ("Source Type", "Source"); saving
    // picks the file with a save dialog. grdFields gets the given columns, of which
    // fixedColumns are shown only for fixed-length files.
    TfrmDataFileForm(QWidget* parent, const QString& typeLabel, const QString& placeLabel, bool saving,
                     const QStringList& fieldColumns, std::vector<int> fixedColumns);

    // Shows a stored type, data source and text layout.
    void ShowSource(const QString& source, const QString& profile, const QString& path);
    void ShowTextLayout(bool delimited, const QString& qualifier, int delimiter, const QString& otherSymbol);
    int CheckedDelimiter() const;
    // The chosen table's columns; empty after saying why.
    QStringList TableColumns();

    QGroupBox* gbSettings;
    std::unique_ptr<DbConnection> connection_;

private:
    std::vector<int> fixedColumns_;
};

// The choices of the first row, in the order the stored index would follow.
extern const QStringList DataFileSourceTypes;
