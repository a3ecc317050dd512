/*
 * Builds and runs the Send Email task dialog, a three-page form (message, attachments, transport
 * settings) that is filled from the task's TSendEmailSettings, then overlaid with the stored
 * default mail settings, and written back to the task on OK. Record mode is fixed at construction
 * from where the task sits. It decides whether the grouping combo and the header, detail and
 * footer memos are used, or the single message memo, and OkClicked writes only the matching parts.
 * Each attachment row keeps its full path and process flag in Qt::UserRole data. ConfirmGroupNone
 * asks before a (Group None) grouping is saved and remembers in the registry whether to ask again.
 */
#include "agents/net/sendemail_dialog.h"

#include "agents/net/mailsettings.h"
#include "agents/net/sendemail.h"
#include "core/docnames.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "core/passwords.h"
#include "core/scheduler_dates.h"
#include "platform/registry.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Registry value under the program key that holds the warning's "show this message" checkbox
// state; ConfirmGroupNone both reads and writes it.
const QString WarningValue = QStringLiteral("ShowEmailWarning");

QLineEdit* Edit(const char* name) {
    auto* e = new QLineEdit;
    e->setObjectName(name);
    return e;
}

// Plain text memo with a minimum size of 360 by 70 pixels, used for the message body and for the
// header, detail and footer parts.
QPlainTextEdit* Memo(const char* name) {
    auto* m = new QPlainTextEdit;
    m->setObjectName(name);
    m->setMinimumSize(360, 70);
    return m;
}

// Wraps one widget in a titled group box with its own vertical layout; used for the three
// record-mode memos.
QGroupBox* Group(const QString& title, QWidget* inside) {
    auto* g = new QGroupBox(title);
    (new QVBoxLayout(g))->addWidget(inside);
    return g;
}

// The "(Group None)" warning dialog.
class TfrmSendEmailWarning final : public QDialog {
public:
    // Puts a warning icon beside the heading, the text and the checkbox, with Yes accepting and No
    // rejecting. The checkbox starts checked, so the warning keeps appearing unless the user
    // clears it.
    explicit TfrmSendEmailWarning(QWidget* parent) : QDialog(parent) {
        setObjectName("frmSendEmailWarning");
        setWindowTitle("Important");
        auto* picture = new QLabel;
        picture->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
        auto* heading = new QLabel("<b>Warning:</b>");
        auto* text = new QLabel(
            "If you set the Grouping filter to (Group None), an E-mail will be sent out for each record "
            "received by "
            "the parent task. This may cause hundreds of E-mails to be sent out depending on the amount of "
            "data "
            "received from the parent task. \n\nAre you sure you want to use this type of filter?");
        text->setWordWrap(true);
        text->setMinimumWidth(380);
        chkShow = new QCheckBox("Show this message in the future.");
        chkShow->setObjectName("chkShow");
        chkShow->setChecked(true);
        auto* yes = new QPushButton("&Yes");
        yes->setObjectName("cmdYes");
        auto* no = new QPushButton("&No");
        no->setObjectName("cmdNo");
        connect(yes, &QPushButton::clicked, this, &QDialog::accept);
        connect(no, &QPushButton::clicked, this, &QDialog::reject);
        auto* texts = new QVBoxLayout;
        texts->addWidget(heading);
        texts->addWidget(text);
        texts->addWidget(chkShow);
        auto* top = new QHBoxLayout;
        top->addWidget(picture, 0, Qt::AlignTop);
        top->addLayout(texts, 1);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(yes);
        buttons->addWidget(no);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(top);
        layout->addLayout(buttons);
    }
    // Read by ConfirmGroupNone after exec to store whether the warning shows next time.
    QCheckBox* chkShow;
};

} // namespace

