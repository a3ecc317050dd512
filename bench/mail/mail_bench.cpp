// Send Email: 1,000 records grouped by a field into 100 messages to the loopback SMTP server,
// against curl sending the same 100 prebuilt messages over one connection in this run.
// Monitor POP3: a mailbox of 1,000 messages, timed on the second run (no new mail).
// Needs the servers of scripts/mail_test_servers.sh (eval "$(... env)").
#include "agents/net/mime.h"
#include "agents/net/monitorpop3.h"
#include "agents/net/sendemail.h"
#include "bench_util.h"
#include "core/agent.h"
#include "core/passwords.h"
#include "platform/home.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QString Env(const char* name) {
    return qEnvironmentVariable(name);
}

// Drives the task as a parent would: one Prepare, one Execute per record, one Finish. Record i
// carries Key k(i % 100) and Name "record i", so record 237 joins group k37. A failed Execute does
// not stop the loop: ok collects every failure, and Finish still runs.
bool SendGrouped(QDomDocument& doc, QDomElement task, int records) {
    std::unique_ptr<TAgent> agent = SendEmailType().Create();
    TAgentRun run;
    run.TaskNode = task;
    QString results;
    bool ok = agent->Prepare(run);
    for (int i = 0; i < records; ++i) {
        QDomElement rec = doc.createElement("rec");
        rec.appendChild(doc.createTextNode(
            ResultsBuilder::RecordLine({QString("k%1").arg(i % 100), QString("record %1").arg(i)})));
        ok = agent->Execute(run, rec, results) && ok;
    }
    ok = agent->Finish(run) && ok;
    if (!ok) std::fprintf(stderr, "%s\n", qPrintable(run.LogText.left(400)));
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Only the SMTP port and the POP3 mail folder are checked; any missing variable exits with
    // code 2.
    if (Env("CORVANE_TEST_SMTP_PORT").isEmpty() || Env("CORVANE_TEST_POP3_MAIL").isEmpty()) {
        std::fprintf(stderr, "start the servers first: bash scripts/mail_test_servers.sh start && "
                             "eval \"$(bash scripts/mail_test_servers.sh env)\"\n");
        return 2;
    }
    QTemporaryDir home;
    SetHomeDir(home.path());
    // Holds the pop3.dat file that both Monitor POP3 runs share.
    QDir().mkpath(home.path() + "/Data");
    const QString host = Env("CORVANE_TEST_SMTP_HOST");
    const QString port = Env("CORVANE_TEST_SMTP_PORT");

    // Send Email: parent with fields Key and Name, the Send Email task below it.
    QDomDocument doc;
    // The parent declares the fields Key and Name that the {Key} and {Name} placeholders below
    // refer to.
    QDomElement parent = doc.appendChild(doc.createElement("agent")).toElement();
    QDomElement fields = parent.appendChild(doc.createElement("fields")).toElement();
    for (const char* name : {"Key", "Name"})
        fields.appendChild(doc.createElement("field")).toElement().setAttribute("name", name);
    QDomElement task =
        parent.appendChild(doc.createElement("agents")).appendChild(doc.createElement("agent")).toElement();
    TSendEmailSettings s;
    s.Host = host;
    s.Port = port;
    s.To = "{Key}+bench@example.org";
    s.From = "bench@example.org";
    s.Subject = "Group {Key}";
    s.Header = "Records of {Key}:";
    s.Detail = "{Name}\r\n";
    s.Footer = "End.";
    s.Grouping = "Key";
    // Stores the settings as attributes of the task element, which SendGrouped hands to each new
    // agent.
    s.Write(task);
    // The setup step does nothing, so each of the three runs sends the same 100 messages again.
    const double agent = bench::BestSeconds(
        3, [] { return true; }, [&] { return SendGrouped(doc, task, 1000); });

    // The same 100 messages, prebuilt, through one curl process and connection.
    std::vector<std::string> curl{"curl", "-s", "-S"};
    // Group g holds the records i with i % 100 == g, that is g, g+100, … g+900, which is 10 lines.
    // For g = 3 these are 3, 103, … 903, matching what grouping on Key yields.
    for (int g = 0; g < 100; ++g) {
        TOutgoingMail m;
        m.To = {QString("k%1+curl@example.org").arg(g)};
        m.From = "bench@example.org";
        m.Subject = QString("Group k%1").arg(g);
        QString body = QString("Records of k%1:\r\n").arg(g);
        for (int i = g; i < 1000; i += 100)
            body += QString("record %1\r\n").arg(i);
        m.Body = body + "\r\nEnd.";
        QByteArray data;
        QString error;
        // The composed message is written to m<g>.eml and sent by curl with -T.
        ComposeMail(m, false, data, error);
        const QString file = home.path() + QString("/m%1.eml").arg(g);
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(data);
        f.close();
        // --next starts a fresh set of options for each message, so each URL gets its own sender,
        // recipient and file within the one curl process.
        if (g > 0) curl.push_back("--next");
        for (const std::string& a :
             {std::string("smtp://") + host.toStdString() + ":" + port.toStdString() + "/",
              std::string("--mail-from"), std::string("bench@example.org"), std::string("--mail-rcpt"),
              m.To[0].toStdString(), std::string("-T"), file.toStdString()})
            curl.push_back(a);
    }
    const double baseline = bench::BestSeconds(
        3, [] { return true; }, [&] { return bench::Spawn(curl); });
    // A zero or failed baseline prints a ratio of 0 instead of dividing.
    std::printf("Send Email, 1,000 records in 100 messages: %.3f s; curl, 100 messages: %.3f s; ratio %.2f "
                "(target <= 1.5)\n",
                agent, baseline, baseline > 0 ? agent / baseline : 0.0);

    // Monitor POP3 over 1,000 messages: the first run reports them, the second finds none new.
    const QString user = QString("bench-%1").arg(QCoreApplication::applicationPid());
    const QString box = Env("CORVANE_TEST_POP3_MAIL") + "/" + user;
    // Creates the mailbox folder with Maildir's new, cur and tmp folders inside it.
    for (const char* sub : {"", "/new", "/cur", "/tmp"}) {
        QDir().mkpath(box + sub);
        QFile::setPermissions(box + sub, QFileDevice::Permissions(0x7777));
    }
    // Each message has a distinct subject and Message-ID (<i@bench>).
    for (int i = 0; i < 1000; ++i) {
        QFile f(box + QString("/new/%1.bench").arg(i));
        f.open(QIODevice::WriteOnly);
        f.write(QString("From: a@example.org\r\nTo: b@example.org\r\nSubject: Message %1\r\nMessage-ID: "
                        "<%1@bench>\r\n"
                        "\r\nBody of message %1.\r\n")
                    .arg(i)
                    .toUtf8());
    }
    TMonitorPOP3Settings p;
    p.Host = Env("CORVANE_TEST_POP3_HOST");
    p.Port = Env("CORVANE_TEST_POP3_PORT");
    p.UserId = user;
    p.Password = EncryptPassword("secret");
    // seen is passed to every run; as the comment above says, the second run finds nothing new
    // after the first.
    const QString seen = home.path() + "/Data/pop3.dat";
    QStringList log;
    QString results;
    const double first = bench::BestSeconds(
        1, [] { return true; }, [&] { return RunMonitorPOP3(p, seen, log, results); });
    std::printf("Monitor POP3, 1,000 messages: first run %.3f s (%s)\n", first, qPrintable(log.join(' ')));
    log.clear();
    const double second = bench::BestSeconds(
        3,
        [&] {
            log.clear();
            return true;
        },
        [&] { return RunMonitorPOP3(p, seen, log, results); });
    std::printf("Monitor POP3, second run with no new mail: %.3f s (%s; target < 1 s)\n", second,
                qPrintable(log.join(' ')));
    // Removes the mailbox so the messages do not pile up across benchmark runs.
    QDir(box).removeRecursively();
    return 0;
}
