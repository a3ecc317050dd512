/*
 * Tests the FTP access and monitor agents against a loopback FTP server, skipping every test when
 * that server is unavailable. FtpAgentTest builds task elements that carry the server's host, port
 * and encrypted login, and lets overrides_ replace any of those attributes. Run, inherited from
 * FileAgentTest, executes a task in one call, while some tests drive Prepare, Execute and Finish
 * by hand to check each phase. Records turns the monitor's results XML into comparable values. The
 * monitor tests run the same task several times because each run compares against the snapshot
 * file the previous run left in DataDir.
 */
#include "agents/net/accessftp.h"
#include "agents/net/ftp.h"
#include "agents/net/monitorftp.h"

#include "../files/file_agent_fixture.h"
#include "core/helpers.h"
#include "core/passwords.h"
#include "core/settings.h"
#include "ftp_servers.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// One result record: its filter attribute and its first three quoted fields. The defaulted
// operator== lets EXPECT_EQ compare whole records, and PrintTo gives gtest a readable form when
// they differ.
struct Rec {
    QString filter;
    QStringList values;
    bool operator==(const Rec&) const = default;
};

void PrintTo(const Rec& r, std::ostream* os) {
    *os << r.filter.toStdString() << ": " << r.values.join(" | ").toStdString();
}

// Walks every rec element under the first records element of the root. If the text does not parse,
// the failure is recorded but the function goes on, and the null root yields an empty vector.
std::vector<Rec> Records(const QString& results) {
    std::vector<Rec> recs;
    QDomDocument doc;
    EXPECT_TRUE(doc.setContent(results)) << results.toStdString();
    for (QDomElement r = doc.documentElement().firstChildElement("records").firstChildElement("rec");
         !r.isNull(); r = r.nextSiblingElement("rec")) {
        QStringList values;
        // ExtractQuotedField counts fields from 1, so this takes fields 1, 2 and 3 of each record
        // line.
        for (int i = 1; i <= 3; ++i)
            values << ExtractQuotedField(r.text(), i);
        recs.push_back({r.attribute("filter"), values});
    }
    return recs;
}