// Returns true without asking only when the value exists and holds false; a missing value or a
// true value shows the dialog. The checkbox state is stored whatever the answer, so clearing it
// and choosing No still silences the warning, and every later call returns true.
bool ConfirmGroupNone(QWidget* parent) {
    Registry machine(Registry::LocalMachine);
    const QString key = QString::fromLatin1(Registry::ProgramKey);
    if (machine.ValueExists(key, WarningValue) && !machine.ReadBool(key, WarningValue, true)) return true;
    TfrmSendEmailWarning warning(parent);
    const bool yes = warning.exec() == QDialog::Accepted;
    machine.WriteBool(key, WarningValue, warning.chkShow->isChecked());
    return yes;
}

// recordMode_ is set in the initializer list because the page layout below depends on it. The
// pages are built first, then filled from the task, then overlaid with defaults.
TfrmSendEmailConfigure::TfrmSendEmailConfigure(QWidget* parent, QDomElement task)
    : TfrmFileAgentForm(parent, task), recordMode_(IsRecordMode(task)) {
    setObjectName("frmSendEmailConfigure");
    setWindowTitle(SendEmailType().Caption);
    SetHelpTopic(SendEmailType().HelpTopic);

    // Page "Message"
    txtTo_ = Edit("txtTo");
    txtSubject_ = Edit("txtSubject");
    txtCc_ = Edit("txtCC");
    cbGrouping_ = new QComboBox;
    cbGrouping_->setObjectName("cbGrouping");
    memoMsg_ = Memo("memoMsg");
    memoHeader_ = Memo("memoHeader");
    memoDetail_ = Memo("memoDetail");
    memoFooter_ = Memo("memoFooter");
    auto* message = new QWidget;
    auto* messageLayout = new QVBoxLayout(message);
    auto* addressing = new QFormLayout;
    addressing->addRow("To:", txtTo_);
    addressing->addRow("Subject:", txtSubject_);
    addressing->addRow("CC:", txtCc_);
    // The grouping row appears only in record mode, where messages are grouped per record.
    if (recordMode_) addressing->addRow("Grouping:", cbGrouping_);
    messageLayout->addLayout(addressing);
    if (recordMode_) {
        messageLayout->addWidget(Group("Header", memoHeader_));
        messageLayout->addWidget(Group("Detail", memoDetail_));
        messageLayout->addWidget(Group("Footer", memoFooter_));
        // memoMsg_ gets the page as parent but stays hidden, so the dialog still deletes it;
        // OkClicked never reads it in record mode.
        memoMsg_->setParent(message);
        memoMsg_->hide();
    } else {
        messageLayout->addWidget(memoMsg_, 1);
        // The record-mode controls exist but stay hidden, so the dialog owns them.
        for (QWidget* unused :
             std::initializer_list<QWidget*>{cbGrouping_, memoHeader_, memoDetail_, memoFooter_}) {
            unused->setParent(message);
            unused->hide();
        }
    }

    // Page "Attachments"
    lvAttachments_ = new QTreeWidget;
    lvAttachments_->setObjectName("lvAttachments");
    lvAttachments_->setRootIsDecorated(false);
    lvAttachments_->setHeaderLabels({"File Name", "Process Fields", "Size", "Modified"});
    lvAttachments_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    auto* cmdAdd = new QPushButton("Add Files...");
    cmdAdd->setObjectName("cmdAddFiles");
    cmdRemove_ = new QPushButton("Remove");
    cmdRemove_->setObjectName("cmdRemove");
    cmdRemove_->setEnabled(false);
    connect(cmdAdd, &QPushButton::clicked, this, &TfrmSendEmailConfigure::AddFiles);
    connect(cmdRemove_, &QPushButton::clicked, this, &TfrmSendEmailConfigure::RemoveFile);
    // Remove is enabled only while some row is selected; RemoveFile disables it again after
    // deleting.
    connect(lvAttachments_, &QTreeWidget::itemSelectionChanged, this,
            [this] { cmdRemove_->setEnabled(!lvAttachments_->selectedItems().isEmpty()); });
    auto* attachments = new QWidget;
    auto* attachmentsLayout = new QVBoxLayout(attachments);
    attachmentsLayout->addWidget(lvAttachments_, 1);
    auto* attachmentButtons = new QHBoxLayout;
    attachmentButtons->addWidget(cmdAdd);
    attachmentButtons->addWidget(cmdRemove_);
    attachmentButtons->addStretch();
    attachmentsLayout->addLayout(attachmentButtons);

    // Page "Settings"
    rbSmtp_ = new QRadioButton("SMTP");
    rbSmtp_->setObjectName("rbSMTP");
    rbMapi_ = new QRadioButton("MAPI");
    rbMapi_->setObjectName("rbMAPI");
    txtHost_ = Edit("txtHost");
    txtUser_ = Edit("txtUserID");
    txtPassword_ = Edit("txtPassword");
    txtPassword_->setEchoMode(QLineEdit::Password);
    spPort_ = new QSpinBox;
    spPort_->setObjectName("spPort");
    // The range 1..65535 matches the port check in SendSMTP. The value 25 is the starting value
    // that the defaults may replace.
    spPort_->setRange(1, 65535);
    spPort_->setValue(25);
    txtProfile_ = Edit("txtProfile");
    txtFrom_ = Edit("txtFrom");
    cbFormat_ = new QComboBox;
    cbFormat_->setObjectName("cbFormat");
    cbFormat_->addItems({"Plain Text", "HTML"});
    grpSmtp_ = new QGroupBox;
    auto* smtpForm = new QFormLayout(grpSmtp_);
    smtpForm->addRow("Host Address:", txtHost_);
    smtpForm->addRow("User ID:", txtUser_);
    smtpForm->addRow("Password:", txtPassword_);
    smtpForm->addRow("Port Number:", spPort_);
    grpMapi_ = new QGroupBox;
    auto* mapiForm = new QFormLayout(grpMapi_);
    mapiForm->addRow("Profile Name:", txtProfile_);
    auto* fromGroup = new QGroupBox("From");
    (new QFormLayout(fromGroup))->addRow("From Address:", txtFrom_);
    auto* otherGroup = new QGroupBox("Other");
    (new QFormLayout(otherGroup))->addRow("Message Format:", cbFormat_);
    AlignLabels({smtpForm, mapiForm, qobject_cast<QFormLayout*>(fromGroup->layout()),
                 qobject_cast<QFormLayout*>(otherGroup->layout())});
    auto* cmdDefaults = new QPushButton("Save As Default Settings");
    cmdDefaults->setObjectName("cmdSaveDefaults");
    auto* cmdTest = new QPushButton("Send Test E-mail");
    cmdTest->setObjectName("cmdSendTest");
    connect(cmdDefaults, &QPushButton::clicked, this, &TfrmSendEmailConfigure::SaveDefaults);
    connect(cmdTest, &QPushButton::clicked, this, &TfrmSendEmailConfigure::SendTest);
    // Only rbSmtp_ is connected: both radio buttons share a parent and are auto-exclusive, so any
    // switch also toggles rbSmtp_.
    connect(rbSmtp_, &QRadioButton::toggled, this, &TfrmSendEmailConfigure::TransportChanged);
    auto* settingsPage = new QWidget;
    auto* settingsLayout = new QVBoxLayout(settingsPage);
    settingsLayout->addWidget(rbSmtp_);
    settingsLayout->addWidget(grpSmtp_);
    settingsLayout->addWidget(rbMapi_);
    settingsLayout->addWidget(grpMapi_);
    settingsLayout->addWidget(fromGroup);
    settingsLayout->addWidget(otherGroup);
    auto* settingsButtons = new QHBoxLayout;
    settingsButtons->addWidget(cmdDefaults);
    settingsButtons->addWidget(cmdTest);
    settingsButtons->addStretch();
    settingsLayout->addLayout(settingsButtons);
    settingsLayout->addStretch();

    auto* pages = new QTabWidget;
    pages->setObjectName("pages");
    pages->addTab(message, "Message");
    pages->addTab(attachments, "Attachments");
    pages->addTab(settingsPage, "Settings");
    LayOut({pages});

    // Fill from the task.
    TSendEmailSettings s;
    s.Read(task_);
    if (recordMode_) {
        cbGrouping_->addItems({GroupNone, GroupAll});
        // In record mode the parent task is two levels up (see IsRecordMode), and its field names
        // follow the two fixed entries. Index 0 is therefore always (Group None), which OkClicked
        // relies on.
        const QDomElement parentTask = task_.parentNode().parentNode().toElement();
        const QDomElement fields = FindChild(parentTask, DocNames::Fields);
        for (QDomElement f = fields.firstChildElement(); !f.isNull(); f = f.nextSiblingElement())
            cbGrouping_->addItem(GetAttr(f, DocNames::Name));
        // findText gives -1 for a grouping that is not in the list, such as a field the parent no
        // longer has; max turns that into index 0, (Group None). The format combo at the end works
        // the same way.
        cbGrouping_->setCurrentIndex(std::max(0, cbGrouping_->findText(s.Grouping)));
        memoHeader_->setPlainText(s.Header);
        memoDetail_->setPlainText(s.Detail);
        memoFooter_->setPlainText(s.Footer);
    } else {
        memoMsg_->setPlainText(s.Msg);
    }
    txtTo_->setText(s.To);
    txtSubject_->setText(s.Subject);
    txtCc_->setText(s.Cc);
    for (const TEmailAttachment& a : s.Attachments)
        AddAttachmentRow(a.FileName, a.Process);
    const bool smtp = s.UseSmtp();
    rbSmtp_->setChecked(smtp);
    rbMapi_->setChecked(!smtp);
    txtHost_->setText(s.Host);
    // A port that does not parse as an integer, such as one holding a field reference, shows as
    // 25. A parsed value is clamped by the spin box: "70000" shows as 65535.
    bool portOk = false;
    const int port = s.Port.toInt(&portOk);
    spPort_->setValue(portOk ? port : 25);
    txtUser_->setText(s.UserId);
    // The stored password is decrypted for display; OkClicked encrypts it again.
    txtPassword_->setText(DecryptPassword(s.Password));
    txtProfile_->setText(s.Profile);
    txtFrom_->setText(s.From);
    cbFormat_->setCurrentIndex(std::max(0, cbFormat_->findText(s.Format)));

    // Defaults fill only what the task leaves at its initial value.
    const TDefaultMailSettings d = ReadDefaultMailSettings();
    if (d.Host && txtHost_->text().isEmpty()) txtHost_->setText(*d.Host);
    if (d.UserId && txtUser_->text().isEmpty()) txtUser_->setText(*d.UserId);
    if (d.Password && txtPassword_->text().isEmpty()) txtPassword_->setText(*d.Password);
    if (d.Port && spPort_->value() == 25) spPort_->setValue(*d.Port);
    if (d.Format && cbFormat_->currentText() == "Plain Text")
        cbFormat_->setCurrentIndex(std::max(0, cbFormat_->findText(*d.Format)));
    // Only switches SMTP to MAPI when the default says so; a task set to MAPI stays MAPI whatever
    // the default.
    if (d.Smtp && rbSmtp_->isChecked() && !*d.Smtp) rbMapi_->setChecked(true);
    if (d.From && txtFrom_->text().isEmpty()) txtFrom_->setText(*d.From);
    if (d.Profile && txtProfile_->text().isEmpty()) txtProfile_->setText(*d.Profile);
    // Needed because filling may not change rbSmtp_'s state: a MAPI task leaves it unchecked and
    // emits no toggled signal, so the group boxes would keep their initial enabled state.
    TransportChanged();
}

