/*
 * Tests the SMS agent against a loopback HTTP server started by the fixture. Before each run, the
 * fixture writes that server's address as SMSGateway into the config file. SmsTask builds a task
 * under a parent that publishes Mobile and Text, so field references in the number and the message
 * are filled from the record passed to Run. The tests check that each value reaches the gateway
 * intact after URL decoding, that only the HTTP status decides success, and that nothing is sent
 * and no password is logged when the number or the gateway is missing.
 */
#include "agents/net/sms.h"

#include "../files/file_agent_fixture.h"
#include "core/helpers.h"
#include "core/passwords.h"
#include "core/settings.h"
#include "http_test_server.h"

#include <QUrlQuery>

namespace {

using testsupport::HttpTestServer;
using testsupport::WriteFile;

// Every request must go to this path with its values in the query after "?".
const QString GatewayPath = "/eapi/submission/send_sms/2/2.0";

class SmsTest : public FileAgentTest {
protected:
    void SetUp() override {
        FileAgentTest::SetUp();
        ASSERT_TRUE(server_.Running()) << "python3 loopback HTTP server did not start";
        SetGateway(QString("127.0.0.1:%1").arg(server_.Port()));
    }
    // Rewrites the whole config file, so each call replaces the earlier gateway; an empty argument
    // leaves SMSGateway empty.
    void SetGateway(const QString& gateway) {
        WriteFile(ConfigIniPath(), ("[Settings]\nRPIPort=7750\nSMSGateway=" + gateway + "\n").toUtf8());
    }
    // A sub-task of a parent publishing Mobile and Text, as the dialog stores it.
    QDomElement SmsTask(const QString& mobile, const QString& message) {
        QDomElement parent = Task({{"type", "Execute a SQL Statement"}});
        AddFields(parent, {"Mobile", "Text"});
        // The account and password contain &, = and a blank, all of which must be escaped in a
        // query string. The password is stored through EncryptPassword, so the agent has to
        // decrypt it before sending.
        QDomElement task = Task(
            {{"mobile", mobile}, {"accountid", "ann&co"}, {"accountpassword", EncryptPassword("p&ss w=rd")}},
            parent);
        task.appendChild(doc_.createElement("msg")).appendChild(doc_.createTextNode(EncodeLines(message)));
        return task;
    }
    HttpTestServer server_;
};

TEST_F(SmsTest, TheGatewayGetsEveryValueIntact) {
    const QString message = "Order {Text} & more\r\n#2 at 50% off";
    // The record fills Mobile with "+49 171 555" and Text with "A=1", so "{Text}" in the message
    // becomes "A=1".
    const auto out = Run(SmsType(), SmsTask("{Mobile}", message), Record({"+49 171 555", "A=1"}));
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.log, "SMS OK. Sent -> +49 171 555");
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_TRUE(requests[0].target.startsWith(GatewayPath + "?")) << requests[0].target.toStdString();
    const QList<std::pair<QString, QString>> expected = {{"username", "ann&co"},
                                                         {"password", "p&ss w=rd"},
                                                         {"message", "Order A=1 & more\r\n#2 at 50% off"},
                                                         {"msisdn", "+49 171 555"}};
    // Comparing fully decoded items checks both the values and their order: username, password,
    // message, msisdn.
    EXPECT_EQ(QUrlQuery(requests[0].target.section('?', 1)).queryItems(QUrl::FullyDecoded), expected);
}

// A 200 status counts as sent whatever the body says. Any other status, even 202, fails with a log
// naming the gateway and the status.
TEST_F(SmsTest, OnlyTheStatusDecides) {
    struct Row {
        const char* name;
        int status;
        QString body;
        bool ok;
        QString log;
    };
    const Row rows[] = {
        {"200 with a refusal in the body is sent", 200, "ERROR: insufficient credit", true,
         "SMS OK. Sent -> 0171"},
        {"403 fails", 403, "OK", false,
         "SMS failed. Unexpected server response.\r\n%1 answered with status 403."},
        {"202 fails", 202, "queued", false,
         "SMS failed. Unexpected server response.\r\n%1 answered with status 202."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server_.Route({{"path", GatewayPath}, {"status", row.status}, {"body", row.body}});
        const auto out = Run(SmsType(), SmsTask("0171", ""));
        EXPECT_EQ(out.ok, row.ok);
        EXPECT_EQ(out.log, QString(row.log).replace("%1", QString("127.0.0.1:%1").arg(server_.Port())));
    }
    // The empty message was sent as an empty parameter.
    EXPECT_TRUE(server_.Requests().back().target.contains("&message=&msisdn=0171"));
}

TEST_F(SmsTest, NothingIsSentWithoutNumberOrGateway) {
    struct Row {
        const char* name;
        QString gateway;
        QString mobile;
        QString logStart;
    };
    // Port 1 on loopback serves as a gateway with nothing listening. The first row uses it too, so
    // failing for the empty number must come before any request is made.
    const Row rows[] = {
        {"number empty after substitution", "127.0.0.1:1", "{Mobile}", "No mobile number specified."},
        {"no gateway configured", "", "0171",
         "No SMS gateway is set: give its host (host or host:port) as SMSGateway"},
        {"gateway not there", "127.0.0.1:1", "0171", "127.0.0.1:1: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetGateway(row.gateway);
        const auto out = Run(SmsType(), SmsTask(row.mobile, "hi"));
        EXPECT_FALSE(out.ok);
        EXPECT_TRUE(out.log.startsWith(row.logStart)) << out.log.toStdString();
        // The password appears in the task, so no failure text may show any part of it.
        EXPECT_FALSE(out.log.contains("p&ss")) << "the password reached the log";
    }
    EXPECT_TRUE(server_.Requests().empty());
}

} // namespace
