/*
 * Tests the POP3 monitor agent against the loopback POP3 server, together with the attachment-name
 * cleaner it uses. Each fixture test gets a fresh mailbox with its own user name and a temporary
 * folder. In that folder, task.dat holds the seen list of Message-IDs, which RunMonitorPOP3 reads
 * and extends, so repeated runs in one test report only messages added since the last run. Results
 * come back as an XML document with one rec line per reported message, and Records flattens them
 * for the checks. The last test drives the same agent through RunAgent, where the seen list lives
 * in the home folder's Data directory, named after the task guid.
 */
#include "agents/net/monitorpop3.h"

#include "agent_runner.h"
#include "core/docnames.h"
#include "core/helpers.h"
#include "core/passwords.h"
#include "mail_servers.h"
#include "platform/home.h"

#include <QDomDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace mailtest;

namespace {

// The record lines of a results document.
QStringList Records(const QString& results) {
    QDomDocument doc;
    // A document that does not parse yields an empty list, just like a document with no records,
    // so a test that must tell the two apart checks the raw string as well.
    if (!doc.setContent(results)) return {};
    QStringList lines;
    // Only rec children of the first records element directly under the root are collected; rec
    // elements anywhere else are ignored.
    for (QDomElement rec = doc.documentElement().firstChildElement("records").firstChildElement("rec");
         !rec.isNull(); rec = rec.nextSiblingElement("rec"))
        lines << rec.text();
    return lines;
}

// A three-part message: a plain body, a text attachment named "../x" that points above the
// attachment folder, and a base64 part whose decoded bytes are checked below.
const QByteArray WithAttachments =
    "From: Alice <alice@example.org>\r\n"
    "To: bob@example.org\r\n"
    "Subject: Files\r\n"
    "Message-ID: <files@example.org>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"B\"\r\n"
    "\r\n"
    "--B\r\nContent-Type: text/plain\r\n\r\nSee the files.\r\n"
    "--B\r\nContent-Type: text/plain; name=\"../x\"\r\nContent-Disposition: attachment; filename=\"../x\"\r\n"
    "\r\nescaped?\r\n"
    "--B\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
    "filename=\"data.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nAAEC/w==\r\n"
    "--B--\r\n";

QByteArray Simple(const QString& subject, const QString& id) {
    // With an empty id, %2 is empty and the Message-ID line is left out entirely; the following
    // CRLF then ends the header block either way.
    return QStringLiteral("From: a@example.org\r\nTo: b@example.org\r\nSubject: %1\r\n%2\r\nHello\r\n")
        .arg(subject, id.isEmpty() ? QString() : "Message-ID: " + id + "\r\n")
        .toUtf8();
}

} // namespace

// Both slash kinds separate components. A name whose last component is empty, as in "dir/", or is
// "..", falls back to "attachment".
TEST(SafeAttachmentName, KeepsOnlyTheLastComponent) {
    struct Case {
        const char* name;
        QString in, out;
    } cases[] = {
        {"plain", "report.pdf", "report.pdf"}, {"parent folder", "../x", "x"},
        {"absolute", "/etc/passwd", "passwd"}, {"backslashes", "..\\..\\boot.ini", "boot.ini"},
        {"dots only", "..", "attachment"},     {"trailing slash", "dir/", "attachment"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SafeAttachmentName(c.in), c.out);
    }
}

// Each test logs in as a new mailbox user, so messages and seen lists from other tests or earlier
// runs do not mix in. The password is passed in the encrypted form the settings hold.
class MonitorPop3Run : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HavePop3()) GTEST_SKIP() << SkipText();
        ASSERT_TRUE(dir_.isValid());
        box_ = std::make_unique<Mailbox>(UniqueTag("mon"));
        settings_.Host = Pop3Host();
        settings_.Port = QString::number(Pop3Port());
        settings_.UserId = box_->User();
        settings_.Password = EncryptPassword("secret");
    }
    bool Run(QStringList& log, QString& results) {
        // Clearing first means each check sees only this run's log lines; task.dat stays the same
        // across calls, which is what lets later runs skip earlier messages.
        log.clear();
        return RunMonitorPOP3(settings_, dir_.path() + "/task.dat", log, results);
    }
    QTemporaryDir dir_;
    std::unique_ptr<Mailbox> box_;
    TMonitorPOP3Settings settings_;
};