// Enables the SMTP or the MAPI group to match the radio buttons; the From and Other groups stay
// enabled for both.
void TfrmSendEmailConfigure::TransportChanged() {
    grpSmtp_->setEnabled(rbSmtp_->isChecked());
    grpMapi_->setEnabled(!rbSmtp_->isChecked());
}

// A path already listed is skipped, compared case-insensitively with the full paths in UserRole
// data. Adding C:/a.txt after c:/A.TXT does nothing and keeps the first row's process flag.
void TfrmSendEmailConfigure::AddAttachmentRow(const QString& path, bool process) {
    for (int i = 0; i < lvAttachments_->topLevelItemCount(); ++i)
        if (lvAttachments_->topLevelItem(i)
                ->data(0, Qt::UserRole)
                .toString()
                .compare(path, Qt::CaseInsensitive) == 0)
            return;
    const QFileInfo info(path);
    auto* item = new QTreeWidgetItem(lvAttachments_);
    item->setText(0, info.fileName());
    item->setData(0, Qt::UserRole, path);
    item->setData(1, Qt::UserRole, process);
    item->setText(1, process ? "Yes" : "No");
    item->setToolTip(0, path);
    static const QFileIconProvider icons;
    if (info.exists()) {
        item->setIcon(0, icons.icon(info));
        // Sizes above INT32_MAX are clamped to it before the 32-bit FormatSize call.
        item->setText(2, FormatSize(qint32(std::min<qint64>(info.size(), INT32_MAX))));
        const QDateTime modified = info.lastModified();
        item->setText(3, DocDateText(modified.date()) + " " + DocTimeText(modified.time()));
    } else {
        item->setIcon(0, icons.icon(QFileIconProvider::File));
        item->setText(2, "??");
        item->setText(3, "??");
    }
}

