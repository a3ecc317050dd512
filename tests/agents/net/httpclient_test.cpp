/*
 * Tests the helpers that build HTTP and SMS request addresses and form fields, and the THttpClient
 * requests against a loopback HTTP server. The pure helpers are checked with tables of inputs and
 * expected strings. The client tests configure routes on the server, send requests and then
 * inspect what the server recorded: method, headers, body and peer address. Items decodes query
 * and form bodies the way a server would, so values can be compared as plain text.
 */
#include "agents/net/httpclient.h"
#include "agents/net/smsrequest.h"

#include "http_test_server.h"
#include "test_support.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace {

using testsupport::HttpTestServer;

// The decoded items of a query or form body, as a server reads them.
QList<std::pair<QString, QString>> Items(const QString& encoded) {
    // QUrlQuery splits at & and =, and FullyDecoded turns percent escapes back into characters.
    return QUrlQuery(encoded).queryItems(QUrl::FullyDecoded);
}

TEST(RequestAddress, GetDataLinesBecomeAValidQuery) {
    struct Row {
        const char* name;
        QString url;
        QString data;
        QString expected;
    };
    // Data lines are separated by CRLF and blank or whitespace-only lines are dropped; each
    // remaining line becomes one query item, placed before any fragment.
    const Row rows[] = {
        {"two lines, blank line between", "http://h/p", "a=1\r\n\r\nb=2", "http://h/p?a=1&b=2"},
        {"no data leaves the address", "http://h/p", "\r\n  \r\n", "http://h/p"},
        {"address with a query gets the items after &", "http://h/p?x=1", "a=1", "http://h/p?x=1&a=1"},
        {"address ending with ? takes the items", "http://h/p?", "a=1", "http://h/p?a=1"},
        {"blanks and line-break-free value", "http://h/p", "name=John Smith", "http://h/p?name=John%20Smith"},
        {"& and = inside a value stay data", "http://h/p", "q=a&b=c", "http://h/p?q=a%26b%3Dc"},
        {"# inside a value does not end the query", "http://h/p", "tag=#1", "http://h/p?tag=%231"},
        {"non-ASCII as UTF-8", "http://h/p", "city=Köln", "http://h/p?city=K%C3%B6ln"},
        {"escapes already there are kept", "http://h/p", "a=x%20y", "http://h/p?a=x%20y"},
        {"a lone % is encoded", "http://h/p", "rate=5%", "http://h/p?rate=5%25"},
        {"a line without = is one item", "http://h/p", "flag", "http://h/p?flag"},
        {"items go before a fragment", "http://h/p#top", "a=1", "http://h/p?a=1#top"},
        {"blanks in the address itself", "http://h/my file.txt", "", "http://h/my%20file.txt"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(BuildGetAddress(row.url, row.data), row.expected);
    }
}

TEST(RequestAddress, FormFieldsSplitAtTheFirstEquals) {
    // Blank and whitespace-only lines are skipped, the value is everything after the first =, and
    // a line without = gives an empty value.
    const auto fields = ParseFormFields("user=ann\r\n\r\n  \r\nformula=a=b+c\r\nflag");
    const std::vector<std::pair<QString, QString>> expected = {
        {"user", "ann"}, {"formula", "a=b+c"}, {"flag", ""}};
    EXPECT_EQ(fields, expected);
}

TEST(SmsRequest, GatewayAndValues) {
    struct Row {
        const char* name;
        QString gateway;
        bool ok;
        QString prefix; // of the address, or a text the error holds
    };
    const Row rows[] = {
        {"host alone takes port 5567", "sms.example.net", true,
         "http://sms.example.net:5567/eapi/submission/send_sms/2/2.0?username="},
        {"host and port", "127.0.0.1:8080", true, "http://127.0.0.1:8080/eapi/submission/send_sms/2/2.0?"},
        {"IPv6 loopback", "[::1]:9000", true, "http://[::1]:9000/eapi/"},
        {"empty names the setting", "  ", false, "SMSGateway"},
        {"a path is not a host", "sms.example.net/send", false, "is not a host or host:port"},
        {"a bad port", "sms.example.net:99999", false, "is not a host or host:port"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString address, error;
        EXPECT_EQ(BuildSmsAddress(row.gateway, "ann", "pw", "hi", "+4917", &address, &error), row.ok);
        if (row.ok)
            EXPECT_TRUE(address.startsWith(row.prefix)) << address.toStdString();
        else
            EXPECT_TRUE(error.contains(row.prefix)) << error.toStdString();
    }
    // Reserved characters, a CRLF and non-ASCII text in every value must come back unchanged when
    // the query is parsed again, each in its own item.
    QString address, error;
    const QString message = "Meet at 5 & bring #2\r\nÄrger? 100% sure=yes";
    ASSERT_TRUE(BuildSmsAddress("h", "ann&x=1", "p&ss w", message, "+49 171", &address, &error));
    const QString query = QUrl(address).query(QUrl::FullyEncoded);
    const QList<std::pair<QString, QString>> expected = {
        {"username", "ann&x=1"}, {"password", "p&ss w"}, {"message", message}, {"msisdn", "+49 171"}};
    EXPECT_EQ(Items(query), expected);
}

class HttpClientTest : public ::testing::Test {
protected:
    // An ASSERT in SetUp stops the test before its body when the server process is not running.
    void SetUp() override { ASSERT_TRUE(server_.Running()) << "python3 loopback HTTP server did not start"; }
    HttpTestServer server_;
    QTemporaryDir tmp_;
};

TEST_F(HttpClientTest, GetSendsTheQueryAndReusesTheConnection) {
    THttpClient http;
    const THttpResult first = http.Get(BuildGetAddress(server_.Url("/get?x=1"), "a=1\r\n\r\nname=Jo Ann"));
    ASSERT_TRUE(first.ok) << first.error.toStdString();
    EXPECT_EQ(first.status, 200);
    // The server answers with the request line first; the new items follow the existing x=1, and
    // the blank becomes %20.
    EXPECT_TRUE(first.body.startsWith("GET /get?x=1&a=1&name=Jo%20Ann\n")) << first.body.toStdString();
    ASSERT_TRUE(http.Get(server_.Url("/again")).ok);
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The same peer address and port on both requests shows the client kept the first connection
    // open.
    EXPECT_EQ(requests[0].peer, requests[1].peer) << "the second request opened a new connection";
    EXPECT_TRUE(requests[0].headers["user-agent"].toString().startsWith("Corvane/"));
}

TEST_F(HttpClientTest, PostFormKeepsEqualsInValues) {
    THttpClient http;
    const THttpResult r =
        http.PostForm(server_.Url("/form"), ParseFormFields("formula=a=b&c\r\nname=Jo Ann+1"));
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].headers["content-type"].toString(), "application/x-www-form-urlencoded");
    const QList<std::pair<QString, QString>> expected = {{"formula", "a=b&c"}, {"name", "Jo Ann+1"}};
    // The encoded body is ASCII, so reading it as Latin-1 loses nothing.
    EXPECT_EQ(Items(QString::fromLatin1(requests[0].body)), expected);
}

