/*
 * Edits one task element of the configuration document in a modal form. The constructor builds the
 * widgets and reads the element's type, name, filter and condition into them. OkClicked writes
 * them back as attributes only on confirmation. Choosing a type goes through TypeChanged, which
 * names the task after the type, warns about types this build cannot run and, once the dialog has
 * been shown, refreshes a tip balloon beside the dialog. ConfigureSelected hands the element to
 * the type's own dialog. The Filter row appears only for a sub-task, whose choices are the
 * outcomes of the task above.
 */
#include "ui/dialogs/taskproperties.h"

#include "core/agent.h"
#include "core/docnames.h"
#include "core/helpers.h"
#include "core/interaction.h"
#include "platform/profile.h"
#include "ui/agentdialogs.h"
#include "ui/dialogs/exprbuilder.h"
#include "ui/help/help.h"
#include "ui/icons.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDesktopServices>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

// First filter item, kept at index 0; a saved filter missing from the list falls back to it, and a
// task that is not a sub-task stores this text as its filter.
const QString NoFilter = QStringLiteral("(none)");
// Outer width of the tip balloon in pixels; ShowTip wraps the text 2 pixels narrower and places
// the balloon this far left of the dialog.
constexpr int TipWidth = 260;
// The agent list's items: the icon number, and the caption without the build's mark.
constexpr int ImageRole = Qt::UserRole;
constexpr int CaptionRole = Qt::UserRole + 1;

// Links of a tip: "HELP:n" opens help topic n (or the topic of a dialog title), anything
// else goes to the desktop's browser.
void OpenTipLink(const QUrl& url) {
    const QString link = url.toString();
    if (link.startsWith(QLatin1String("help:"), Qt::CaseInsensitive)) {
        // The text after the five-character prefix: "help:21" gives "21" and opens topic 21, while
        // a non-number is looked up as a dialog title and opens nothing when no topic has that
        // title.
        const QString topic = link.mid(5);
        bool isNumber = false;
        const int number = topic.toInt(&isNumber);
        if (isNumber)
            ShowHelpTopic(number);
        else
            ShowHelpTopicForTitle(topic);
        return;
    }
    QDesktopServices::openUrl(url);
}

} // namespace