void TfrmSendEmailConfigure::AddFiles() {
    TfrmSendEmailAttachment dialog(this, task_);
    // The attachment dialog refuses an empty name, so only a non-empty path reaches
    // AddAttachmentRow, which drops duplicates.
    if (dialog.exec() == QDialog::Accepted) AddAttachmentRow(dialog.FileName(), dialog.Process());
}

void TfrmSendEmailConfigure::RemoveFile() {
    // Deleting the item also removes it from the tree; the selection is then cleared and Remove
    // disabled until another row is selected.
    delete lvAttachments_->currentItem();
    lvAttachments_->clearSelection();
    cmdRemove_->setEnabled(false);
}

void TfrmSendEmailConfigure::SaveDefaults() {
    // Starts from the stored defaults so fields this page does not edit, such as the sendmail path
    // and TLS mode read in sendmail.cpp, are kept. Every field of both transports shown here is
    // then overwritten at once.
    TDefaultMailSettings d = ReadDefaultMailSettings();
    d.Host = txtHost_->text();
    d.UserId = txtUser_->text();
    d.Password = txtPassword_->text();
    d.Port = spPort_->value();
    d.Format = cbFormat_->currentText();
    d.From = txtFrom_->text();
    d.Smtp = rbSmtp_->isChecked();
    d.Profile = txtProfile_->text();
    QString error;
    // On failure only the error from WriteDefaultMailSettings is shown, and no success message
    // follows.
    if (!WriteDefaultMailSettings(d, error)) {
        ShowError(error);
        return;
    }
    ShowInfo("Default settings saved!");
}