TEST_F(HttpClientTest, PostFileSendsTheFileAsMultipart) {
    const QString path = tmp_.filePath("report.txt");
    testsupport::WriteFile(path, "line 1\r\nline 2\r\n");
    THttpClient http;
    const THttpResult r = http.PostFile(server_.Url("/upload"), path);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].headers["content-type"].toString().startsWith("multipart/form-data; boundary="));
    EXPECT_TRUE(requests[0].body.contains("name=\"file\"; filename=\"report.txt\""));
    // The part carries the file bytes unchanged, followed by CRLF and the next boundary.
    EXPECT_TRUE(requests[0].body.contains("\r\n\r\nline 1\r\nline 2\r\n\r\n--"));

    const THttpResult missing = http.PostFile(server_.Url("/upload"), tmp_.filePath("none.txt"));
    EXPECT_FALSE(missing.ok);
    // A missing local file fails the request, and the error names the file.
    EXPECT_TRUE(missing.error.contains("none.txt")) << missing.error.toStdString();
}

TEST_F(HttpClientTest, FailuresNameTheServer) {
    // Three routes: one that answers with status 500, one that closes the connection without
    // answering, and one that requires the login ann:s3cret.
    server_.Route({{"path", "/broken"}, {"status", 500}, {"body", "oops"}});
    server_.Route({{"path", "/hangup"}, {"close", true}});
    server_.Route({{"path", "/private"}, {"auth", "ann:s3cret"}, {"body", "welcome"}});
    const QString host = QString("127.0.0.1:%1").arg(server_.Port());
    THttpClient http;

    const THttpResult broken = http.Get(server_.Url("/broken"));
    EXPECT_FALSE(broken.ok);
    EXPECT_EQ(broken.status, 500);
    // Status errors have the form host:port answered with status N.
    EXPECT_EQ(broken.error, host + " answered with status 500.");

    const THttpResult hangup = http.Get(server_.Url("/hangup"));
    EXPECT_FALSE(hangup.ok);
    // closedEarly marks a connection the server closed before an answer arrived.
    EXPECT_TRUE(hangup.closedEarly);
    EXPECT_TRUE(hangup.error.startsWith(host + ": ")) << hangup.error.toStdString();

    // Without credentials the server answers 401; SetCredentials applies to the requests after it,
    // and a query on the path still reaches the route.
    EXPECT_EQ(http.Get(server_.Url("/private")).status, 401);
    http.SetCredentials("ann", "s3cret");
    const THttpResult allowed = http.Get(server_.Url("/private?x=1"));
    EXPECT_TRUE(allowed.ok) << allowed.error.toStdString();
    EXPECT_EQ(allowed.body, "welcome");

    // A port nobody listens on: taken from a server that has closed again.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const int closedPort = probe.serverPort();
    probe.close();
    // The password in the query must not appear in the error text.
    const THttpResult refused = http.Get(QString("http://127.0.0.1:%1/x?password=hidden").arg(closedPort));
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.error.startsWith(QString("127.0.0.1:%1: ").arg(closedPort)))
        << refused.error.toStdString();
    EXPECT_FALSE(refused.error.contains("hidden"));
}

TEST_F(HttpClientTest, DownloadReplacesTheFileOnlyWhenComplete) {
    const QString target = tmp_.filePath("update.zip");
    testsupport::WriteFile(target, "old");
    server_.Route({{"path", "/missing"}, {"status", 404}, {"body", "not here"}});
    server_.Route({{"path", "/archive"}, {"body", QString(5000, 'x')}});
    THttpClient http;
    // A 404 download fails and leaves the existing file untouched.
    EXPECT_FALSE(http.Download(server_.Url("/missing"), target).ok);
    EXPECT_EQ(testsupport::ReadFile(target), "old");
    qint64 last = 0, total = 0;
    // The progress callback gets the bytes received and the total; its last call must report 5000
    // of 5000.
    const THttpResult r = http.Download(server_.Url("/archive"), target, [&](qint64 received, qint64 size) {
        last = received;
        total = size;
    });
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(testsupport::ReadFile(target), QByteArray(5000, 'x'));
    EXPECT_EQ(last, 5000);
    EXPECT_EQ(total, 5000);
}

} // namespace