TfrmTask::TfrmTask(QWidget* parent, QDomElement task) : TfrmBaseForm(parent), task_(task) {
    setObjectName("frmTask");
    setWindowTitle("Task Properties");

    cbAgent_ = new QComboBox;
    cbAgent_->setObjectName("cbAgent");
    cbAgent_->setMaxVisibleItems(22);
    for (const TAgentType* type : AgentRegistry().Types()) {
        cbAgent_->addItem(MainImage(type->ImageIndex), AgentListText(*type));
        // The display text may carry the unavailable mark, so matching the saved type and
        // SelectedCaption both go through CaptionRole instead of the item text.
        cbAgent_->setItemData(cbAgent_->count() - 1, type->ImageIndex, ImageRole);
        cbAgent_->setItemData(cbAgent_->count() - 1, type->Caption, CaptionRole);
    }
    // Nothing is selected until the element's type is matched below; OkClicked and
    // ConfigureSelected refuse while the index stays -1.
    cbAgent_->setCurrentIndex(-1);
    lblUnavailable_ = new QLabel;
    lblUnavailable_->setObjectName("lblUnavailable");
    lblUnavailable_->setWordWrap(true);
    lblUnavailable_->setStyleSheet("QLabel { color: #a00000; }");
    lblUnavailable_->hide();
    txtName_ = new QLineEdit;
    txtName_->setObjectName("txtName");
    txtName_->setMinimumWidth(280);
    lblFilter_ = new QLabel("Filter:");
    cbFilter_ = new QComboBox;
    cbFilter_->setObjectName("cbFilter");
    cbFilter_->addItem(NoFilter);
    cmdConfigure_ = new QPushButton("Configure &Agent...");
    cmdConfigure_->setObjectName("cmdConfigure");
    cmdConfigure_->setAutoDefault(false);
    cmdConfigure_->setEnabled(false);

    auto* details = new QGroupBox("Task Details");
    auto* form = new QFormLayout(details);
    form->addRow("A&gent:", cbAgent_);
    form->addRow(lblUnavailable_);
    form->addRow("Task &Name:", txtName_);
    form->addRow(lblFilter_, cbFilter_);
    auto* configureRow = new QHBoxLayout;
    configureRow->addStretch();
    configureRow->addWidget(cmdConfigure_);
    form->addRow(configureRow);

    auto* condition = new QGroupBox("Execute Condition");
    auto* conditionLayout = new QVBoxLayout(condition);
    rgCondition_ = new QButtonGroup(this);
    const char* const choices[] = {"Always", "When No Process Errors", "When Process Errors",
                                   "Custom Condition..."};
    for (int i = 0; i < 4; ++i) {
        auto* radio = new QRadioButton(choices[i]);
        radio->setObjectName(QStringLiteral("rbCondition%1").arg(i));
        rgCondition_->addButton(radio, i);
        conditionLayout->addWidget(radio);
    }
    cmdEditCondition_ = new QPushButton("Edit Condition...");
    cmdEditCondition_->setObjectName("cmdEditCondition");
    cmdEditCondition_->setAutoDefault(false);
    auto* editRow = new QHBoxLayout;
    editRow->addStretch();
    editRow->addWidget(cmdEditCondition_);
    conditionLayout->addLayout(editRow);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(details);
    layout->addWidget(condition);
    layout->addLayout(StandardButtons());
    FixSize();

    // The tip balloon: a borderless window beside the dialog.
    tip_ = new QFrame(this, Qt::ToolTip);
    tip_->setObjectName("tipBalloon");
    static_cast<QFrame*>(tip_)->setFrameShape(QFrame::Box);
    tipText_ = new QTextBrowser(tip_);
    tipText_->setOpenLinks(false);
    tipText_->setFrameShape(QFrame::NoFrame);
    tipText_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tipText_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tipText_->setStyleSheet("QTextBrowser { background: #ffffe1; color: black; }");
    tipText_->document()->setDocumentMargin(6);
    AddMainImageResources(tipText_->document());
    auto* tipLayout = new QVBoxLayout(tip_);
    tipLayout->setContentsMargins(1, 1, 1, 1);
    tipLayout->addWidget(tipText_);
    connect(tipText_, &QTextBrowser::anchorClicked, this, &OpenTipLink);
    tip_->hide();

    // Read the element.
    const int type = cbAgent_->findData(GetAttr(task_, DocNames::Type), CaptionRole, Qt::MatchFixedString);
    if (type >= 0) {
        cbAgent_->setCurrentIndex(type);
        // TypeChanged puts the caption in the name box, and the next line then replaces it with
        // the saved name when there is one, so this order keeps a custom name.
        TypeChanged();
    }
    if (!GetAttr(task_, DocNames::Name).isEmpty()) txtName_->setText(GetAttr(task_, DocNames::Name));
    const bool subTask = IsSubTask(task_);
    if (subTask) {
        // The element's parent node is a container under the parent task, so the parent task is
        // two levels up.
        const QDomElement parentTask = task_.parentNode().parentNode().toElement();
        if (const TAgentType* parentType = FindAgentType(GetAttr(parentTask, DocNames::Type))) {
            const QString& outcomes = parentType->Outcomes;
            // Outcomes is one string with '\r' between names; each name becomes a filter choice
            // after "(none)".
            if (!outcomes.isEmpty()) cbFilter_->addItems(outcomes.split('\r'));
        }
        // findText gives -1 for a filter not in the list or not saved, and qMax turns that into 0,
        // the "(none)" item.
        cbFilter_->setCurrentIndex(qMax(0, cbFilter_->findText(GetAttr(task_, DocNames::Filter))));
    }
    lblFilter_->setVisible(subTask);
    cbFilter_->setVisible(subTask);
    // A missing attribute reads as Always, and a value with no matching radio button checks the
    // first one, so some button is always checked when OkClicked stores checkedId.
    const int conditionIndex = GetIntAttr(task_, DocNames::Condition, static_cast<int>(TCondition::Always));
    if (QAbstractButton* b = rgCondition_->button(conditionIndex))
        b->setChecked(true);
    else
        rgCondition_->button(0)->setChecked(true);
    cmdEditCondition_->setEnabled(rgCondition_->checkedId() == static_cast<int>(TCondition::Custom));

    // activated comes only from a user's choice, not from the setCurrentIndex calls above or in
    // ConfigureSelected.
    connect(cbAgent_, &QComboBox::activated, this, [this] { TypeChanged(); });
    connect(cmdConfigure_, &QPushButton::clicked, this, [this] { ConfigureSelected(); });
    connect(rgCondition_, &QButtonGroup::idToggled, this,
            [this] { cmdEditCondition_->setEnabled(rgCondition_->checkedId() == static_cast<int>(TCondition::Custom)); });
    connect(cmdEditCondition_, &QPushButton::clicked, this, [this] { EditCustomCondition(this, task_); });
    // The tip describes the agent list's choice, so it stays while focus is on that list and goes
    // when focus moves to any other widget of this dialog.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && isAncestorOf(now) && now != cbAgent_) HideTip();
    });
}

