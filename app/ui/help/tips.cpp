/*
 * Shows a dialog of tips read from a profile file, one tip per section under the key "Tip", with a
 * check box that stores whether tips appear at start-up. The constructor only builds the widgets;
 * Load must run next to read the file and put the first tip on the label, and each Next Tip click
 * then calls NextTip. current_ indexes tips_ and stays -1 until a tip has been shown, which
 * CurrentTip relies on to return an empty string.
 */
#include "ui/help/tips.h"

#include "platform/profile.h"
#include "platform/registry.h"
#include "ui/help/help.h"
#include "ui/icons.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QVBoxLayout>

namespace {
const char* ShowTipsValue = "ShowTips";
}

TfrmShowTips::TfrmShowTips(QWidget* parent, const QString& tipsPath)
    : QDialog(parent), tipsPath_(tipsPath.isEmpty() ? HelpFilePath("tips.ini") : tipsPath) {
    setObjectName("tipsDialog");
    setWindowTitle("Corvane Tip of the Day");

    auto* heading = new QLabel("<b>Did you know...</b>", this);
    auto* icon = new QLabel(this);
    icon->setPixmap(CommandImage(CommandIcon::Help).pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);

    tipLabel_ = new QLabel(this);
    tipLabel_->setObjectName("tipText");
    tipLabel_->setWordWrap(true);
    tipLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Plain text, so any markup inside a tip is shown as typed.
    tipLabel_->setTextFormat(Qt::PlainText);
    tipLabel_->setMinimumSize(360, 96);

    auto* panel = new QFrame(this);
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setBackgroundRole(QPalette::Base);
    panel->setAutoFillBackground(true);
    auto* text = new QVBoxLayout;
    text->addWidget(heading);
    text->addWidget(tipLabel_, 1);
    auto* panelLayout = new QHBoxLayout(panel);
    panelLayout->addWidget(icon);
    panelLayout->addLayout(text, 1);

    showAtStartup_ = new QCheckBox("Show Tips when Corvane starts", this);
    showAtStartup_->setObjectName("showTipsCheck");
    // The box starts from the stored setting, which reads as true while nothing is stored yet.
    showAtStartup_->setChecked(ShowAtStartup());
    // Each toggle is written at once, so the choice holds however the dialog is closed afterwards.
    connect(showAtStartup_, &QCheckBox::toggled, this, [](bool on) {
        Registry(Registry::LocalMachine).WriteBool(Registry::ProgramKey, ShowTipsValue, on);
    });

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* next = buttons->addButton("&Next Tip", QDialogButtonBox::ActionRole);
    next->setObjectName("nextTipButton");
    QPushButton* close = buttons->addButton("&Close", QDialogButtonBox::RejectRole);
    close->setDefault(true);
    connect(next, &QPushButton::clicked, this, &TfrmShowTips::NextTip);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(showAtStartup_);
    bottom->addStretch(1);
    bottom->addWidget(buttons);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(panel, 1);
    layout->addLayout(bottom);
}

bool TfrmShowTips::Load() {
    tips_.clear();
    const ProfileFile file(tipsPath_);
    // Sections whose Tip is missing or only blanks are skipped, so tips_ holds only text that can
    // be shown.
    for (const QString& section : file.ReadSections()) {
        const QString tip = file.ReadString(section, "Tip").trimmed();
        if (!tip.isEmpty()) tips_ << tip;
    }
    // Reset before NextTip so the first draw is over all tips rather than avoiding an index left
    // from an earlier load.
    current_ = -1;
    if (tips_.isEmpty()) return false;
    NextTip();
    return true;
}

bool TfrmShowTips::ShowAtStartup() {
    return Registry(Registry::LocalMachine).ReadBool(Registry::ProgramKey, ShowTipsValue, true);
}

void TfrmShowTips::NextTip() {
    const int count = int(tips_.size());
    if (count == 0) return;
    // With one tip there is no other to draw, so it is drawn again.
    if (current_ < 0 || count == 1) {
        current_ = int(QRandomGenerator::global()->bounded(count));
    } else {
        // Draw among the others, so the same tip never shows twice in a row.
        int pick = int(QRandomGenerator::global()->bounded(count - 1));
        // Stepping over current_ maps 0..count-2 onto every index but the current one: with 5 tips
        // and current_ 2, a draw of 2 becomes 3 and 3 becomes 4, while 0 and 1 stay as drawn.
        if (pick >= current_) ++pick;
        current_ = pick;
    }
    tipLabel_->setText(tips_[current_]);
}

QString TfrmShowTips::CurrentTip() const {
    return current_ < 0 ? QString() : tips_[current_];
}
