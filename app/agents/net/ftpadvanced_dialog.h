#pragma once
#include "ui/dialogs/baseform.h"

#include <QDomElement>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLineEdit;
struct TFtpSettings;

// "Advanced FTP Settings": transfer type, passive mode, TLS and the proxy of an FTP task.
// OK writes straight into the task element.
class TfrmFTPAdvanced final : public TfrmBaseForm {
    Q_OBJECT
public:
    TfrmFTPAdvanced(QWidget* parent, QDomElement task);

protected:
    void OkClicked() override;

private:
    QDomElement task_;
    QComboBox* cbTransferType_;
    QCheckBox* chkPassive_;
    QComboBox* cbTls_;
    QComboBox* cbProxyType_;
    QLineEdit* txtProxyHost_;
    QLineEdit* txtProxyPort_;
    QLineEdit* txtProxyUser_;
    QLineEdit* txtProxyPassword_;
};

// The connection boxes both FTP dialogs show: host, user, password, port, initial path and
// the "&Advanced..." button (which opens TfrmFTPAdvanced on the task).
class TFtpConnectionBoxes {
public:
    TFtpConnectionBoxes(QWidget* dialog, QDomElement task);
    void AddTo(QFormLayout* form); // host, user, password and port rows
    void Load(const TFtpSettings& settings);
    void Store(TFtpSettings& settings) const;

    QLineEdit* txtHost;
    QLineEdit* txtUserId;
    QLineEdit* txtPassword;
    QLineEdit* txtPort;
    QLineEdit* txtPath;
    QPushButton* cmdAdvanced;
};

// A box that takes digits only.
QLineEdit* NumberBox(const QString& name);
