/*
 * Builds the fixed-size About dialog: the program icon beside a rich-text label with the name,
 * version, purpose and Qt version, plus an OK button that accepts.
 */
#include "ui/help/about.h"

#include "core/helpers.h"
#include "ui/icons.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QtGlobal>

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent) {
    setObjectName("aboutDialog");
    setWindowTitle("About Corvane");

    auto* icon = new QLabel(this);
    icon->setPixmap(ProgramIcon().pixmap(64, 64));
    icon->setAlignment(Qt::AlignTop);

    auto* text = new QLabel(this);
    text->setObjectName("aboutText");
    text->setTextFormat(Qt::RichText);
    text->setWordWrap(true);
    text->setMinimumWidth(340);
    text->setText(QString("<h2>Corvane</h2>"
                          "<p>version %1</p>"
                          "<p>Runs processes of tasks by hand, on schedules, from other processes and on "
                          "request of other programs, and keeps a log of every run.</p>"
                          "<p>Built with Qt %2.</p>")
                      .arg(GetVersionText().toHtmlEscaped(), QString::fromLatin1(qVersion())));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addWidget(text, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(buttons);
    // The dialog takes its layout's size hint and cannot be resized by the user; the word-wrapped
    // text is at least 340 pixels wide.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
