// The process commands an administrator scripts: export, import, validate, enable, disable,
// delete and list, against a program home of their own.
#include "cli_runner.h"
#include "core/instancelock.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Each test draws on these six processes. Backup has a full Daily schedule but is switched off.
// The two Twin entries share a name, which makes a lookup by name ambiguous. Watch has a Weekly
// schedule with no day and a monitor task, and Home creates that task's snapshot files. Fails runs
// a program that does not exist. Ann's has an apostrophe in its name, which the run log stores
// differently.
const char* const Document = R"(<processes>
<process name="Backup" guid="{B1}" scheduled="False" scheduletype="Daily" startdate="2026-01-01" starttime="02:00">
 <agents><agent name="zip" guid="{T1}" type="Run a Program" program="/bin/true"/></agents></process>
<process name="Twin" guid="{W1}" scheduled="False"/>
<process name="Twin" guid="{W2}" scheduled="False"/>
<process name="Watch" guid="{M0}" scheduletype="Weekly">
 <agents><agent name="watch" guid="{M1}" type="Monitor a File or Directory" path="/tmp/nothing-here"/></agents></process>
<process name="Fails" guid="{F1}" scheduled="False">
 <agents><agent name="missing" guid="{T2}" type="Run a Program" program="/no/such/program"/></agents></process>
<process name="Ann's" guid="{A1}" scheduled="False">
 <agents><agent name="ok" guid="{T3}" type="Run a Program" program="/bin/true"/></agents></process>
</processes>
)";

// Builds a fresh program home for each test: config.ini names config.ccd as the configuration, the
// document above is written there, and monitor task {M1} gets both a current and an older snapshot
// file, so that delete can be seen to remove them.
struct Home {
    QTemporaryDir dir;
    Home() {
        testsupport::WriteFile(dir.filePath("config.ini"),
                               QString("[Settings]\nConfiguration=%1\nRPIPort=0\n").arg(Doc()).toUtf8());
        testsupport::WriteFile(Doc(), Document);
        testsupport::WriteFile(dir.filePath("Data/{M1}.dat"), "snapshot");
        testsupport::WriteFile(dir.filePath("Data/{M1}.bak"), "older snapshot");
    }
    QString Doc() const { return dir.filePath("config.ccd"); }
    // Runs the binary against this home with the given arguments and no standard input.
    CliResult Corvane(const QStringList& args) const { return RunCorvane(dir.path(), args); }
    // The document as saved now; its elements live until the next call.
    QDomElement Root() const {
        EXPECT_TRUE(saved.setContent(testsupport::ReadFile(Doc())));
        return saved.documentElement();
    }
    // Mutable so that the const helpers can parse into it again; elements handed out by Root,
    // Process or Names stay valid only until the next parse.
    mutable QDomDocument saved;
    // Scans the processes for an exact guid match, letter case included, and returns a null
    // element when none matches.
    QDomElement Process(const QString& guid) const {
        for (QDomElement p = Root().firstChildElement("process"); !p.isNull(); p = p.nextSiblingElement("process"))
            if (p.attribute("guid") == guid) return p;
        return {};
    }
    // Returns names in document order with duplicates kept, so the tests can check both the order
    // and where an import was appended.
    QStringList Names() const {
        QStringList names;
        for (QDomElement p = Root().firstChildElement("process"); !p.isNull(); p = p.nextSiblingElement("process"))
            names << p.attribute("name");
        return names;
    }
};

} // namespace

