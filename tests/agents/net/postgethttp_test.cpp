/*
 * Tests the HTTP Get/Post agent against a python3 loopback server that records each request and
 * can be given routes with a status, a body and expected credentials. Every task is a sub-task of
 * a parent that publishes ID and Name, so record values fill the {ID} and {Name} placeholders in
 * the address, the data lines, the response path and the submitted file. Run, Task, Record, P and
 * the file helpers come from the FileAgentTest fixture; response files are read back through P
 * paths. The last test creates the agent once and calls Execute for each record, to check that one
 * connection serves them all.
 */
#include "agents/net/postgethttp.h"

#include "../files/file_agent_fixture.h"
#include "core/helpers.h"
#include "core/passwords.h"
#include "http_test_server.h"

#include <QTcpServer>
#include <QUrlQuery>

namespace {

using testsupport::HttpTestServer;
using testsupport::ReadFile;
using testsupport::WriteFile;

class PostGetHttpTest : public FileAgentTest {
protected:
    void SetUp() override {
        FileAgentTest::SetUp();
        // The server is a separate python3 process, and the message says so when it fails to
        // start.
        ASSERT_TRUE(server_.Running()) << "python3 loopback HTTP server did not start";
    }
    // A sub-task of a parent that publishes ID and Name, with the data lines given.
    QDomElement ChildTask(const QMap<QString, QString>& attributes, const QString& data = {}) {
        QDomElement parent = Task({{"type", "Execute a SQL Statement"}});
        // The parent publishes ID and Name in this order, matching the two values each Record
        // lists.
        AddFields(parent, {"ID", "Name"});
        QDomElement task = Task(attributes, parent);
        // A null data string adds no data element at all, whereas an empty but non-null string
        // adds an empty one.
        if (!data.isNull())
            task.appendChild(doc_.createElement("data")).appendChild(doc_.createTextNode(EncodeLines(data)));
        return task;
    }
    // The host:port form that failure messages use for this server.
    QString Host() const { return QString("127.0.0.1:%1").arg(server_.Port()); }
    HttpTestServer server_;
};

// Blank data lines are dropped, and data is appended to an existing query with &. Values are
// percent-encoded after substitution. In the third row, {ID} makes the path /item/7, "Jo & Köln"
// becomes Jo%20%26%20K%C3%B6ln, and in q=a=b the second = becomes %3D.
TEST_F(PostGetHttpTest, GetBuildsTheQueryFromTheDataLines) {
    struct Row {
        const char* name;
        QString path;
        QString data;
        QString target; // what the server receives
    };
    const Row rows[] = {
        {"two lines with a blank line between", "/get", "a=1\r\n\r\nb=2", "/get?a=1&b=2"},
        {"an address that already holds a query", "/get?x=1", "a=1", "/get?x=1&a=1"},
        {"record fields in address and data, encoded apart", "/item/{ID}", "name={Name}\r\nq=a=b",
         "/item/7?name=Jo%20%26%20K%C3%B6ln&q=a%3Db"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QDomElement task = ChildTask(
            {{"url", server_.Url(row.path)}, {"method", "Get"}, {"response", P("{ID}.txt")}}, row.data);
        const auto out = Run(PostGetHttpType(), task, Record({"7", "Jo & Köln"}));
        EXPECT_TRUE(out.ok);
        EXPECT_EQ(out.log, "HTTP Get Successful");
        EXPECT_EQ(server_.Requests().back().target, row.target);
        // The saved response begins with the method and target the server received, which shows
        // that the file named from {ID} holds this row's answer.
        EXPECT_TRUE(ReadFile(P("7.txt")).startsWith(("GET " + row.target + "\n").toUtf8()));
    }
}

// Each data line is split at its first = only, so formula=a=b sends formula with the value a=b.
// The route answers "stored" only when the request carries ann:s3cret, the password decrypted from
// its stored form.
TEST_F(PostGetHttpTest, PostSendsFormFieldsSplitAtTheFirstEquals) {
    const QDomElement task = ChildTask({{"url", server_.Url("/form")},
                                        {"method", "Post"},
                                        {"response", P("answer.txt")},
                                        {"userid", "ann"},
                                        {"password", EncryptPassword("s3cret")}},
                                       "formula=a=b\r\n\r\nname={Name}");
    server_.Route({{"path", "/form"}, {"auth", "ann:s3cret"}, {"body", "stored"}});
    const auto out = Run(PostGetHttpType(), task, Record({"1", "Jo & Co"}));
    EXPECT_TRUE(out.ok) << out.log.toStdString();
    EXPECT_EQ(out.log, "HTTP Post Successful");
    EXPECT_EQ(ReadFile(P("answer.txt")), "stored");
    const auto last = server_.Requests().back();
    const QList<std::pair<QString, QString>> expected = {{"formula", "a=b"}, {"name", "Jo & Co"}};
    // Decoding the body as a query compares names and values after percent-decoding, so the & in
    // "Jo & Co" must have been encoded for it to stay inside one value.
    EXPECT_EQ(QUrlQuery(QString::fromLatin1(last.body)).queryItems(QUrl::FullyDecoded), expected);
}

// Post File sends the submit file as a multipart part carrying its file name. With replacefields
// True, the record values fill a copy; in both cases the file on disk keeps its placeholders.
TEST_F(PostGetHttpTest, PostFileSendsTheFilledCopyAndLeavesTheFile) {
    const QByteArray original = "Order {ID} for {Name}\r\n";
    WriteFile(P("order.txt"), original);
    struct Row {
        const char* name;
        QString replace;
        QByteArray sent;
    };
    const Row rows[] = {
        {"with replacement", "True", "Order 42 for Grüße\r\n"},
        {"without replacement", "False", original},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QDomElement task = ChildTask({{"url", server_.Url("/upload")},
                                            {"method", "Post File (Submit File)"},
                                            {"response", P("posted.txt")},
                                            {"submitfile", P("order.txt")},
                                            {"replacefields", row.replace}});
        const auto out = Run(PostGetHttpType(), task, Record({"42", "Grüße"}));
        EXPECT_EQ(out.log, "File successfully posted.");
        const QByteArray body = server_.Requests().back().body;
        EXPECT_TRUE(body.contains("filename=\"order.txt\"")) << body.toStdString();
        // The part's content lies between its blank line and the next boundary, so this matches
        // the exact bytes sent, UTF-8 text included.
        EXPECT_TRUE(body.contains("\r\n\r\n" + row.sent + "\r\n--")) << body.toStdString();
        EXPECT_EQ(ReadFile(P("order.txt")), original);
    }
}

TEST_F(PostGetHttpTest, FailuresSayWhatAndWhere) {
    server_.Route({{"path", "/broken"}, {"status", 500}, {"body", "oops"}});
    QTcpServer probe; // a port nobody listens on once it is closed again
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const QString closed = QString("http://127.0.0.1:%1/x").arg(probe.serverPort());
    probe.close();
    struct Row {
        const char* name;
        QMap<QString, QString> attributes;
        QString logStart;
    };
    const Row rows[] = {
        {"no address", {{"url", " {Nothing} "}, {"method", "Get"}}, "Invalid or no URL specified."},
        {"server error on Get",
         {{"url", server_.Url("/broken")}, {"method", "Get"}, {"response", P("r.txt")}},
         "HTTP Get Failed\r\n" + Host() + " answered with status 500."},
        {"server not there",
         {{"url", closed}, {"method", "Get"}, {"response", P("r.txt")}},
         "HTTP Get Failed\r\n" + closed.mid(7, closed.indexOf("/x") - 7) + ": "},
        {"Post without a response file",
         {{"url", server_.Url("/ok")}, {"method", "Post"}},
         "HTTP Post Failed\r\nNo file to save the response in is specified."},
        {"response file cannot be written",
         {{"url", server_.Url("/ok")}, {"method", "Post"}, {"response", P("no/such/folder/r.txt")}},
         "HTTP Post Failed\r\n"},
        {"submit file missing for replacement",
         {{"url", server_.Url("/ok")},
          {"method", "Post File (Submit File)"},
          {"response", P("r.txt")},
          {"submitfile", P("missing.txt")},
          {"replacefields", "TRUE"}},
         "Unexpected Error\r\n"},
        {"submit file missing",
         {{"url", server_.Url("/ok")},
          {"method", "Post File (Submit File)"},
          {"response", P("r.txt")},
          {"submitfile", P("missing.txt")}},
         "HTTP Post File Failed\r\nCannot read \"" + P("missing.txt") + "\""},
        {"unknown method",
         {{"url", server_.Url("/ok")}, {"method", "get"}},
         "Unknown request method \"get\""},
    };
    // Each row first rewrites r.txt so the final check shows that this row's failure left it
    // untouched. A missing submit file gives the "Unexpected Error" title when replacement is on,
    // and "Cannot read" otherwise.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteFile(P("r.txt"), "before");
        const auto out = Run(PostGetHttpType(), ChildTask(row.attributes));
        EXPECT_FALSE(out.ok);
        EXPECT_TRUE(out.log.startsWith(row.logStart)) << out.log.toStdString();
        EXPECT_EQ(ReadFile(P("r.txt")), "before");
    }
}

// One agent instance and one TAgentRun serve three records in turn. Matching peers on the first
// and third requests show they came over the same connection.
TEST_F(PostGetHttpTest, RecordsOfOneRunShareAConnection) {
    const QDomElement task = ChildTask({{"url", server_.Url("/item/{ID}")}, {"method", "Get"}});
    std::unique_ptr<TAgent> agent = PostGetHttpType().Create();
    TAgentRun run;
    run.TaskNode = task;
    QString results;
    for (const char* id : {"1", "2", "3"})
        ASSERT_TRUE(agent->Execute(run, Record({id, "x"}), results));
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].target, "/item/3");
    EXPECT_EQ(requests[0].peer, requests[2].peer);
}

} // namespace
