#pragma once
#include "agents/files/fileform_dialog.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTreeWidget;

// "Send an E-mail": message, attachments and transport settings of a Send Email task, the
// default mail settings and a test message.
class TfrmSendEmailConfigure final : public TfrmFileAgentForm {
    Q_OBJECT
public:
    TfrmSendEmailConfigure(QWidget* parent, QDomElement task);

protected:
    void OkClicked() override;

private:
    void AddAttachmentRow(const QString& path, bool process);
    void AddFiles();
    void RemoveFile();
    void TransportChanged();
    void SaveDefaults();
    void SendTest();

    bool recordMode_;
    QLineEdit *txtTo_, *txtSubject_, *txtCc_;
    QComboBox* cbGrouping_;
    QPlainTextEdit *memoMsg_, *memoHeader_, *memoDetail_, *memoFooter_;
    QTreeWidget* lvAttachments_;
    QPushButton* cmdRemove_;
    QRadioButton *rbSmtp_, *rbMapi_;
    QGroupBox *grpSmtp_, *grpMapi_;
    QLineEdit *txtHost_, *txtUser_, *txtPassword_, *txtProfile_, *txtFrom_;
    QSpinBox* spPort_;
    QComboBox* cbFormat_;
};

// "Add Attachment": one file and whether its embedded fields are processed.
class TfrmSendEmailAttachment final : public TfrmFileAgentForm {
    Q_OBJECT
public:
    TfrmSendEmailAttachment(QWidget* parent, QDomElement task);
    QString FileName() const;
    bool Process() const;

protected:
    void OkClicked() override;

private:
    QLineEdit* txtFileName_;
    QCheckBox* chkProcess_;
};

// The "(Group None)" warning; true when the user goes on. Asks nothing when switched off.
bool ConfirmGroupNone(QWidget* parent);

bool ConfigureSendEmail(QWidget* parent, QDomElement task);
