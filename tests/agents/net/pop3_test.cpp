/*
 * Tests the POP3 download class TPOP3DM against the loopback server, together with the header
 * filter PassesDownloadFilter and the MIME parser ParseMail. Pop3Test gives each test a fresh
 * mailbox, so server counts start at zero. Its Fetch adds the fixture's host, port and user. Tests
 * create a new TPOP3DM for each fetch and read its ResultText and ErrorDetail after the call. The
 * filter and parser tests need no server and are not skipped when it is absent.
 */
#include "agents/net/mime.h"
#include "agents/net/pop3.h"
#include "mail_servers.h"

#include <gtest/gtest.h>

using namespace mailtest;

namespace {

QByteArray Message(const QString& subject, const QString& extraHeaders = {},
                   const QString& body = "Body text") {
    // The Message-ID comes from qHash of the subject, giving each subject used here its own id.
    // extraHeaders must end with its own CRLF, since the blank line that ends the headers follows
    // it directly.
    return QStringLiteral("From: Alice Smith <alice@example.org>\r\nTo: bob@example.org\r\n"
                          "Subject: %1\r\nMessage-ID: <%2@example.org>\r\n%3\r\n%4\r\n")
        .arg(subject, QString::number(qHash(subject)), extraHeaders, body)
        .toUtf8();
}

} // namespace

// A message is kept when any ;-separated term occurs in the raw header text, compared without
// regard to case; a term may span a header name and its value. An empty filter keeps everything.
// Empty terms never match, so "order;" and ";;" keep nothing here.
TEST(DownloadFilter, AnyTermInTheHeadersIgnoringCase) {
    const QByteArray headers = "From: alice@example.org\r\nSubject: Invoice 42\r\n";
    struct Case {
        const char* name;
        QString filter;
        bool kept;
    } cases[] = {
        {"empty filter keeps all", "", true},
        {"one term, other case", "INVOICE", true},
        {"second of two terms", "order;ALICE@", true},
        {"neither term", "order;receipt", false},
        {"trailing empty term matches nothing", "order;", false},
        {"only separators", ";;", false},
        {"term spanning a header name", "subject: invoice", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PassesDownloadFilter(headers, c.filter), c.kept);
    }
}

class Pop3Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HavePop3()) GTEST_SKIP() << SkipText();
        box_ = std::make_unique<Mailbox>(UniqueTag("pop"));
    }
    bool Fetch(TPOP3DM& dm, QList<TPop3Message>& got, const QString& filter, bool headersOnly, bool del,
               const QString& password = "secret") {
        // Filter, headersOnly and the delete flag pass straight through; the password defaults to
        // the one Mailbox sets up.
        return dm.Fetch(Pop3Host(), box_->User(), got, filter, headersOnly, del, Pop3Port(), password);
    }
    std::unique_ptr<Mailbox> box_;
};

// "alpha" matches a subject and "beta" matches the X-Tag header, so two of the three messages come
// back in delivery order with their bodies. Only those two are deleted, leaving Gamma on the
// server. A second fetch with a filter that matches nothing returns none and leaves Gamma in
// place.
TEST_F(Pop3Test, FilterKeepsMatchingMessagesAndDeletesOnlyThose) {
    box_->Deliver(Message("Alpha report"));
    box_->Deliver(Message("Gamma news"));
    box_->Deliver(Message("other", "X-Tag: BETA\r\n"));
    TPOP3DM dm;
    QList<TPop3Message> got;
    ASSERT_TRUE(Fetch(dm, got, "alpha;beta", false, true)) << dm.ErrorDetail.toStdString();
    EXPECT_EQ(dm.ResultText, "2 new message(s) received.");
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(ParseMail(got[0].Raw).Subject, "Alpha report");
    EXPECT_EQ(ParseMail(got[1].Raw).Subject, "other");
    EXPECT_TRUE(got[0].Raw.contains("Body text"));
    EXPECT_EQ(box_->Count(), 1);

    TPOP3DM again;
    ASSERT_TRUE(Fetch(again, got, "nomatch;", false, true));
    EXPECT_EQ(again.ResultText, "0 new message(s) received.");
    EXPECT_TRUE(got.isEmpty());
    EXPECT_EQ(box_->Count(), 1);
}