TEST(ProcessCommands, ChangesGoThroughTheDocument) {
    Home h;
    CliResult r = h.Corvane({"enable", "Backup"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // Enabling prints the stored schedule and then a next run time; that time depends on today, so
    // only the start of the output is compared.
    EXPECT_TRUE(r.out.startsWith("Process \"Backup\" {B1} is scheduled: Daily at 02:00 from 2026-01-01.\nNext run: "))
        << r.out.toStdString();
    EXPECT_EQ(h.Process("{B1}").attribute("scheduled"), "True");
    // The copy of the last good load sits beside the document, as the desktop keeps it.
    EXPECT_TRUE(QFile::exists(h.dir.filePath("config.~ccd")));

    r = h.Corvane({"disable", "{b1}"}); // a guid in any letter case
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // The process is reported with its guid as stored in the document, upper case, even though it
    // was named in lower case.
    EXPECT_EQ(r.out, "Process \"Backup\" {B1} is not scheduled any more.\n");
    EXPECT_EQ(h.Process("{B1}").attribute("scheduled"), "False");

    const QString file = h.dir.filePath("backup.cvp");
    r = h.Corvane({"export", "Backup", file});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QByteArray exported = testsupport::ReadFile(file);
    // The export is a single process element on one line ending in CRLF; a count of exactly one
    // '\n' shows there are no line breaks inside it.
    EXPECT_TRUE(exported.startsWith("<process ") && exported.endsWith("</process>\r\n")) << exported.constData();
    EXPECT_EQ(exported.count('\n'), 1);
    EXPECT_EQ(h.Corvane({"export", "{B1}"}).out.toUtf8(), exported); // without FILE: standard output

    // Importing it back clashes with the process it came from: fresh guids, the rest as it was.
    r = h.Corvane({"import", file});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // The import appends at the end, so the copy is the second Backup and the list grows from six
    // entries to seven.
    EXPECT_EQ(h.Names(), QStringList({"Backup", "Twin", "Twin", "Watch", "Fails", "Ann's", "Backup"}));
    const QDomElement copy = h.Root().lastChildElement("process");
    const QString guid = copy.attribute("guid");
    // Both the process guid and its task's guid are replaced because they clash with existing
    // ones, while other attributes such as program are kept.
    EXPECT_NE(guid, "{B1}");
    EXPECT_NE(copy.firstChildElement("agents").firstChildElement().attribute("guid"), "{T1}");
    EXPECT_EQ(copy.firstChildElement("agents").firstChildElement().attribute("program"), "/bin/true");
    // The report gives the new guid and the document path, explains both replacements, and
    // suggests the enable command, because the copy is not scheduled, just like its source.
    EXPECT_EQ(r.out, QString("Imported process \"Backup\" %1 (1 task) into %2.\n"
                             "Its guid {B1} belongs to process \"Backup\" already; the imported process was given a new guid.\n"
                             "1 task had a missing or taken guid and got a new one.\n"
                             "It is not scheduled; `corvane enable %1` schedules it (Daily at 02:00 from 2026-01-01).\n")
                         .arg(guid, h.Doc()));

    // A process other programs start says so, beside its schedule.
    const QString remote = h.dir.filePath("remote.cvp");
    testsupport::WriteFile(remote, "<process name=\"Pull\" guid=\"{R1}\" remoteenabled=\"True\" processalias=\"pull\">"
                                   "<agents/></process>\n");
    r = h.Corvane({"import", remote});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // With remoteenabled and processalias set, the report ends with a line naming the alias under
    // which the process can be started remotely.
    EXPECT_TRUE(r.out.endsWith("It can be started remotely as \"pull\".\n")) << r.out.toStdString();
    // Pull is deleted again so that the name list checked below holds only the original processes
    // plus the imported copy.
    ASSERT_EQ(h.Corvane({"delete", "Pull"}).code, 0);

    // Delete takes the monitor's state files with it.
    r = h.Corvane({"delete", "Watch"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // The task count is 1 because Watch holds only its monitor.
    EXPECT_EQ(r.out, QString("Deleted process \"Watch\" {M0} (1 task) from %1.\n").arg(h.Doc()));
    EXPECT_EQ(h.Names(), QStringList({"Backup", "Twin", "Twin", "Fails", "Ann's", "Backup"}));
    // Both the .dat and .bak snapshot files of monitor task {M1} are removed along with the
    // process.
    EXPECT_FALSE(QFile::exists(h.dir.filePath("Data/{M1}.dat")));
    EXPECT_FALSE(QFile::exists(h.dir.filePath("Data/{M1}.bak")));
}

TEST(ProcessCommands, ErrorsChangeNothing) {
    Home h;
    const QString badProcess = h.dir.filePath("bad.cvp");
    testsupport::WriteFile(badProcess, "<process name=\"P\">\n  <agents><agent name=\"t\" type=\"Zip it\"/></agents>\n</process>\n");
    // After every row the document must still match these bytes exactly.
    const QByteArray before = testsupport::ReadFile(h.Doc());
    struct Row {
        const char* name;
        QStringList args;
        int code;
        QString err; // the start of the last line on standard error
        QString out = {}; // a line on standard output, when any
    } rows[] = {
        {"export: unknown name", {"export", "Nobody"}, 2,
         "corvane export: no process named or with the guid \"Nobody\" in " + h.Doc()},
        {"enable: unknown name", {"enable", "{NOPE}"}, 2, "corvane enable: no process named or with the guid \"{NOPE}\""},
        {"disable: unknown name", {"disable", "Nobody"}, 2, "corvane disable: no process named or with the guid"},
        {"delete: unknown name", {"delete", "Nobody"}, 2, "corvane delete: no process named or with the guid"},
        {"delete: two of that name", {"delete", "Twin"}, 2,
         "corvane delete: 2 processes are named or have the guid \"Twin\" in " + h.Doc() + " ({W1}, {W2}); name one by its guid."},
        {"export: over the configuration", {"export", "Backup", h.Doc()}, 2,
         "corvane export: \"" + h.Doc() + "\" is the configuration itself; choose another file."},
        {"enable: usage", {"enable"}, 2, "usage: corvane [--home DIR] enable NAME|GUID"},
        {"export: usage", {"export", "a", "b", "c"}, 2, "usage: corvane [--home DIR] export NAME|GUID [FILE]"},
        {"import: no such file", {"import", h.dir.filePath("none.cvp")}, 2, "corvane import: "},
        {"import: a process with problems", {"import", badProcess}, 1,
         "corvane import: " + badProcess + " was not imported; nothing was changed.",
         badProcess + ":2:27: task \"t\": unknown task type \"Zip it\"; `corvane types` lists the types"},
        {"import: a whole configuration", {"import", h.Doc()}, 1,
         "corvane import: " + h.Doc() + " was not imported; nothing was changed."},
        {"validate: problems by line and column", {"validate", badProcess}, 1, "",
         badProcess + ":2:27: task \"t\": unknown task type \"Zip it\"; `corvane types` lists the types"},
        {"validate: no such file", {"validate", h.dir.filePath("none.ccd")}, 2, "corvane validate: "},
        {"list: usage", {"list", "--xml"}, 2, "usage: corvane [--home DIR] list [--json]"},
    };
    // Each row is traced by its name so that a failure points to its case; lookup and usage errors
    // exit 2, and a file that was read but rejected exits 1.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CliResult r = h.Corvane(row.args);
        EXPECT_EQ(r.code, row.code) << r.out.toStdString() << r.err.toStdString();
        // An empty err or out skips that check; the validate row leaves err empty and checks only
        // the file:line:column diagnostic on standard output.
        if (!row.err.isEmpty()) {
            EXPECT_TRUE(r.LastError().startsWith(row.err)) << r.err.toStdString();
        }
        if (!row.out.isEmpty()) {
            // The output is split into lines, and one of them must equal the expected diagnostic
            // exactly.
            EXPECT_TRUE(r.out.split('\n').contains(row.out)) << r.out.toStdString();
        }
        EXPECT_EQ(testsupport::ReadFile(h.Doc()), before);
    }
    // The rejected delete commands leave the monitor's snapshot file in place.
    EXPECT_TRUE(QFile::exists(h.dir.filePath("Data/{M1}.dat")));
}

TEST(ProcessCommands, ADamagedDocumentIsNotReplacedByItsBackup) {
    Home h;
    ASSERT_EQ(h.Corvane({"list"}).code, 0); // a good load leaves the backup
    const QByteArray damaged = "<processes>\n<process name=\"Backup\" guid=\"{B1}\"\n";
    testsupport::WriteFile(h.Doc(), damaged);
    for (const QStringList& args : {QStringList{"enable", "Backup"}, QStringList{"delete", "Backup"},
                                    QStringList{"import", h.dir.filePath("config.~ccd")}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const CliResult r = h.Corvane(args);
        // A change against the broken document exits 2, and importing the backup copy is rejected
        // with 1; in every case the damaged bytes stay on disk and are not replaced by
        // config.~ccd.
        EXPECT_EQ(r.code, args[0] == "import" ? 1 : 2);
        EXPECT_EQ(testsupport::ReadFile(h.Doc()), damaged);
    }
    // The message states that nothing was changed and points to validate to locate the damage.
    const CliResult enable = h.Corvane({"enable", "Backup"});
    EXPECT_EQ(enable.LastError(), "corvane enable: nothing was changed: the configuration \"" + h.Doc() +
                                      "\" must be mended first (`corvane validate` shows where).");
    // Reading works from the backup, and says so.
    const CliResult exported = h.Corvane({"export", "Backup"});
    EXPECT_EQ(exported.code, 0);
    EXPECT_TRUE(exported.out.startsWith("<process "));
    // The export still exits 0, but it writes a warning to standard error.
    EXPECT_TRUE(exported.err.contains("The configuration could not be loaded")) << exported.err.toStdString();
    // Without a file argument, validate checks the home's own configuration.
    const CliResult validate = h.Corvane({"validate"});
    EXPECT_EQ(validate.code, 1);
    EXPECT_TRUE(validate.out.startsWith(h.Doc() + ":3:1: ")) << validate.out.toStdString();
}

TEST(ProcessCommands, AReadOnlyHomeIsReportedAndLeftAsItWas) {
    Home h;
    ASSERT_EQ(h.Corvane({"list"}).code, 0);
    const QByteArray before = testsupport::ReadFile(h.Doc());
    // root writes anywhere: run the commands as another user, the home still theirs to read.
    const bool root = ::geteuid() == 0;
    // The prefix stays empty unless the test runs as root; in that case setpriv drops to uid and
    // gid 65534 with no extra groups, and the home is handed to that user so the permission bits
    // below take effect.
    QStringList prefix;
    if (root) {
        if (QStandardPaths::findExecutable("setpriv").isEmpty()) GTEST_SKIP() << "running as root without setpriv";
        prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        ASSERT_EQ(QProcess::execute("chown", {"-R", "65534:65534", h.dir.path()}), 0);
    }
    // The home becomes readable and searchable for its owner and searchable for others, so no file
    // can be created or renamed in it.
    ASSERT_TRUE(QFile::setPermissions(h.dir.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ExeOther));
    for (const char* name : {"config.ccd", "config.~ccd", "config.ini"})
        QFile::setPermissions(h.dir.filePath(name), QFile::ReadOwner);
    // Works like Home::Corvane but puts the optional prefix first, so as root the program runs
    // through setpriv.
    auto corvane = [&](const QStringList& args) {
        QProcess p;
        const QStringList all = prefix + QStringList{CORVANE_BIN, "--home", h.dir.path()} + args;
        p.start(all.first(), all.mid(1));
        EXPECT_TRUE(p.waitForFinished(60000));
        return CliResult{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                         QString::fromUtf8(p.readAllStandardError())};
    };
    for (const QStringList& args : {QStringList{"enable", "Backup"}, QStringList{"delete", "Twin"},
                                    QStringList{"delete", "{W1}"}, QStringList{"import", h.dir.filePath("config.~ccd")}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const CliResult r = corvane(args);
        // Each change must fail with a nonzero code and leave the document unchanged; delete Twin
        // fails as ambiguous, as in the earlier test, while delete {W1} names a single process.
        EXPECT_NE(r.code, 0);
        EXPECT_EQ(testsupport::ReadFile(h.Doc()), before);
    }
    const CliResult r = corvane({"enable", "Backup"});
    // Enabling in a read-only home fails with 1, not the 2 given for a damaged document, and the
    // message names the document.
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.LastError().startsWith("corvane enable: nothing was changed: ")) << r.err.toStdString();
    EXPECT_TRUE(r.LastError().contains(h.Doc())) << r.err.toStdString();
    EXPECT_EQ(corvane({"export", "Backup"}).code, 0); // reading still works
    // Owner write permission is restored so that the temporary directory can be removed when h
    // goes out of scope.
    QFile::setPermissions(h.dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(ListCommand, ShowsScheduleNextRunAndLastRun) {
    Home h;
    // Three runs in this order give the run numbers 1, 2 and 3 checked in the JSON below; Fails
    // exits 1 because its program does not exist.
    ASSERT_EQ(h.Corvane({"run", "Backup"}).code, 0);
    ASSERT_EQ(h.Corvane({"run", "Fails"}).code, 1);
    ASSERT_EQ(h.Corvane({"run", "Ann's"}).code, 0);
    ASSERT_EQ(h.Corvane({"enable", "Backup"}).code, 0);

    const CliResult text = h.Corvane({"list"});
    ASSERT_EQ(text.code, 0) << text.err.toStdString();
    // The Backup entry shows its schedule, a next run at 02:00 on some date, and its last run with
    // a timestamp, OK, the duration and the run number, followed by its tasks one per line as name
    // [type].
    EXPECT_TRUE(QRegularExpression("Backup  \\{B1\\}\n  schedule: Daily at 02:00 from 2026-01-01\n  next run: "
                                   "\\d{4}-\\d\\d-\\d\\d 02:00\n  last run: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d, OK, \\d+ "
                                   "sec \\(run 1\\)\n  zip \\[Run a Program\\]\n")
                    .match(text.out)
                    .hasMatch())
        << text.out.toStdString();
    // A process that has never run, such as either Twin, shows "never".
    EXPECT_TRUE(text.out.contains("  last run: never\n")) << text.out.toStdString();
    EXPECT_TRUE(text.out.contains(
        "Watch  {M0}\n  schedule: Weekly on no day at 00:00 from ")) << text.out.toStdString();
    // Watch's Weekly schedule has no day selected, so list marks it BROKEN and gives no next run.
    EXPECT_TRUE(text.out.contains("\n  BROKEN:   Process \"Watch\": the Weekly schedule has no day selected; the process "
                                  "never runs.\n  next run: never (the schedule is broken)\n"))
        << text.out.toStdString();

    const CliResult json = h.Corvane({"list", "--json"});
    ASSERT_EQ(json.code, 0);
    QHash<QString, QJsonObject> byGuid;
    for (const QJsonValue& v : QJsonDocument::fromJson(json.out.toUtf8()).array())
        byGuid.insert(v.toObject()["guid"].toString(), v.toObject());
    // Six distinct guids cover every process in the document, including both Twins, since they
    // differ by guid.
    ASSERT_EQ(byGuid.size(), 6);
    const QJsonObject backup = byGuid["{B1}"];
    EXPECT_TRUE(backup["scheduled"].toBool());
    const QDateTime now = QDateTime::currentDateTime();
    // The expected next run is today at 02:00, or tomorrow if that time has passed; at 01:30 it is
    // today, and at 09:00 it is tomorrow.
    QDateTime next(now.date(), QTime(2, 0));
    if (next < now) next = next.addDays(1);
    EXPECT_EQ(backup["nextRun"].toString(), next.toString(Qt::ISODate));
    EXPECT_EQ(backup["lastRun"].toObject()["result"].toString(), "ok");
    EXPECT_EQ(backup["lastRun"].toObject()["run"].toInt(), 1);
    // The log stores local time without a zone; the text must not claim UTC.
    const QString started = backup["lastRun"].toObject()["started"].toString();
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$)").match(started).hasMatch()) << started.toStdString();
    EXPECT_EQ(byGuid["{F1}"]["lastRun"].toObject()["result"].toString(), "failed");
    EXPECT_EQ(byGuid["{F1}"]["lastRun"].toObject()["run"].toInt(), 2);
    EXPECT_TRUE(byGuid["{W1}"]["lastRun"].isNull());
    EXPECT_EQ(byGuid["{A1}"]["lastRun"].toObject()["run"].toInt(), 3); // the log stores the name as Ann"s
    EXPECT_TRUE(byGuid["{M0}"]["schedule"].toObject()["broken"].toBool());
    // A broken schedule gives null for nextRun rather than a time.
    EXPECT_TRUE(byGuid["{M0}"]["nextRun"].isNull());
    EXPECT_EQ(byGuid["{M0}"]["tasks"].toArray().first().toObject()["type"].toString(), "Monitor a File or Directory");
}

TEST(Examples, EachPassesValidateAndImports) {
    QTemporaryDir home;
    const QDir examples(QString(CORVANE_SOURCE_DIR) + "/examples");
    const QStringList files = examples.entryList({"*.cvp"}, QDir::Files, QDir::Name);
    // The examples folder must hold exactly these three files, listed in name order.
    ASSERT_EQ(files, QStringList({"nightly-zip.cvp", "remote-start.cvp", "watch-encrypt.cvp"}));
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        const QString file = examples.filePath(name);
        const CliResult v = RunCorvane(home.path(), {"validate", file});
        EXPECT_EQ(v.code, 0) << v.out.toStdString();
        // validate on a single process file reports one process, followed by its task count.
        EXPECT_TRUE(v.out.startsWith(file + ": valid process file (1 process, ")) << v.out.toStdString();
        const CliResult i = RunCorvane(home.path(), {"import", file});
        EXPECT_EQ(i.code, 0) << i.out.toStdString() << i.err.toStdString();
    }
    // After all three imports, the home's configuration holds three processes and four tasks in
    // total.
    const CliResult all = RunCorvane(home.path(), {"validate"});
    EXPECT_EQ(all.code, 0) << all.out.toStdString();
    EXPECT_TRUE(all.out.endsWith(": valid configuration (3 processes, 4 tasks).\n")) << all.out.toStdString();
    // One example enables remote starts, and list shows its alias.
    EXPECT_TRUE(RunCorvane(home.path(), {"list"}).out.contains("  remote:   alias \"refresh-report\"\n"));
}

// The task-type part of doc/format.md is what the types' declarations generate, and every
// example in it validates.
TEST(FormatReference, IsGeneratedFromTheDeclarations) {
    QTemporaryDir home;
    const CliResult generated = RunCorvane(home.path(), {"types", "--markdown"});
    ASSERT_EQ(generated.code, 0);
    const QString page = QString::fromUtf8(testsupport::ReadFile(QString(CORVANE_SOURCE_DIR) + "/doc/format.md"));
    // begin points just past the "-->" line that closes the BEGIN marker, and the section runs up
    // to the END marker; the asserts below stop the test if the markers are not found in that
    // order.
    const qsizetype begin = page.indexOf("-->\n", page.indexOf("<!-- BEGIN TASK TYPES")) + 4;
    const qsizetype end = page.indexOf("<!-- END TASK TYPES -->");
    ASSERT_GT(begin, 4);
    ASSERT_GT(end, begin);
    // The generated markdown must match that section character for character.
    EXPECT_TRUE(page.mid(begin, end - begin) == generated.out)
        << "doc/format.md is out of date: run scripts/format-doc.sh";

    // One process per example; a type that runs only under records sits under a monitor.
    QString doc = "<processes>\n";
    // The pattern is non-greedy, and dot matches newlines, so each fenced xml block is captured
    // only up to its own closing fence.
    const QRegularExpression block("```xml\n(.*?)\n```", QRegularExpression::DotMatchesEverythingOption);
    int examples = 0;
    for (auto it = block.globalMatch(generated.out); it.hasNext(); ++examples) {
        // Each example task gets its own process, numbered from 0, as a child of a monitor on
        // /tmp, so tasks that need records receive them.
        const QString task = it.next().captured(1);
        doc += QString("<process name=\"%1\"><agents><agent name=\"parent\" type=\"Monitor a File or Directory\" "
                       "path=\"/tmp\"><agents>%2</agents></agent></agents></process>\n")
                   .arg(examples)
                   .arg(task);
    }
    doc += "</processes>\n";
    // The generated reference must contain exactly 21 examples.
    EXPECT_EQ(examples, 21);
    testsupport::WriteFile(home.filePath("examples.ccd"), doc.toUtf8());
    const CliResult v = RunCorvane(home.path(), {"validate", home.filePath("examples.ccd")});
    EXPECT_EQ(v.code, 0) << v.out.toStdString();
}

TEST(ProcessCommands, ChangesWaitForTheDesktopToLetGoOfTheHome) {
    Home h;
    const QByteArray before = testsupport::ReadFile(h.Doc());
    {
        TInstanceLock desktop;
        QString error;
        // The test process itself takes the lock as a desktop instance, so the pid in the expected
        // message is this test's own pid.
        ASSERT_TRUE(desktop.Acquire(h.dir.path(), "desktop", &error)) << error.toStdString();
        for (const QStringList& args : {QStringList{"enable", "Backup"}, QStringList{"disable", "Watch"},
                                        QStringList{"delete", "Fails"},
                                        QStringList{"import", QString(CORVANE_SOURCE_DIR) + "/examples/nightly-zip.cvp"}}) {
            SCOPED_TRACE(args.join(' ').toStdString());
            const CliResult r = h.Corvane(args);
            // While the desktop holds the home, every change command refuses with 2, and the
            // message names the holder, its pid and the home.
            EXPECT_EQ(r.code, 2);
            EXPECT_EQ(r.LastError(),
                      QString("corvane %1: nothing was changed: Another Corvane (desktop, process %2) holds the "
                              "program home %3 and would save its own copy of the configuration over the change; "
                              "make it there, or close that program first.")
                          .arg(args[0])
                          .arg(QCoreApplication::applicationPid())
                          .arg(h.dir.path()));
            EXPECT_EQ(testsupport::ReadFile(h.Doc()), before);
        }
        // Reading goes on beside it.
        EXPECT_EQ(h.Corvane({"export", "Backup"}).code, 0);
        EXPECT_EQ(h.Corvane({"list"}).code, 0);
    }
    {
        // A headless instance reads the document only: changes go ahead beside it.
        TInstanceLock headless;
        QString error;
        ASSERT_TRUE(headless.Acquire(h.dir.path(), "headless", &error)) << error.toStdString();
        // A headless holder does not block changes.
        EXPECT_EQ(h.Corvane({"enable", "Backup"}).code, 0);
    }
    // The lock is released when its object is destroyed at the end of the scope, so the home is
    // free again and delete goes through.
    EXPECT_EQ(h.Corvane({"delete", "Fails"}).code, 0);
}
