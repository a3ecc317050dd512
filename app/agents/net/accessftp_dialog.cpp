/*
 * Builds the configuration dialog of the FTP access task: the connection boxes, a list of
 * operations and one group of name boxes per operation, of which only the selected group is shown.
 * The Boxes table gives each operation its captions and browse button. The constructor loads the
 * stored settings into the matching group. OkClicked reads the task again, merges in the
 * connection boxes and the visible group's names, and writes the task back.
 */
#include "agents/net/accessftp_dialog.h"

#include "agents/net/accessftp.h"
#include "agents/net/ftpadvanced_dialog.h"

#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The boxes of one operation: captions, and which box has a browse button.
struct OperationBoxes {
    const char* first;
    const char* second; // null: no second name
    // browse names the one box, if any, that gets a browse button, and whether that button picks a
    // file or a folder.
    enum Browse { None, FirstFile, SecondFile, FirstFolder, SecondFolder } browse;
};

// The table is indexed in parallel with AccessFtpOperations: the constructor reads Boxes[i] for
// each listed operation, so both must keep the same order and count. Entries with a second caption
// are exactly those AccessFtpHasSecondName accepts.
const OperationBoxes Boxes[] = {
    {"Remote File:", "Local File:", OperationBoxes::SecondFile}, // Download a file
    {"Local File:", "Remote File:", OperationBoxes::FirstFile},  // Upload a file
    {"File Name:", nullptr, OperationBoxes::None},               // Delete a file
    {"Old File:", "New File:", OperationBoxes::None},            // Rename a file
    {"Directory Name:", nullptr, OperationBoxes::None},          // Create a directory
    {"Directory:", "Local Path:", OperationBoxes::SecondFolder}, // Download a directory
    {"Local Path:", nullptr, OperationBoxes::FirstFolder},       // Upload a directory
    {"Directory:", nullptr, OperationBoxes::None},               // Remove a directory
};

} // namespace

TfrmAccessFTPConfigure::TfrmAccessFTPConfigure(QWidget* parent, QDomElement task)
    : TfrmFileAgentForm(parent, task) {
    setObjectName("frmAccessFTPConfigure");
    setWindowTitle(AccessFtpType().Caption);
    SetHelpTopic(AccessFtpType().HelpTopic);

    connection_ = std::make_unique<TFtpConnectionBoxes>(this, task_);
    cbOperation_ = new QComboBox;
    cbOperation_->setObjectName("cbOperation");
    cbOperation_->addItems(AccessFtpOperations());

    auto* settings = new QGroupBox("Settings");
    auto* settingsLayout = new QVBoxLayout(settings);
    auto* form = new QFormLayout;
    connection_->AddTo(form);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(connection_->txtPath, 1);
    pathRow->addWidget(connection_->cmdAdvanced);
    form->addRow("Initial Path:", pathRow);
    settingsLayout->addLayout(form);
    settingsLayout->addWidget(new QLabel("Select the FTP operation to perform:"));
    settingsLayout->addWidget(cbOperation_);

    QList<QFormLayout*> forms;
    const QStringList& ops = AccessFtpOperations();
    // Each operation gets its own boxes, so switching the list never carries names from one
    // operation to another. Only the selected group's names are saved.
    for (qsizetype i = 0; i < ops.size(); ++i) {
        const OperationBoxes& boxes = Boxes[i];
        auto* group = new QGroupBox(ops[i]);
        group->setObjectName(QStringLiteral("grpOperation%1").arg(i));
        auto* groupForm = new QFormLayout(group);
        forms << groupForm;
        auto* first = PathBox(QStringLiteral("txtFirst%1").arg(i));
        QLineEdit* second = boxes.second ? PathBox(QStringLiteral("txtSecond%1").arg(i)) : nullptr;
        // With a browse button, the box sits in a row built by BrowseRow, whose button is named
        // after the box with Browse appended, e.g. txtFirst1Browse.
        auto addRow = [&](const char* caption, QLineEdit* box, bool withBrowse, bool folder) {
            if (!withBrowse) {
                groupForm->addRow(caption, box);
                return;
            }
            groupForm->addRow(caption,
                              BrowseRow(box, box->objectName() + "Browse",
                                        {folder ? PathChooser::Folder : PathChooser::OpenFile, caption}));
        };
        addRow(boxes.first, first,
               boxes.browse == OperationBoxes::FirstFile || boxes.browse == OperationBoxes::FirstFolder,
               boxes.browse == OperationBoxes::FirstFolder);
        if (second)
            addRow(boxes.second, second,
                   boxes.browse == OperationBoxes::SecondFile || boxes.browse == OperationBoxes::SecondFolder,
                   boxes.browse == OperationBoxes::SecondFolder);
        // Only upload a file has both a browse button on its first box and a second box, so only
        // its group gets this link.
        if (boxes.browse == OperationBoxes::FirstFile && second) {
            // A chosen upload file also names the remote file, without its folders.
            connect(first, &QLineEdit::textChanged, second, [first, second] {
                if (first->hasFocus()) return; // typing is not choosing
                // For example, choosing C:/data/report.csv fills the remote box with report.csv.
                second->setText(QFileInfo(first->text()).fileName());
            });
        }
        groups_ << group;
        firstBox_ << first;
        secondBox_ << second;
        settingsLayout->addWidget(group);
    }
    AlignLabels(forms);
    // This is connected before loading, so setting the stored index below updates the groups.
    // ShowOperation is still called directly, because setting an index the combo already has emits
    // no signal.
    connect(cbOperation_, &QComboBox::currentIndexChanged, this, &TfrmAccessFTPConfigure::ShowOperation);

    TAccessFtpSettings stored;
    stored.Read(task_);
    connection_->Load(stored.Ftp);
    // An unknown or empty operation gives -1. The combo then shows nothing, no group is visible
    // and the stored names go into no box.
    const int index = static_cast<int>(ops.indexOf(stored.Operation));
    cbOperation_->setCurrentIndex(index);
    if (index >= 0) {
        // File1 is set first. For an upload, its textChanged copies the bare file name into the
        // remote box, and setting the stored File2 next replaces that copy.
        firstBox_[index]->setText(stored.File1);
        if (secondBox_[index]) secondBox_[index]->setText(stored.File2);
    }
    ShowOperation(index);
    LayOut({settings});
}

TfrmAccessFTPConfigure::~TfrmAccessFTPConfigure() = default;

void TfrmAccessFTPConfigure::ShowOperation(int index) {
    for (qsizetype i = 0; i < groups_.size(); ++i)
        groups_[i]->setVisible(i == index);
}

void TfrmAccessFTPConfigure::OkClicked() {
    // Read again: the advanced dialog may have written its part meanwhile.
    TAccessFtpSettings settings;
    settings.Read(task_);
    connection_->Store(settings.Ftp);
    // With no operation selected, Operation is written empty, while File1 and File2 keep the
    // values just read from the task. An operation without a second box likewise leaves File2 as
    // stored.
    const int index = cbOperation_->currentIndex();
    settings.Operation = index >= 0 ? cbOperation_->currentText() : QString();
    if (index >= 0) {
        settings.File1 = firstBox_[index]->text();
        if (secondBox_[index]) settings.File2 = secondBox_[index]->text();
    }
    settings.Write(task_);
    accept();
}

// Returns true only when the dialog closed through OK, after OkClicked has written the task.
bool ConfigureAccessFtp(QWidget* parent, QDomElement task) {
    TfrmAccessFTPConfigure dialog(parent, task);
    return dialog.exec() == QDialog::Accepted;
}