// With headersOnly and deletion both on, the raw text has headers but no body, yet both messages
// are still removed from the server.
TEST_F(Pop3Test, HeadersOnlyWithDeletionNeverFetchesBodies) {
    box_->Deliver(Message("one", {}, "SECRET-BODY-1"));
    box_->Deliver(Message("two", {}, "SECRET-BODY-2"));
    TPOP3DM dm;
    QList<TPop3Message> got;
    ASSERT_TRUE(Fetch(dm, got, {}, true, true)) << dm.ErrorDetail.toStdString();
    ASSERT_EQ(got.size(), 2);
    for (const TPop3Message& m : got) {
        EXPECT_FALSE(m.Raw.contains("SECRET-BODY"));
        EXPECT_TRUE(m.Raw.contains("Subject:"));
    }
    EXPECT_EQ(box_->Count(), 0);
}

TEST_F(Pop3Test, EmptyMailboxAndLoginFailure) {
    TPOP3DM dm;
    QList<TPop3Message> got;
    ASSERT_TRUE(Fetch(dm, got, {}, true, false)) << dm.ErrorDetail.toStdString();
    // An empty mailbox counts as success and reports its own text instead of "0 new message(s)
    // received.".
    EXPECT_EQ(dm.ResultText, "No new messages.");

    TPOP3DM wrong;
    EXPECT_FALSE(Fetch(wrong, got, {}, true, false, "Wr0ngPass"));
    EXPECT_EQ(wrong.ResultText, "Unable to establish a connection with the POP3 server.");
    // After a failed login, ErrorDetail begins with host:port and must not echo the password.
    EXPECT_TRUE(
        wrong.ErrorDetail.startsWith(QStringLiteral("POP3 server %1:%2").arg(Pop3Host()).arg(Pop3Port())))
        << wrong.ErrorDetail.toStdString();
    EXPECT_FALSE(wrong.ErrorDetail.contains("Wr0ngPass"));

    TPOP3DM closed;
    // Port 1 on loopback is expected to refuse the connection. This covers a failed connect rather
    // than a failed login, with the same result text and host:port prefix.
    EXPECT_FALSE(closed.Fetch("127.0.0.1", "u", got, {}, true, false, 1, "p"));
    EXPECT_EQ(closed.ResultText, "Unable to establish a connection with the POP3 server.");
    EXPECT_TRUE(closed.ErrorDetail.startsWith("POP3 server 127.0.0.1:1: "))
        << closed.ErrorDetail.toStdString();
}

// Folded headers are unfolded, the encoded-word subject is decoded, and text parts of any subtype
// are joined into Body without a separator. A part with a filename becomes an attachment: its
// base64 content is decoded, and its name is kept exactly as given, "../x" included.
TEST(ParseMail, FieldsBodyAndAttachments) {
    const QByteArray raw = "From: \"Smith, Alice\" <alice@example.org>\r\n"
                           "To: bob@example.org, Carol <carol@example.org>\r\n"
                           "Cc: dave@example.org\r\n"
                           "Subject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n"
                           "Message-ID: <m1@example.org>\r\n"
                           "MIME-Version: 1.0\r\n"
                           "Content-Type: multipart/mixed;\r\n boundary=\"XX\"\r\n"
                           "\r\n"
                           "--XX\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nFirst part.\r\n"
                           "--XX\r\nContent-Type: application/octet-stream\r\nContent-Disposition: "
                           "attachment; filename=\"../x\"\r\n"
                           "Content-Transfer-Encoding: base64\r\n\r\naGVsbG8=\r\n"
                           "--XX\r\nContent-Type: text/html\r\n\r\n<p>Second</p>\r\n"
                           "--XX--\r\n";
    const TIncomingMail m = ParseMail(raw);
    EXPECT_EQ(m.MessageId, "<m1@example.org>");
    EXPECT_EQ(m.From, "\"Smith, Alice\" <alice@example.org>");
    EXPECT_EQ(m.ToList, "bob@example.org, Carol <carol@example.org>");
    EXPECT_EQ(m.CcList, "dave@example.org");
    EXPECT_EQ(m.Subject, QString::fromUtf8("Grüße"));
    EXPECT_EQ(m.ContentType, "multipart/mixed; boundary=\"XX\"");
    EXPECT_EQ(m.Body, "First part.<p>Second</p>");
    ASSERT_EQ(m.Attachments.size(), 1);
    EXPECT_EQ(m.Attachments[0].FileName, "../x");
    EXPECT_EQ(m.Attachments[0].Data, "hello");
}
