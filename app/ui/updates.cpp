/*
 * Runs the update check in a small modal dialog that owns a TUpdateCheck. The check's status,
 * progress and finished signals drive the label, the progress bar and the size line. The check
 * starts once, half a second after the first showing. Finished turns the outcome into accept or
 * reject, showing the check's message first where there is one. RunUpdateCheck takes the folder
 * from an accepted check, destroys the dialog, starts the update script and quits the application.
 */
#include "ui/updates.h"

#include "core/helpers.h"
#include "core/interaction.h"
#include "engine/updatecheck.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

TfrmUpdates::TfrmUpdates(QWidget* parent) : QDialog(parent), check_(std::make_unique<TUpdateCheck>()) {
    setObjectName("frmUpdates");
    setWindowTitle("Please wait...");
    auto* layout = new QVBoxLayout(this);
    lblStatus_ = new QLabel(Updates::Connecting, this);
    lblStatus_->setObjectName("lblStatus");
    progress_ = new QProgressBar(this);
    progress_->setObjectName("pbProgress");
    progress_->setRange(0, 100);
    progress_->setValue(0);
    lblSize_ = new QLabel(this);
    lblSize_->setObjectName("lblSize");
    lblSize_->hide();
    layout->addWidget(lblStatus_);
    layout->addWidget(progress_);
    layout->addWidget(lblSize_);
    setMinimumWidth(360);
    connect(check_.get(), &TUpdateCheck::statusChanged, lblStatus_, &QLabel::setText);
    connect(check_.get(), &TUpdateCheck::progress, this, [this](qint64 received, qint64 total) {
        if (total <= 0) return;
        // The product is taken in qint64 before dividing, so large downloads do not overflow: 512
        // of 2048 bytes gives 25. An unknown total of zero or less leaves the bar as it is.
        progress_->setValue(int(received * 100 / total));
        if (lblSize_->isHidden()) {
            // The size is set once, at the first report with a known total, and clamped because
            // FormatSize takes a qint32.
            lblSize_->setText("Update size: " + FormatSize(qint32(qMin<qint64>(total, INT32_MAX))));
            lblSize_->show();
        }
    });
    // Queued, so Finished runs from the event loop after the check's emit has returned, and never
    // inside the check's own call.
    connect(check_.get(), &TUpdateCheck::finished, this, &TfrmUpdates::Finished, Qt::QueuedConnection);
}

TfrmUpdates::~TfrmUpdates() = default;

void TfrmUpdates::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog hidden and shown again must not start a second check.
    if (started_) return;
    started_ = true;
    // The timer is bound to this dialog, so it does not fire once the dialog has been destroyed.
    QTimer::singleShot(500, this, [this] { check_->Start(); });
}

void TfrmUpdates::Finished() {
    switch (check_->Result()) {
    case TUpdateCheck::Outcome::Ready:
        accept();
        return;
    case TUpdateCheck::Outcome::UpToDate:
        // Hidden first, so the message box does not sit over "Please wait...".
        hide();
        ShowInfo(check_->Message());
        break;
    case TUpdateCheck::Outcome::ConnectionFailed:
    case TUpdateCheck::Outcome::Refused:
        hide();
        ShowError(check_->Message());
        break;
    // A cancelled check shows nothing and only closes with reject.
    case TUpdateCheck::Outcome::Cancelled:
        break;
    }
    reject();
}

void RunUpdateCheck(QWidget* parent) {
    QString folder;
    {
        TfrmUpdates window(parent);
        if (window.exec() != QDialog::Accepted) return;
        folder = window.Check().Folder;
    }
    ShowInfo(Updates::MustClose);
    // The script starts while the program closes; it waits for nothing of ours.
    StartUpdateScript(folder);
    QApplication::quit();
}
