/*
 * Tests the send-email agent against the loopback SMTP server and reads what it accepted back from
 * the spool with ReceivedFor. In a temporary home, the fixture builds a processes/process/agents
 * document whose parent agent publishes Key and Name. Task places a task either in the top-level
 * list or as a sub-task of that parent; the sub-task form runs in record mode. Run drives Prepare,
 * then Execute once per record (or once with no record), then Finish, each inside RunContained,
 * and returns the collected log. Recipient addresses carry a per-test tag, so spool lookups see
 * only this test's messages.
 */
#include "agents/net/sendemail.h"

#include "core/agent.h"
#include "core/helpers.h"
#include "core/passwords.h"
#include "mail_servers.h"
#include "platform/home.h"

#include <QDomDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace mailtest;

namespace {

// The text of a received single-part message's body, without the final line end.
QString BodyOf(const QByteArray& message) {
    const qsizetype start = message.indexOf("\r\n\r\n");
    // The body starts after the first blank line; trimming drops the final line end along with any
    // other surrounding whitespace.
    return QString::fromUtf8(message.mid(start + 4)).trimmed();
}

class SendEmailTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        SetHomeDir(home_.path());
        tag_ = UniqueTag("agent");
        QDomElement process = doc_.appendChild(doc_.createElement("processes"))
                                  .appendChild(doc_.createElement("process"))
                                  .toElement();
        QDomElement top = process.appendChild(doc_.createElement("agents")).toElement();
        parent_ = top.appendChild(doc_.createElement("agent")).toElement();
        QDomElement fields = parent_.appendChild(doc_.createElement("fields")).toElement();
        // The parent publishes Key and Name in this order, matching the two values each Record
        // line holds.
        for (const char* name : {"Key", "Name"})
            fields.appendChild(doc_.createElement("field")).toElement().setAttribute("name", name);
        topList_ = top;
    }
    // Plus-addressing with the test tag gives each test distinct recipients, and ReceivedFor
    // matches the tag within the envelope recipient line.
    QString Addr(const QString& name) const { return QStringLiteral("%1+%2@example.org").arg(name, tag_); }

    // A task with the loopback server's settings; a sub-task of parent_ in record mode.
    QDomElement Task(bool recordMode, TSendEmailSettings s) {
        // Host and port are always overwritten with the loopback server's, so callers fill in only
        // the message parts.
        s.Host = SmtpHost();
        s.Port = QString::number(SmtpPort());
        // Each record-mode task gets a fresh agents list under the parent, while top-level tasks
        // share topList_.
        QDomElement list =
            recordMode ? parent_.appendChild(doc_.createElement("agents")).toElement() : topList_;
        QDomElement task = list.appendChild(doc_.createElement("agent")).toElement();
        s.Write(task);
        return task;
    }
    QDomElement Record(const QString& key, const QString& name) {
        QDomElement rec = doc_.createElement("rec");
        // RecordLine builds the quoted line format from which the agent reads the record's fields.
        rec.appendChild(doc_.createTextNode(ResultsBuilder::RecordLine({key, name})));
        return rec;
    }
    // Prepare, Execute per record (once without), Finish, as the engine drives a task.
    struct Outcome {
        bool executed, finished;
        QString log;
    };
    // The call comes first in each &&, so every record still runs after an earlier failure, while
    // executed stays false once any step has failed. Finish is reported on its own.
    Outcome Run(const QDomElement& task, const QList<QDomElement>& records) {
        std::unique_ptr<TAgent> agent = SendEmailType().Create();
        TAgentRun run;
        run.TaskNode = task;
        bool executed = RunContained(run, [&] { return agent->Prepare(run); });
        QString results;
        if (records.isEmpty())
            executed = RunContained(run, [&] { return agent->Execute(run, {}, results); }) && executed;
        for (const QDomElement& r : records)
            executed = RunContained(run, [&] { return agent->Execute(run, r, results); }) && executed;
        const bool finished = RunContained(run, [&] { return agent->Finish(run); });
        return {executed, finished, run.LogText};
    }

    QTemporaryDir home_;
    QString tag_;
    QDomDocument doc_;
    QDomElement parent_, topList_;
};

// Line breaks in Msg reach the received body unchanged, and From becomes the envelope sender.
TEST_F(SendEmailTest, SingleMessage) {
    if (!HaveSmtp()) GTEST_SKIP() << SkipText();
    TSendEmailSettings s;
    s.To = Addr("one");
    s.Subject = "Report";
    s.Msg = "Line 1\r\nLine 2";
    s.From = "robot@example.org";
    const Outcome out = Run(Task(false, s), {});
    EXPECT_TRUE(out.executed && out.finished) << out.log.toStdString();
    EXPECT_EQ(out.log, "Mail sent successfully to " + Addr("one"));
    const QList<Received> got = ReceivedFor(tag_);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(BodyOf(got[0].Message), "Line 1\r\nLine 2");
    EXPECT_EQ(got[0].MailFrom, "robot@example.org");
}

