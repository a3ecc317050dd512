#pragma once
#include "core/datasources.h"
#include "ui/dialogs/baseform.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;

// "Direct DB Connectivity": the settings of a direct data source.
class TfrmDirect final : public TfrmBaseForm {
    Q_OBJECT
public:
    explicit TfrmDirect(QWidget* parent = nullptr);
    // Fills the boxes; the protocol entry equal to source.protocol is selected, none when
    // no entry matches.
    void SetSource(const DataSource& source);
    DataSource Source() const;

    QLineEdit* txtName;
    QComboBox* cbProtocol;
    QLineEdit* txtHost;
    QSpinBox* txtPort;
    QLineEdit* txtUser;
    QLineEdit* txtPassword;
    QLineEdit* txtDatabase;
    QLineEdit* txtCatalog;

protected:
    void OkClicked() override;
};

// "ODBC Connection String": builds a connection string from a configured data source name
// or an installed driver and the usual keys.
class TfrmOdbcBuilder final : public TfrmBaseForm {
    Q_OBJECT
public:
    explicit TfrmOdbcBuilder(QWidget* parent = nullptr);
    // Seeds the boxes from a connection string; keys the boxes do not show are kept.
    void SetConnectionString(const QString& text);
    QString ConnectionString() const;

    QComboBox* cbDsn;
    QComboBox* cbDriver;
    QLineEdit* txtServer;
    QLineEdit* txtPort;
    QLineEdit* txtDatabase;
    QLineEdit* txtUser;
    QLineEdit* txtPassword;
    QLineEdit* txtOther;

protected:
    void OkClicked() override;
};

// "ADODB Connection String": the name and ODBC connection string of an ADO data source.
class TfrmConnectionString final : public TfrmBaseForm {
    Q_OBJECT
public:
    explicit TfrmConnectionString(QWidget* parent = nullptr);
    // The button beside the string: the builder, seeded with the current text.
    void BuildString();

    QLineEdit* txtName;
    QLineEdit* txtString;
    QPushButton* cmdBuild;

protected:
    void OkClicked() override;
};

// "Database Manager": lists the data sources and adds, edits, deletes and tests them.
// Every change is written to the registry at once; OK and Cancel only close.
class TfrmManager final : public TfrmBaseForm {
    Q_OBJECT
public:
    explicit TfrmManager(QWidget* parent = nullptr);

    void Fill();
    void AddAdo();
    void AddDirect();
    void Edit();
    void Delete();
    void Test();

    QTreeWidget* lvDataSources;
    QPushButton* cmdAdd;
    QPushButton* cmdEdit;
    QPushButton* cmdDelete;
    QPushButton* cmdTest;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The selected row's name and kind; false when no row is selected.
    bool Selected(QString& name, bool& ado) const;
    void UpdateButtons();
};

// Shows the Database Manager; true when it was closed with OK.
bool ManageDataSources(QWidget* parent);