// A task element with the login of the real server in the fixture.
class FtpAgentTest : public FileAgentTest {
protected:
    void SetUp() override {
        // The skip comes before the base SetUp, so no scratch setup is done for a test that will
        // not run.
        if (const QString why = ftptest::RealServerMissing(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        FileAgentTest::SetUp();
        ASSERT_TRUE(server_.Start());
    }
    // The caller's attributes are written first, so the fixed login values replace any host, port,
    // userid or password the caller passed. Only overrides_, applied last, can change them;
    // QMap::insert replaces the value of an existing key.
    QDomElement FtpTask(const TAgentType& type, QMap<QString, QString> attributes, QDomElement parent = {}) {
        attributes.insert("type", type.Caption);
        attributes.insert("host", "127.0.0.1");
        attributes.insert("port", QString::number(server_.Port()));
        attributes.insert("userid", ftptest::User);
        attributes.insert("password", EncryptPassword(ftptest::Password));
        for (auto it = overrides_.begin(); it != overrides_.end(); ++it)
            attributes.insert(it.key(), it.value());
        return Task(attributes, parent);
    }

    ftptest::RealServer server_;
    // Keeps its value across FtpTask calls until it is reassigned, so a test that sets it affects
    // every task it builds afterwards.
    QMap<QString, QString> overrides_;
};

TEST_F(FtpAgentTest, AccessRunsTheSelectedOperation) {
    WriteFile(server_.Path("a.txt"), "alpha");
    WriteFile(P("up/local.txt"), "local");
    struct Row {
        const char* name;
        QString operation, file1, file2;
        bool ok;
        QString log; // @ stands for the scratch folder
        std::function<void()> check;
    };
    const Row rows[] = {
        {"download", "Download a file", "a.txt", "@/in/a.txt", true,
         "File a.txt successfully downloaded to @/in/a.txt",
         [&] { EXPECT_EQ(ReadFile(P("in/a.txt")), "alpha"); }},
        {"upload: file1 is the local file", "Upload a file", "@/up/local.txt", "r.txt", true,
         "@/up/local.txt successfully uploaded to r.txt",
         [&] { EXPECT_EQ(ReadFile(server_.Path("r.txt")), "local"); }},
        {"delete a missing file succeeds", "Delete a file", "none.txt", "", true,
         "File none.txt does not exist.", [] {}},
        {"create a directory", "Create a directory", "made", "", true,
         "Directory made\" was successfully created.",
         [&] { EXPECT_TRUE(QFileInfo(server_.Path("made")).isDir()); }},
        {"no operation", "", "a.txt", "", false, "No FTP operation is selected.", [] {}},
        {"unknown operation", "download a file", "a.txt", "", false,
         "Unknown FTP operation \"download a file\".", [] {}},
    };
    // All rows share one server folder and one scratch folder, so files written by a row stay for
    // the rows after it; none.txt is never written, so the delete row finds it missing.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QDomElement task =
            FtpTask(AccessFtpType(),
                    {{"operation", row.operation}, {"file1", At(row.file1)}, {"file2", At(row.file2)}});
        const auto out = Run(AccessFtpType(), task);
        EXPECT_EQ(out.ok, row.ok);
        EXPECT_EQ(out.log, At(row.log));
        // Rows with nothing on disk to verify use an empty check.
        row.check();
    }
}

TEST_F(FtpAgentTest, AccessLoginFailureAndBadPort) {
    struct Row {
        const char* name;
        QMap<QString, QString> change;
        QString prepareLog;
    };
    const Row rows[] = {
        {"wrong password", {{"password", EncryptPassword("wrong")}}, "127.0.0.1: Authentication failed."},
        {"port not a number", {{"port", "2x1"}}, "The port number \"2x1\" is not a number."},
        {"http proxy", {{"proxytype", "Http Proxy With FTP"}}, "Command not supported."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The whole map is replaced on each row, so no change from an earlier row carries over.
        overrides_ = row.change;
        const QDomElement task = FtpTask(AccessFtpType(), {{"operation", "Delete a file"}, {"file1", "x"}});
        // The agent is driven phase by phase instead of through Run, so each return value and the
        // log after each phase can be checked on its own.
        std::unique_ptr<TAgent> agent = AccessFtpType().Create();
        TAgentRun run;
        run.TaskNode = task;
        QString results;
        EXPECT_FALSE(RunContained(run, [&] { return agent->Prepare(run); }));
        // After a failed Prepare the log holds exactly the reason.
        EXPECT_EQ(run.LogText, row.prepareLog);
        // A child task still gets its executions; each says why nothing happened.
        EXPECT_FALSE(RunContained(run, [&] { return agent->Execute(run, {}, results); }));
        // Execute appends its message after a CRLF, so the Prepare reason stays at the front of
        // the log.
        EXPECT_TRUE(run.LogText.endsWith("\r\nConnection failed.")) << run.LogText.toStdString();
        EXPECT_TRUE(RunContained(run, [&] { return agent->Finish(run); }));
        // Finish still succeeds after the failed connection, and the plain password never reaches
        // the log.
        EXPECT_FALSE(run.LogText.contains(ftptest::Password));
    }
}

// As a child task: one execution per record, names from the record, one log-in for all.
TEST(FtpAgentRecords, AccessDownloadsPerRecordOverOneConnection) {
    // A plain test rather than the fixture, because it needs a scripted server whose received
    // commands can be read back.
    if (const QString why = ftptest::RealServerMissing(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    ftptest::ServerProcess server;
    ASSERT_TRUE(ftptest::StartScripted(server));
    QTemporaryDir local;
    QDomDocument doc;
    // The agent under test is a child of a parent that declares the field Name; {Name} in file1
    // and file2 is filled from each record. The %1 and %2 placeholders take the server port and
    // the local folder.
    ASSERT_TRUE(doc.setContent(QString(R"(<processes><process><agents>
        <agent name="parent" type="x"><fields><field name="Name"/></fields><agents>
          <agent name="get" type="Access an FTP Server" host="127.0.0.1" port="%1" userid="u" passive="TRUE"
                 operation="Download a file" file1="{Name}" file2="%2/{Name}"/>
        </agents></agent></agents></process></processes>)")
                                   .arg(server.Port())
                                   .arg(local.path())));
    // In document order index 0 is the parent and index 1 is the child agent named get.
    const QDomElement task = doc.elementsByTagName("agent").at(1).toElement();
    std::unique_ptr<TAgent> agent = AccessFtpType().Create();
    TAgentRun run;
    run.TaskNode = task;
    QString results;
    ASSERT_TRUE(agent->Prepare(run)) << run.LogText.toStdString();
    for (const char* name : {"one.txt", "two.txt"}) {
        QDomElement rec = doc.createElement("rec");
        // A record line whose single field is the name that {Name} takes in this execution.
        rec.appendChild(doc.createTextNode(ResultsBuilder::RecordLine({name})));
        EXPECT_TRUE(agent->Execute(run, rec, results)) << run.LogText.toStdString();
        EXPECT_EQ(ReadFile(local.filePath(name)), QByteArray("data of ") + name);
    }
    EXPECT_TRUE(agent->Finish(run));
    const QStringList commands = server.Commands();
    // One USER command across both executions shows a single login, and the RETR commands come in
    // record order.
    EXPECT_EQ(commands.filter(QRegularExpression("^USER ")).size(), 1) << commands.join(" | ").toStdString();
    EXPECT_EQ(commands.filter(QRegularExpression("^RETR ")), (QStringList{"RETR one.txt", "RETR two.txt"}));
}

TEST_F(FtpAgentTest, MonitorReportsChangesOnce) {
    const QString guid = "{0A1B2C3D-0000-4000-8000-00000000F7F1}";
    WriteFile(server_.Path("keep.txt"), "k");
    WriteFile(server_.Path("grow.txt"), "1");
    WriteFile(server_.Path("gone.txt"), "12345");
    WriteFile(server_.Path("sub/inner.txt"), "ignored: in a subdirectory");
    const QDomElement task = FtpTask(MonitorFtpType(), {{"guid", guid}, {"file", "False"}});
    // The snapshot file is named by the task's guid; later runs move the previous snapshot to a
    // .bak file beside it.
    const QString dat = DataDir() + guid + ".dat";

    auto first = Run(MonitorFtpType(), task);
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.log, "Created first snap shot. No changes detected.");
    EXPECT_TRUE(first.results.isEmpty());
    ASSERT_TRUE(QFileInfo::exists(dat));
    // Kept to compare with the .bak file later and to find gone.txt's old listing line.
    const QByteArray firstSnapshot = ReadFile(dat);

    auto same = Run(MonitorFtpType(), task);
    EXPECT_TRUE(same.ok);
    EXPECT_EQ(same.log, "No changes detected.");
    // No records, yet a records element is present, unlike the empty results of the first run.
    EXPECT_TRUE(Records(same.results).empty());
    EXPECT_TRUE(same.results.contains("<records")) << same.results.toStdString();

    // The deleted file's record carries its old size and date.
    const QStringList goneLine = QString::fromUtf8(firstSnapshot).split("\r\n").filter("\"gone.txt\"");
    // The filter includes the quotes, so only the line whose name is exactly gone.txt matches.
    ASSERT_EQ(goneLine.size(), 1);
    QFile::remove(server_.Path("gone.txt"));
    // grow.txt goes from 1 to 7 bytes, so its changed record carries size 7; its date is taken
    // from the record itself and not checked.
    WriteFile(server_.Path("grow.txt"), "1234567");
    WriteFile(server_.Path("new.txt"), "n");
    auto changed = Run(MonitorFtpType(), task);
    EXPECT_TRUE(changed.ok);
    EXPECT_EQ(changed.log, "Changes detected.");
    const auto recs = Records(changed.results);
    // Records come in the order new, changed, deleted.
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].filter, "new");
    EXPECT_EQ(recs[0].values.value(0), "new.txt");
    EXPECT_EQ(recs[1], (Rec{"changed", {"grow.txt", "7", recs[1].values.value(2)}}));
    // The deleted record's values equal the fields of the old snapshot line, so it reports the
    // size 5 and the date from the first run.
    EXPECT_EQ(recs[2], (Rec{"deleted", ListingValues(goneLine.first())}));
    EXPECT_EQ(recs[2].values.value(1), "5");
    EXPECT_EQ(ReadFile(DataDir() + guid + ".bak"), firstSnapshot);

    // A fourth run sees the state saved by the third, so the same changes are not reported again.
    auto after = Run(MonitorFtpType(), task);
    EXPECT_EQ(after.log, "No changes detected."); // reported exactly once
}

TEST_F(FtpAgentTest, MonitorFileModeWatchesNamesContainingTheName) {
    // other.txt and other2.txt do not contain "report", so only report-1.csv is picked up.
    const QDomElement task = FtpTask(MonitorFtpType(), {{"monitor", "report"}}); // no guid: "Data/.dat"
    WriteFile(server_.Path("other.txt"), "o");
    EXPECT_EQ(Run(MonitorFtpType(), task).log, "Created first snap shot. No changes detected.");
    EXPECT_TRUE(QFileInfo::exists(DataDir() + ".dat"));
    // The first snapshot is written even when it lists nothing.
    EXPECT_EQ(ReadFile(DataDir() + ".dat"), ""); // no file matches yet
    WriteFile(server_.Path("other2.txt"), "o");
    WriteFile(server_.Path("report-1.csv"), "r");
    const auto out = Run(MonitorFtpType(), task);
    const auto recs = Records(out.results);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].filter, "new");
    EXPECT_EQ(recs[0].values.value(0), "report-1.csv");
}

TEST_F(FtpAgentTest, MonitorLoginFailureNamesTheReason) {
    overrides_ = {{"password", EncryptPassword("wrong")}};
    const auto out = Run(MonitorFtpType(), FtpTask(MonitorFtpType(), {{"guid", "{G}"}}));
    EXPECT_FALSE(out.ok);
    // The log joins "Connection failed." and the server's reason with CRLF, and no snapshot is
    // written when the login fails.
    EXPECT_EQ(out.log, "Connection failed.\r\n127.0.0.1: Authentication failed.");
    EXPECT_FALSE(QFileInfo::exists(DataDir() + "{G}.dat"));
}

} // namespace