// The records have keys A, b, a. Group None sends one message per record. Group All puts every
// Detail into one message: Header and Footer come from the first record, the Subject from the
// last. Grouping by Key ignores case, so A and a share one message (listed first), with subject S
// r3.
TEST_F(SendEmailTest, RecordsGroupedNoneAllAndByField) {
    if (!HaveSmtp()) GTEST_SKIP() << SkipText();
    struct Case {
        const char* name;
        QString grouping;
        QStringList bodies;   // in sending order
        QStringList subjects; // the values of the record that last touched each message
    } cases[] = {
        {"(Group None)",
         GroupNone,
         {"H r1\r\nD r1;\r\nF r1", "H r2\r\nD r2;\r\nF r2", "H r3\r\nD r3;\r\nF r3"},
         {"S r1", "S r2", "S r3"}},
        {"(Group All)", GroupAll, {"H r1\r\nD r1;D r2;D r3;\r\nF r1"}, {"S r3"}},
        {"by field", "Key", {"H r1\r\nD r1;D r3;\r\nF r1", "H r2\r\nD r2;\r\nF r2"}, {"S r3", "S r2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // &c - cases is the row index, so each case gets its own recipient and spool lookups do
        // not overlap.
        const QString to = Addr(QString("g%1").arg(&c - cases));
        TSendEmailSettings s;
        s.To = to;
        s.Subject = "S {Name}";
        s.Header = "H {Name}";
        s.Detail = "D {Name};";
        s.Footer = "F {Name}";
        s.Grouping = c.grouping;
        const QDomElement task = Task(true, s);
        ASSERT_TRUE(IsRecordMode(task));
        const Outcome out = Run(task, {Record("A", "r1"), Record("b", "r2"), Record("a", "r3")});
        EXPECT_TRUE(out.executed && out.finished) << out.log.toStdString();
        const QList<Received> got = ReceivedFor(to);
        ASSERT_EQ(got.size(), c.bodies.size());
        for (int i = 0; i < got.size(); ++i) {
            EXPECT_EQ(BodyOf(got[i].Message), c.bodies[i]);
            EXPECT_TRUE(got[i].Message.contains("Subject: " + c.subjects[i].toUtf8() + "\r\n"));
        }
        // Each message sent adds one success line naming its recipient.
        EXPECT_EQ(out.log.count("Mail sent successfully to " + to), c.bodies.size());
    }
}

// Each record goes to its own address, and the test expects the "reject" addresses to fail with a
// 550. The finished flag follows only the last message, while the log holds one line per message:
// either the success line or the server's error.
TEST_F(SendEmailTest, ResultIsThatOfTheLastMessage) {
    if (!HaveSmtp()) GTEST_SKIP() << SkipText();
    struct Case {
        const char* name;
        QStringList recipients; // one record each, in order
        bool finished;
    } cases[] = {
        {"failing then succeeding", {"reject", "ok"}, true},
        {"succeeding then failing", {"ok", "reject"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSendEmailSettings s;
        // With To set to {Name}, each record's Name supplies the recipient; the two-line log
        // expects one message per record.
        s.To = "{Name}";
        s.Detail = "x";
        const QDomElement task = Task(true, s);
        QList<QDomElement> records;
        for (const QString& r : c.recipients)
            records << Record("k", Addr(r + QString::number(&c - cases)));
        const Outcome out = Run(task, records);
        EXPECT_EQ(out.finished, c.finished) << out.log.toStdString();
        const QStringList lines = out.log.split("\r\n");
        ASSERT_EQ(lines.size(), 2);
        for (int i = 0; i < 2; ++i) {
            if (c.recipients[i] == "ok")
                EXPECT_EQ(lines[i], "Mail sent successfully to " + Addr("ok" + QString::number(&c - cases)));
            else
                EXPECT_TRUE(lines[i].startsWith("SMTP server ") && lines[i].contains("550"))
                    << lines[i].toStdString();
        }
    }
}

// No SMTP server is needed: each bad setting stops Execute with only its own message in the log. A
// placeholder with no matching field yields an empty value, which counts as missing.
TEST_F(SendEmailTest, SettingsThatStopTheMessage) {
    struct Case {
        const char* name;
        QString host, port, to;
        QString log;
    } cases[] = {
        {"empty host", "{Nothing}", "25", "a@example.org", "No Host specified."},
        {"empty recipients", "localhost", "25", "{Nothing}", "No recipients specified."},
        {"port that is no number", "localhost", "2x5", "a@example.org", "Invalid port number \"2x5\"."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSendEmailSettings s;
        s.To = c.to;
        s.Msg = "x";
        QDomElement task = Task(false, s);
        // These attributes replace the server values that Task just wrote.
        task.setAttribute("host", c.host);
        task.setAttribute("port", c.port);
        const Outcome out = Run(task, {});
        EXPECT_FALSE(out.executed);
        EXPECT_EQ(out.log, c.log);
    }
}

// Write stores multi-line texts with each CRLF as @+@, the password keeps its encrypted form
// through Write and Read, and each attachment keeps its path and process flag.
TEST(SendEmailSettings, AttachmentsAndMultiLineTextsRoundTrip) {
    QDomDocument doc;
    QDomElement task = doc.createElement("agent");
    TSendEmailSettings s;
    s.Msg = "a\r\nb";
    s.Password = EncryptPassword("pw");
    s.Attachments = {{"/d/{Name}.txt", false}, {"/d/b.pdf", true}};
    s.Write(task);
    EXPECT_EQ(task.firstChildElement("msg").text(), "a@+@b");
    TSendEmailSettings again;
    again.Read(task);
    EXPECT_EQ(again.Msg, s.Msg);
    EXPECT_EQ(DecryptPassword(again.Password), "pw");
    EXPECT_EQ(again.Attachments, s.Attachments);
    // Only "FALSE" in any case turns processing off; absent means on.
    QDomElement list = task.firstChildElement("attachments");
    list.firstChildElement().setAttribute("process", "false");
    list.lastChildElement().removeAttribute("process");
    again.Read(task);
    EXPECT_FALSE(again.Attachments[0].Process);
    EXPECT_TRUE(again.Attachments[1].Process);
}

} // namespace