void TfrmSendEmailConfigure::SendTest() {
    // Sends with the values on screen rather than the saved task, so settings can be tried before
    // OK. An empty answer stops here.
    const QString address = Interaction().InputBox("Send a test E-mail", "Enter your E-mail Address:", {});
    if (address.isEmpty()) return;
    TTestMailSettings t;
    t.Smtp = rbSmtp_->isChecked();
    t.Host = txtHost_->text();
    t.Port = spPort_->value();
    t.UserId = txtUser_->text();
    t.Password = txtPassword_->text();
    t.From = txtFrom_->text();
    t.Format = cbFormat_->currentText();
    QString error;
    // The wait cursor brackets SendTestMail, which blocks until the send ends or fails.
    BeginWaitCursor();
    const bool ok = SendTestMail(t, address, error);
    EndWaitCursor();
    if (ok)
        ShowInfo("A test E-mail was successfully sent.");
    else
        ShowError(error);
}

void TfrmSendEmailConfigure::OkClicked() {
    // Index 0 is (Group None) (see the constructor), so it needs confirmation first; No leaves the
    // dialog open with nothing saved.
    if (recordMode_ && cbGrouping_->currentIndex() == 0 && !ConfirmGroupNone(this)) return;
    TSendEmailSettings s;
    s.Read(task_); // the other transport's settings keep their values
    s.To = txtTo_->text();
    s.Subject = txtSubject_->text();
    s.Cc = txtCc_->text();
    if (recordMode_) {
        s.Grouping = cbGrouping_->currentText();
        s.Header = memoHeader_->toPlainText();
        s.Detail = memoDetail_->toPlainText();
        s.Footer = memoFooter_->toPlainText();
    } else {
        s.Msg = memoMsg_->toPlainText();
    }
    // The list is rebuilt in row order from the UserRole path and flag, not from the shown texts.
    s.Attachments.clear();
    for (int i = 0; i < lvAttachments_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = lvAttachments_->topLevelItem(i);
        s.Attachments.append({item->data(0, Qt::UserRole).toString(), item->data(1, Qt::UserRole).toBool()});
    }
    // Use is written as SMTP or MAPI, and UseSmtp treats anything other than SMTP as the local
    // mail system. Port is stored as the spin box number, so a port that held field text is
    // replaced by that number.
    if (rbSmtp_->isChecked()) {
        s.Use = "SMTP";
        s.Host = txtHost_->text();
        s.Port = QString::number(spPort_->value());
        s.UserId = txtUser_->text();
        s.Password = EncryptPassword(txtPassword_->text());
    } else {
        s.Use = "MAPI";
        s.Profile = txtProfile_->text();
    }
    // From and Format are used by both transports and are always saved.
    s.From = txtFrom_->text();
    s.Format = cbFormat_->currentText();
    s.Write(task_);
    accept();
}

