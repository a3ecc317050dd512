/*
 * Shows one process run from the event log in its own window: a bold heading line for the run,
 * then each task row's name and log in a read-only fixed-pitch text area. Nothing is read until
 * the window is first shown; Fill then queries the log and builds the text through a single
 * cursor.
 */
#include "ui/eventdetails.h"

#include "core/database.h"
#include "core/eventlog.h"
#include "core/interaction.h"
#include "ui/help/help.h"
#include "ui/mainwindow.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QShortcut>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {
const QColor ErrorColour(200, 0, 0);
}

TfrmEventDetails::TfrmEventDetails(TEventLog* eventLog, qint64 processId, QWidget* parent)
    : QWidget(parent, Qt::Window), eventLog_(eventLog), processId_(processId) {
    setObjectName("eventDetails");
    setWindowTitle("Event Details");
    heading_ = new QLabel(this);
    heading_->setObjectName("runHeading");
    heading_->setTextFormat(Qt::PlainText);
    heading_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    heading_->setContentsMargins(8, 6, 8, 6);
    QFont bold = heading_->font();
    bold.setBold(true);
    heading_->setFont(bold);
    text_ = new QTextEdit(this);
    text_->setObjectName("detailsText");
    text_->setReadOnly(true);
    text_->setLineWrapMode(QTextEdit::NoWrap);
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(heading_);
    layout->addWidget(text_);
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &QWidget::close);
    connect(new QShortcut(QKeySequence(Qt::Key_F1), this), &QShortcut::activated, this,
            [] { ShowHelpTopic(HelpTopics::EventLog); });
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The window is at most 900 by 600 and never more than three quarters of the screen: an
    // available area 1024 wide gives a width of 768.
    resize(qMin(900, screen.width() * 3 / 4), qMin(600, screen.height() * 3 / 4));
}

void TfrmEventDetails::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Fill runs on the first show only; later shows keep the text.
    if (!filled_) Fill();
}

void TfrmEventDetails::Fill() {
    // Set before reading, so a failed read is not retried on the next show; a direct call to Fill
    // still rereads and clears both areas first.
    filled_ = true;
    text_->clear();
    heading_->clear();
    std::vector<EventTaskRow> rows;
    BeginWaitCursor();
    try {
        if (const std::optional<EventRun> run = eventLog_->ReadRun(processId_)) {
            QString heading = run->processName + QStringLiteral(", started ") + StatusTimeText(run->started);
            if (run->duration) heading += QStringLiteral(", ") + DurationText(*run);
            // errors is optional: a run whose error state is unknown gets no note, otherwise "with
            // errors" or "no errors".
            if (run->errors) heading += *run->errors ? QStringLiteral(", with errors") : QStringLiteral(", no errors");
            heading_->setText(heading);
        }
        rows = eventLog_->ListTaskRows(processId_);
    } catch (const DbError& e) {
        // The wait cursor is ended on this path too, because the normal end comes only after the
        // text is built.
        EndWaitCursor();
        ShowError(e.Message());
        return;
    }
    QTextCursor cursor(text_->document());
    const QString separator(170, QLatin1Char('-'));
    for (const EventTaskRow& row : rows) {
        const QColor colour = row.errors ? ErrorColour : QColor(Qt::black);
        QTextCharFormat heading;
        heading.setFontWeight(QFont::Bold);
        heading.setFontUnderline(true);
        heading.setForeground(colour);
        QTextCharFormat body;
        body.setForeground(colour);
        QTextCharFormat plain;

        cursor.insertText(row.taskName, heading);
        cursor.insertText("\n\n", plain);
        QString log = row.logMessage;
        // CR LF line ends become LF before the log is inserted.
        log.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        cursor.insertText(log, body);
        cursor.insertText("\n\n", plain);
        cursor.insertText(separator + '\n', plain);
    }
    // Leaves the view at the first task instead of at the end of the inserted text.
    text_->moveCursor(QTextCursor::Start);
    EndWaitCursor();
}