QString TfrmTask::AgentTip(const QString& caption, int imageIndex) {
    // Reads key Tip from the section named by the caption; each AGENTICON in the text becomes the
    // icon number, for example 12 for a type whose ImageIndex is 12.
    QString tip = ProfileFile(HelpFilePath("agenttips.ini")).ReadString(caption, "Tip");
    return tip.replace("AGENTICON", QString::number(imageIndex));
}

QString TfrmTask::AgentListText(const TAgentType& type) {
    return type.Available ? type.Caption : type.Caption + QStringLiteral(" (not available in this build)");
}

QString TfrmTask::UnavailableMessage(const QString& caption) {
    return QStringLiteral("The task type \"%1\" is not available in this build: a task of this type "
                          "fails when its process runs.")
        .arg(caption);
}

QWidget* TfrmTask::TipBalloon() const {
    return tip_;
}

QString TfrmTask::SelectedCaption() const {
    return cbAgent_->currentData(CaptionRole).toString();
}

void TfrmTask::TypeChanged() {
    if (cbAgent_->currentIndex() < 0) return;
    txtName_->setText(SelectedCaption());
    cmdConfigure_->setEnabled(true);
    // A caption FindAgentType does not know is treated like an unavailable type and also gets the
    // warning.
    const TAgentType* type = FindAgentType(SelectedCaption());
    const bool available = type && type->Available;
    lblUnavailable_->setText(available ? QString() : UnavailableMessage(SelectedCaption()));
    lblUnavailable_->setVisible(!available);
    // shown_ keeps the constructor's TypeChanged call from opening the balloon before the dialog
    // is on screen.
    if (shown_) ShowTip();
}

void TfrmTask::ShowTip() {
    const QString tip = AgentTip(SelectedCaption(), cbAgent_->currentData(ImageRole).toInt());
    if (tip.isEmpty()) {
        HideTip();
        return;
    }
    tipText_->setHtml(tip);
    // The text is 2 pixels narrower than the balloon, one for each 1-pixel layout margin, so a
    // 260-wide balloon wraps at 258.
    tipText_->document()->setTextWidth(TipWidth - 2);
    // The height follows the wrapped text: a document 120.4 pixels tall rounds to 120, and the
    // balloon gets 124.
    const int height = qRound(tipText_->document()->size().height()) + 4;
    tip_->setFixedSize(TipWidth, height);
    // Beside the dialog, its right edge at the dialog's left edge, at the dialog's top.
    tip_->move(frameGeometry().left() - TipWidth, frameGeometry().top());
    tip_->show();
}

void TfrmTask::HideTip() {
    tip_->hide();
}

void TfrmTask::showEvent(QShowEvent* event) {
    TfrmBaseForm::showEvent(event);
    // Set after the base handling and never cleared, so later type changes show the tip even after
    // the dialog has been hidden and shown again.
    shown_ = true;
}

void TfrmTask::hideEvent(QHideEvent* event) {
    HideTip();
    TfrmBaseForm::hideEvent(event);
}

bool TfrmTask::ConfigureSelected() {
    if (cbAgent_->currentIndex() < 0) return false;
    const int selected = cbAgent_->currentIndex();
    const TAgentType* type = FindAgentType(SelectedCaption());
    // A type this build lists but has no dialog for says why nothing opens (after the
    // sub-task rule, which ConfigureAgent explains itself).
    if (type && !type->Available && !DialogOf(type) && (!type->NeedsParentData || IsSubTask(task_))) {
        ShowInfo(UnavailableMessage(type->Caption));
        return false;
    }
    const bool confirmed = ConfigureAgent(this, SelectedCaption(), task_);
    // Puts back the selection taken before ConfigureAgent, so the list shows the same type
    // afterwards.
    cbAgent_->setCurrentIndex(selected);
    return confirmed;
}

void TfrmTask::OkClicked() {
    if (cbAgent_->currentIndex() < 0) {
        ShowInfo("Select an agent to use with this task.");
        cbAgent_->setFocus();
        return;
    }
    // Sub-tasks live only under a task that hands them records.
    const QDomElement agents = FindChild(task_, "agents");
    // A task without a "fields" child loses its "agents" child, and with it all its sub-tasks,
    // before the attributes are written.
    if (!agents.isNull() && FindChild(task_, "fields").isNull()) task_.removeChild(agents);
    task_.setAttribute(DocNames::Name, txtName_->text());
    task_.setAttribute(DocNames::Type, SelectedCaption());
    task_.setAttribute(DocNames::Filter, cbFilter_->currentText());
    // The checked button's id is 0 to 3, in the order of the radio buttons; it is stored as a
    // number and read back by GetIntAttr in the constructor.
    task_.setAttribute(DocNames::Condition, QString::number(rgCondition_->checkedId()));
    accept();
}