// One path box with a browse button for an existing file, plus the process checkbox, which starts
// unchecked.
TfrmSendEmailAttachment::TfrmSendEmailAttachment(QWidget* parent, QDomElement task)
    : TfrmFileAgentForm(parent, task) {
    setObjectName("frmSendEmailAttachment");
    setWindowTitle("Add Attachment");
    SetHelpTopic(38);
    txtFileName_ = PathBox("txtFileName");
    chkProcess_ = new QCheckBox("Process Embedded Fields");
    chkProcess_->setObjectName("chkProcess");
    auto* group = new QGroupBox("File Attachment");
    auto* form = new QFormLayout(group);
    form->addRow("File Name:",
                 BrowseRow(txtFileName_, "cmdBrowse", {PathChooser::OpenFile, "File Name", "All Files (*)"}));
    form->addRow(QString(), chkProcess_);
    LayOut({group});
}

QString TfrmSendEmailAttachment::FileName() const {
    return txtFileName_->text();
}
bool TfrmSendEmailAttachment::Process() const {
    return chkProcess_->isChecked();
}

void TfrmSendEmailAttachment::OkClicked() {
    // An empty file name is refused with a message and the dialog stays open. Any other text,
    // including field references, is accepted without checking that the file exists.
    if (txtFileName_->text().isEmpty()) {
        ShowInfo("You must specify the file attachment.");
        return;
    }
    accept();
}

// Runs the dialog modally; returns true only when OK wrote the settings into the task.
bool ConfigureSendEmail(QWidget* parent, QDomElement task) {
    TfrmSendEmailConfigure dialog(parent, task);
    return dialog.exec() == QDialog::Accepted;
}
