/*
 * Checks the event details window against a real event log kept in a temporary folder. The first
 * test logs two runs, opens the window for one of them, and compares its plain text with what
 * EventDetailsText makes of that run's task rows. It then checks the format of each block: task
 * names bold and underlined, their logs plain, and failed tasks red. The second test checks the
 * run heading and that Esc closes the window.
 */
#include "ui/eventdetails.h"

#include "core/eventlog.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <gtest/gtest.h>

TEST(EventDetailsTest, EachTaskWithItsLogAndFailedTasksInRed) {
    QTemporaryDir dir;
    TEventLog log(dir.filePath("eventlog.db"));
    const qint64 run = log.StartProcess("Backup", "{G}");
    // The log holds a CR LF line break, so its first line, "copied a", should appear as a block of
    // its own.
    log.LogTask(run, "Copy files", "Work with Files and Folders", false, "copied a\r\ncopied b");
    // A failed task whose name and log contain markup characters, which must show as literal text.
    log.LogTask(run, "Send <mail>", "Send an E-mail", true, "no server & no luck");
    log.EndProcess(run);
    // A second run in the same log, so the window is built for one run among several.
    const qint64 other = log.StartProcess("Other", "{H}");
    log.LogTask(other, "Not mine", "Run a Program", false, "x");
    log.EndProcess(other);

    TfrmEventDetails details(&log, run);
    EXPECT_EQ(details.windowTitle(), "Event Details");
    // The text is read only after Fill has been called.
    details.Fill();
    auto* text = details.findChild<QTextEdit*>("detailsText");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isReadOnly());
    // The layout of the plain-text form, names and logs taken as text, not markup.
    EXPECT_EQ(text->toPlainText(), EventDetailsText(log.ListTaskRows(run)));

    // Per block: its first character's format.
    struct Row {
        const char* text;
        bool bold;
        bool red;
    } rows[] = {
        {"Copy files", true, false},
        {"copied a", false, false},
        {"Send <mail>", true, true},
        {"no server & no luck", false, true},
    };
    // Each expected block is searched from the top of the document by its exact text, so the order
    // of the rows is not checked.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        QTextBlock block = text->document()->begin();
        while (block.isValid() && block.text() != row.text)
            block = block.next();
        ASSERT_TRUE(block.isValid());
        // Only the format of the block's first fragment is checked.
        const QTextCharFormat format = block.begin().fragment().charFormat();
        EXPECT_EQ(format.fontWeight() == QFont::Bold, row.bold);
        EXPECT_EQ(format.fontUnderline(), row.bold);
        // Red means exactly the colour 200,0,0. The failed task's name and its log are both red.
        EXPECT_EQ(format.foreground().color() == QColor(200, 0, 0), row.red);
    }
}

// The window says which run it shows, and Esc closes it.
TEST(EventDetailsTest, NamesTheRunAndClosesWithEsc) {
    QTemporaryDir dir;
    TEventLog log(dir.filePath("eventlog.db"));
    const qint64 run = log.StartProcess("Nightly backup", "{G}");
    log.LogTask(run, "Copy", "Work with Files and Folders", true, "failed");
    log.EndProcess(run);
    // The stored start time is read back, so the expected heading uses the same time text as the
    // window.
    const std::optional<EventRun> stored = log.ReadRun(run);
    ASSERT_TRUE(stored);

    TfrmEventDetails details(&log, run);
    details.show();
    // Shown and made active, so the key click below reaches the window.
    QApplication::setActiveWindow(&details);
    const QString heading = details.findChild<QLabel*>("runHeading")->text();
    EXPECT_TRUE(heading.startsWith("Nightly backup, started " + StatusTimeText(stored->started)))
        << heading.toStdString();
    // A run with a failed task ends its heading with ", with errors".
    EXPECT_TRUE(heading.endsWith(", with errors")) << heading.toStdString();
    QTest::keyClick(&details, Qt::Key_Escape);
    EXPECT_FALSE(details.isVisible());
}