TEST_F(MonitorPop3Run, ReportsEachMessageOnceAcrossRuns) {
    box_->Deliver(Simple("first", "<1@x>"));
    box_->Deliver(Simple("second", "<2@x>"));
    QStringList log;
    QString results;
    ASSERT_TRUE(Run(log, results)) << log.join('\n').toStdString();
    EXPECT_EQ(log, QStringList{"2 new messages."});
    const QStringList lines = Records(results);
    ASSERT_EQ(lines.size(), 2);
    // Fields are quoted with backslash-escaped quotes in the order From, Subject, To; with this
    // fixture's settings, the three remaining fields stay empty.
    EXPECT_EQ(lines[0], R"(\"a@example.org\",\"first\",\"b@example.org\",\"\",\"\",\"\")");
    // The seen list holds one Message-ID per line, in arrival order.
    EXPECT_EQ(testsupport::ReadFile(dir_.path() + "/task.dat"), "<1@x>\n<2@x>\n");

    box_->Deliver(Simple("third", "<3@x>"));
    ASSERT_TRUE(Run(log, results));
    EXPECT_EQ(log, QStringList{"1 new messages."});
    ASSERT_EQ(Records(results).size(), 1);
    EXPECT_EQ(ExtractQuotedField(Records(results)[0], 2), "third");

    ASSERT_TRUE(Run(log, results));
    EXPECT_EQ(log, QStringList{"No new messages."});
    EXPECT_TRUE(Records(results).isEmpty());
    // A run that finds nothing new still returns a results document, only without rec lines.
    EXPECT_FALSE(results.isEmpty()) << "a document without records";
}

// Messages without a Message-ID are all recorded under the empty identifier, so only the first one
// is reported and later ones count as already seen.
TEST_F(MonitorPop3Run, MessagesWithoutIdShareTheEmptyIdentifier) {
    box_->Deliver(Simple("no id 1", {}));
    box_->Deliver(Simple("no id 2", {}));
    QStringList log;
    QString results;
    ASSERT_TRUE(Run(log, results));
    ASSERT_EQ(Records(results).size(), 1);
    EXPECT_EQ(ExtractQuotedField(Records(results)[0], 2), "no id 1");
    box_->Deliver(Simple("no id 3", {}));
    ASSERT_TRUE(Run(log, results));
    EXPECT_EQ(log, QStringList{"No new messages."});
}

// The folder in/files does not exist beforehand, so the run must create it. The "../x" attachment
// is stored as x inside it and not one level up in in/; field 6 holds the unfolded Content-Type
// and field 7 only the text/plain body.
TEST_F(MonitorPop3Run, WholeMessagesSaveAttachmentsInsideTheFolder) {
    settings_.HeadersOnly = false;
    settings_.Attachments = dir_.path() + "/in/files";
    box_->Deliver(WithAttachments);
    QStringList log;
    QString results;
    ASSERT_TRUE(Run(log, results)) << log.join('\n').toStdString();
    const QStringList lines = Records(results);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(ExtractQuotedField(lines[0], 1), "Alice <alice@example.org>");
    EXPECT_EQ(ExtractQuotedField(lines[0], 6), "multipart/mixed; boundary=\"B\"");
    EXPECT_EQ(ExtractQuotedField(lines[0], 7), "See the files.");
    EXPECT_EQ(testsupport::ReadFile(dir_.path() + "/in/files/x"), "escaped?");
    EXPECT_EQ(testsupport::ReadFile(dir_.path() + "/in/files/data.bin"), QByteArray("\x00\x01\x02\xff", 4));
    EXPECT_FALSE(QFile::exists(dir_.path() + "/in/x"));
}

// A wrong password yields two log lines: the generic connection message, then the server's cause.
// A malformed port is rejected with only its own message.
TEST_F(MonitorPop3Run, FailuresAreLoggedWithTheirCause) {
    QStringList log;
    QString results;
    settings_.Password = EncryptPassword("wrong");
    EXPECT_FALSE(Run(log, results));
    EXPECT_EQ(log.value(0), "Unable to establish a connection with the POP3 server.");
    EXPECT_TRUE(log.value(1).startsWith("POP3 server ")) << log.join('\n').toStdString();
    settings_.Port = "11o";
    EXPECT_FALSE(Run(log, results));
    EXPECT_EQ(log, QStringList{"Invalid port number \"11o\"."});
}

// The task as the engine runs it: settings from its element, the seen list in the data
// folder under the task's guid.
TEST_F(MonitorPop3Run, TaskKeepsItsSeenListInTheDataFolder) {
    // With home set to the temporary folder, the Data folder and the guid-named seen list are
    // created inside it.
    SetHomeDir(dir_.path());
    QDir().mkpath(dir_.path() + "/Data");
    QDomDocument doc;
    QDomElement task = doc.createElement("agent");
    settings_.Write(task);
    task.setAttribute(DocNames::Guid, "{11111111-2222-3333-4444-555555555555}");
    box_->Deliver(Simple("first", "<1@x>"));
    const AgentOutcome first = RunAgent(MonitorPOP3Type(), task);
    EXPECT_TRUE(first.ok) << first.log.toStdString();
    EXPECT_EQ(first.log, "1 new messages.");
    EXPECT_EQ(Records(first.results).size(), 1);
    EXPECT_EQ(testsupport::ReadFile(dir_.path() + "/Data/{11111111-2222-3333-4444-555555555555}.dat"),
              "<1@x>\n");
    // The second run uses the same element, and so the same guid file, which is why it finds
    // nothing new.
    const AgentOutcome second = RunAgent(MonitorPOP3Type(), task);
    EXPECT_EQ(second.log, "No new messages.");
}
