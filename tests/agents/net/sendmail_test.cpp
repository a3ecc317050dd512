/*
 * Checks the mail-sending module in three layers: the helpers that split address and attachment
 * lists and map MAPI codes to texts, SMTP delivery to a test server, and hand-off to a local
 * program through SendMAPI. Each received message is parsed with GMime by Parse into a Structure
 * of a few headers, the top-level type and the first-level parts, so tests compare what a mail
 * reader would see rather than raw bytes. The SMTP fixture gives each test its own home folder and
 * a unique tag that goes into subjects and recipient addresses, so ReceivedFor(tag) returns only
 * that test's messages.
 */
#include "agents/net/mime.h"
#include "agents/net/sendmail.h"
#include "mail_servers.h"
#include "platform/home.h"

#include <QTemporaryDir>
// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")
#include <gtest/gtest.h>

using namespace mailtest;

namespace {

// What a mail reader sees of one part of a received message.
struct Part {
    QString type;     // "text/plain"
    QString filename; // attachments only
    QByteArray content;
};

// Media types are lower-cased so comparisons do not depend on how the message spelled them.
QString Lower(const char* s) {
    return QString::fromUtf8(s).toLower();
}

// Writing through the part's data wrapper undoes the transfer encoding, so callers get the file's
// real bytes. The byte array belongs to the memory stream, so it is copied into a QByteArray
// before the stream is released.
QByteArray Decoded(GMimePart* part) {
    GMimeStream* out = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(part), out);
    GByteArray* b = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
    QByteArray r(reinterpret_cast<const char*>(b->data), int(b->len));
    g_object_unref(out);
    return r;
}

// The top-level type of a message and its parts (one part for a single-part message).
struct Structure {
    QString type;
    QList<Part> parts;
    // Looks the name up lower-cased, matching how Parse stores the keys, so header("Subject") and
    // header("subject") agree. A header the message lacks gives an empty string.
    QString header(const char* name) const { return headers.value(QString::fromLatin1(name).toLower()); }
    QMap<QString, QString> headers;
};

// A message GMime cannot build gives an empty Structure with no type and no parts, so later size
// checks fail instead of reading missing data.
Structure Parse(const QByteArray& raw) {
    EnsureMime();
    Structure s;
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.constData(), size_t(raw.size()));
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    if (!msg) return s;
    // Only these five headers are collected, each trimmed of surrounding blanks. Absent ones are
    // left out of the map.
    for (const char* h : {"To", "Cc", "Bcc", "From", "Subject"}) {
        const char* v = g_mime_object_get_header(GMIME_OBJECT(msg), h);
        if (v) s.headers.insert(QString::fromLatin1(h).toLower(), QString::fromUtf8(v).trimmed());
    }
    GMimeObject* top = g_mime_message_get_mime_part(msg);
    GMimeContentType* ct = g_mime_object_get_content_type(top);
    // The top-level type is kept apart from the parts, so a multipart message reports
    // multipart/mixed while its parts list the children's own types.
    s.type = Lower(g_mime_content_type_get_media_type(ct)) + "/" +
             Lower(g_mime_content_type_get_media_subtype(ct));
    // A container such as a nested multipart gets only its type. The filename and decoded content
    // are filled in only for leaf parts.
    auto add = [&](GMimeObject* obj) {
        GMimeContentType* t = g_mime_object_get_content_type(obj);
        Part p{Lower(g_mime_content_type_get_media_type(t)) + "/" +
                   Lower(g_mime_content_type_get_media_subtype(t)),
               {},
               {}};
        if (GMIME_IS_PART(obj)) {
            // A part with no filename gets an empty string.
            p.filename = QString::fromUtf8(g_mime_part_get_filename(GMIME_PART(obj)));
            p.content = Decoded(GMIME_PART(obj));
        }
        s.parts.append(p);
    };
    // Only the first level is walked, so a nested multipart would show as a single entry with its
    // container type.
    if (GMIME_IS_MULTIPART(top)) {
        for (int i = 0; i < g_mime_multipart_get_count(GMIME_MULTIPART(top)); ++i)
            add(g_mime_multipart_get_part(GMIME_MULTIPART(top), i));
    } else {
        // A single-part message becomes a one-element list, so tests can use parts[0] in both
        // cases.
        add(top);
    }
    g_object_unref(msg);
    return s;
}

} // namespace

TEST(SplitAddresses, CutsAtCommasAndSemicolons) {
    struct Case {
        const char* name;
        QString text;
        QStringList expected;
    } cases[] = {
        {"empty", "", {}},
        {"one", "a@x.org", {"a@x.org"}},
        {"comma and trailing semicolon", "a@x.org, b@y.org;", {"a@x.org", " b@y.org"}},
        {"empty piece in the middle kept", "a;;b", {"a", "", "b"}},
        {"leading separator", ",a", {"", "a"}},
    };
    for (const Case& c : cases) {
        // Labels any failure with the case name, so the failing row can be told apart inside the
        // loop.
        SCOPED_TRACE(c.name);
        QStringList list;
        SplitAddresses(c.text, list);
        EXPECT_EQ(list, c.expected);
    }
}

// AttachmentNames removes the quotes around each name and drops blank entries. It also drops later
// repeats while keeping first-seen order, even when a repeat has a blank before its opening quote.
// A trailing comma adds nothing.
TEST(SplitAddresses, AttachmentNamesDropQuotesBlanksAndRepeats) {
    EXPECT_EQ(AttachmentNames(R"("/d/a.txt","/d/b.pdf", "/d/a.txt",,"")"),
              (QStringList{"/d/a.txt", "/d/b.pdf"}));
    EXPECT_EQ(AttachmentNames(R"("/d/a.txt",)"), QStringList{"/d/a.txt"});
}

// Every text starts with "MAPI Error n: ". Codes without a text of their own, such as 0, 7 and 27
// here, fall back to "Unknown Error Code: n".
TEST(MapiErrorText, CodesAndTheirTexts) {
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {1, "MAPI Error 1: User cancelled request"}, {2, "MAPI Error 2: General MAPI failure"},
        {18, "MAPI Error 18: Text too large."},      {26, "MAPI Error 26: Not supported"},
        {7, "MAPI Error 7: Unknown Error Code: 7"},  {27, "MAPI Error 27: Unknown Error Code: 27"},
        {0, "MAPI Error 0: Unknown Error Code: 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(MapiErrorText(c.code), QString::fromLatin1(c.text));
    }
}

class SmtpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp skips the test body too, so no SMTP test runs without a server.
        if (!HaveSmtp()) GTEST_SKIP() << SkipText();
        ASSERT_TRUE(home_.isValid());
        SetHomeDir(home_.path());
        // The tag goes into the recipient addresses and the subject, and lets ReceivedFor separate
        // this test's messages from others the server holds.
        tag_ = UniqueTag("smtp");
    }
    // An address the test's messages go to: "name+tag@example.org".
    QString Addr(const char* name) const { return QStringLiteral("%1+%2@example.org").arg(name, tag_); }
    // Every message has the same sender and the subject "Subject <tag>". The defaults send plain
    // text with no attachments and an empty user, which means no login, as the empty Auth in the
    // first test shows.
    bool Send(TSendMailDM& dm, const QString& to, const QString& cc, const QString& body,
              const QString& attachments = {}, const QString& format = "Plain Text", const QString& user = {},
              const QString& password = {}) {
        return dm.SendSMTP(SmtpHost(), SmtpPort(), user, password, to, "Sender <sender@example.org>", cc,
                           "Subject " + tag_, body, attachments, format);
    }
    // Writes the file into the temporary home folder and returns its full path, ready to be quoted
    // into an attachment list.
    QString File(const QString& name, const QByteArray& data) {
        const QString path = home_.path() + "/" + name;
        testsupport::WriteFile(path, data);
        return path;
    }
    // QTemporaryDir removes the folder and its contents when the fixture is destroyed.
    QTemporaryDir home_;
    QString tag_;
};

// A To list that mixes comma and semicolon and a Cc with a display name reach the envelope as bare
// addresses, To before Cc. A body that mixes CRLF, lone CR and lone LF arrives with CRLF
// throughout.
TEST_F(SmtpTest, PlainMessageReachesEveryRecipient) {
    TSendMailDM dm;
    ASSERT_TRUE(Send(dm, Addr("a") + ", " + Addr("b") + ";", "Carol <" + Addr("c") + ">",
                     "line one\r\nline two\rline three\nend"))
        << dm.LastError.toStdString();
    dm.CloseSMTP();
    const QList<Received> got = ReceivedFor(tag_);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].RcptTo, Addr("a") + ", " + Addr("b") + ", " + Addr("c"));
    EXPECT_EQ(got[0].MailFrom, "sender@example.org");
    // No user was given, so the server recorded no login.
    EXPECT_EQ(got[0].Auth, "");
    const Structure s = Parse(got[0].Message);
    EXPECT_EQ(s.type, "text/plain");
    EXPECT_EQ(s.header("Subject"), "Subject " + tag_);
    EXPECT_TRUE(s.header("Cc").contains(Addr("c")));
    ASSERT_EQ(s.parts.size(), 1);
    // The body is trimmed because the message may end with an extra line end.
    EXPECT_EQ(s.parts[0].content.trimmed(), "line one\r\nline two\r\nline three\r\nend");
}

// An HTML message with one attachment becomes multipart/mixed holding the file, then the HTML
// body, then the same text as text/plain. The plain part keeps the tags as they are.
TEST_F(SmtpTest, HtmlWithAttachmentHasFileThenHtmlThenPlain) {
    const QString report = File("report.csv", "id;name\r\n1;x\r\n");
    TSendMailDM dm;
    ASSERT_TRUE(Send(dm, Addr("a"), {}, "<b>Hi</b>", "\"" + report + "\",", "HTML"))
        << dm.LastError.toStdString();
    // QList::value(0) gives an empty Received when nothing arrived, so the checks below fail
    // instead of indexing out of range.
    const Structure s = Parse(ReceivedFor(tag_).value(0).Message);
    EXPECT_EQ(s.type, "multipart/mixed");
    ASSERT_EQ(s.parts.size(), 3);
    EXPECT_EQ(s.parts[0].filename, "report.csv");
    // The attachment is compared after transfer decoding, so its CRLF line ends must come through
    // unchanged.
    EXPECT_EQ(s.parts[0].content, "id;name\r\n1;x\r\n");
    EXPECT_EQ(s.parts[1].type, "text/html");
    EXPECT_EQ(s.parts[1].content, "<b>Hi</b>");
    EXPECT_EQ(s.parts[2].type, "text/plain");
    EXPECT_EQ(s.parts[2].content, "<b>Hi</b>");
}

// Only a format reading "plain text", in any case, sends plain text; any other text, such as "html
// text", selects HTML. An attachment makes the message multipart/mixed with the text part first. A
// name listed twice is attached once, and blank names attach nothing.
TEST_F(SmtpTest, BodyPartsByFormatAndAttachments) {
    // The three bytes include a NUL and 0xff, so the file is binary and arrives as
    // application/octet-stream.
    const QString a = File("a.bin", QByteArray("\x00\x01\xff", 3));
    struct Case {
        const char* name;
        QString format, attachments;
        QString type;
        QStringList partTypes;
    } cases[] = {
        {"html alone", "HTML", "", "text/html", {"text/html"}},
        {"any other format counts as HTML", "html text", "", "text/html", {"text/html"}},
        {"plain with a file: text first",
         "Plain Text",
         "\"" + a + "\"",
         "multipart/mixed",
         {"text/plain", "application/octet-stream"}},
        {"name listed twice attaches once",
         "plain text",
         "\"" + a + "\",\"" + a + "\"",
         "multipart/mixed",
         {"text/plain", "application/octet-stream"}},
        {"empty names attach nothing", "Plain Text", "\"\", ,", "text/plain", {"text/plain"}},
    };
    // One module sends every case, so the cases share its connection.
    TSendMailDM dm;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Appending the case's index in the array (&c - cases) gives each case its own recipient,
        // so ReceivedFor(to) returns only that case's message.
        const QString to = Addr(c.name[0] == 'h' ? "h" : "x") + QString::number(&c - cases);
        ASSERT_TRUE(Send(dm, to, {}, "body", c.attachments, c.format)) << dm.LastError.toStdString();
        const QList<Received> got = ReceivedFor(to);
        ASSERT_EQ(got.size(), 1);
        const Structure s = Parse(got[0].Message);
        EXPECT_EQ(s.type, c.type);
        QStringList types;
        for (const Part& p : s.parts)
            types << p.type;
        EXPECT_EQ(types, c.partTypes);
    }
}

// A rejected recipient fails only that message. LastError names the server as host:port and
// carries the 550 reply, and the same module keeps sending. Five sends with one rejected leave
// four received, so got[1] and got[2] are the third and fourth sends, and got[3] is the fifth.
TEST_F(SmtpTest, FailedMessageDoesNotStopTheNextAndConnectionIsReused) {
    TSendMailDM dm;
    EXPECT_TRUE(Send(dm, Addr("first"), {}, "1"));
    EXPECT_FALSE(Send(dm, "reject+" + tag_ + "@example.org", {}, "2"));
    EXPECT_TRUE(dm.LastError.contains(QStringLiteral("SMTP server %1:%2").arg(SmtpHost()).arg(SmtpPort())))
        << dm.LastError.toStdString();
    EXPECT_TRUE(dm.LastError.contains("550")) << dm.LastError.toStdString();
    EXPECT_TRUE(Send(dm, Addr("third"), {}, "3")) << dm.LastError.toStdString();
    EXPECT_TRUE(Send(dm, Addr("fourth"), {}, "4")) << dm.LastError.toStdString();
    dm.CloseSMTP();
    EXPECT_TRUE(Send(dm, Addr("fifth"), {}, "5")) << dm.LastError.toStdString();
    const QList<Received> got = ReceivedFor(tag_);
    ASSERT_EQ(got.size(), 4);
    // Messages of one module share a connection until CloseSMTP.
    EXPECT_EQ(got[1].Peer, got[2].Peer);
    // The fifth send came after CloseSMTP and therefore on a new connection, so its Peer differs.
    EXPECT_NE(got[2].Peer, got[3].Peer);
}

// Giving a user makes the module log in, and the server records that user name. A wrong password
// fails the send, keeps the password out of LastError, and lets nothing more arrive.
TEST_F(SmtpTest, UserIdLogsInAndWrongPasswordFailsWithoutShowingIt) {
    TSendMailDM dm;
    ASSERT_TRUE(Send(dm, Addr("auth"), {}, "x", {}, "Plain Text", "corvane", "secret"))
        << dm.LastError.toStdString();
    EXPECT_EQ(ReceivedFor(tag_).value(0).Auth, "corvane");
    // A separate module is used, so the failing login opens its own connection instead of reusing
    // the one that already logged in.
    TSendMailDM other;
    EXPECT_FALSE(Send(other, Addr("auth2"), {}, "x", {}, "Plain Text", "corvane", "Wr0ngPass"));
    EXPECT_FALSE(other.LastError.isEmpty());
    EXPECT_FALSE(other.LastError.contains("Wr0ngPass")) << other.LastError.toStdString();
    EXPECT_EQ(ReceivedFor(tag_).size(), 1);
}

// LastError starts with where each failure happened. An unreachable server and an unusable host
// name both start with "SMTP server host:port: ". A missing attachment is named by its path. No
// message arrives for any of the cases.
TEST_F(SmtpTest, FailuresNameWhatAndWhere) {
    struct Case {
        const char* name;
        QString host;
        int port;
        QString attachments;
        QString expected; // start of LastError
    } cases[] = {
        {"nothing listening", "127.0.0.1", 1, "", "SMTP server 127.0.0.1:1: "},
        {"missing attachment", SmtpHost(), SmtpPort(), "\"/no/such/file.txt\"",
         "Attachment not found: /no/such/file.txt"},
        {"host that is no name", "a/b@c", 25, "", "SMTP server a/b@c:25: invalid host name or port."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSendMailDM dm;
        EXPECT_FALSE(dm.SendSMTP(c.host, c.port, {}, {}, Addr("f"), "s@example.org", {}, "s", "b",
                                 c.attachments, "Plain Text"));
        EXPECT_TRUE(dm.LastError.startsWith(c.expected)) << dm.LastError.toStdString();
    }
    EXPECT_TRUE(ReceivedFor(tag_).isEmpty());
}

// The local mail system is a script that keeps its arguments and the message it reads.
class SendmailTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        SetHomeDir(dir_.path());
    }
    // The script saves its arguments to args and its standard input to message in the test folder,
    // writes an error line to standard error and exits with exitCode. Each call rewrites the same
    // path.
    QString Script(int exitCode) {
        const QString path = dir_.path() + "/sendmail";
        testsupport::WriteFile(path, QStringLiteral("#!/bin/sh\necho \"$@\" > '%1/args'\ncat > '%1/message'\n"
                                                    "echo 'no such user' >&2\nexit %2\n")
                                         .arg(dir_.path())
                                         .arg(exitCode)
                                         .toUtf8());
        // setPermissions replaces every permission bit, leaving only the owner's read, write and
        // execute, which is enough to run the script.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }
    QTemporaryDir dir_;
};

// The first list gives To and the second gives From. Inside the To and Cc lists, a "CC:" or "bcc:"
// prefix in any case moves an address into that header, and the separators and blanks are dropped.
// The body's CRLF line ends are written as LF.
TEST_F(SendmailTest, RecipientsFromToAndCcWithTheirOwnPrefixes) {
    TSendMailDM dm;
    dm.SendmailPath = Script(0);
    ASSERT_TRUE(
        dm.SendMAPI("a@x.org, CC:b@x.org;", "me@x.org", "bcc:c@x.org", "Hello", "line 1\r\nline 2", {}))
        << dm.LastError.toStdString();
    // echo joins the arguments with blanks, so this is the program being called with -t -i.
    EXPECT_EQ(testsupport::ReadFile(dir_.path() + "/args"), "-t -i\n");
    const QByteArray message = testsupport::ReadFile(dir_.path() + "/message");
    EXPECT_FALSE(message.contains("\r\n")) << "sendmail reads local line ends";
    const Structure s = Parse(message);
    EXPECT_EQ(s.header("To"), "a@x.org");
    EXPECT_EQ(s.header("Cc"), "b@x.org");
    EXPECT_EQ(s.header("Bcc"), "c@x.org");
    EXPECT_EQ(s.header("From"), "me@x.org");
    EXPECT_EQ(s.parts.value(0).content.trimmed(), "line 1\nline 2");
}

// Each failure maps to a MAPI code. A non-zero exit gives error 2 with details in parentheses, a
// To list of only blanks and separators gives 25, and a missing attachment gives 11. A
// SendmailPath with no program behind it also gives error 2, and its text names that path.
TEST_F(SendmailTest, FailuresUseTheMailSystemTexts) {
    struct Case {
        const char* name;
        bool working;
        QString to, attachments;
        QString expected;
    } cases[] = {
        {"program fails", false, "a@x.org", "", "MAPI Error 2: General MAPI failure ("},
        {"no recipient", true, " ; ", "", "MAPI Error 25: Invalid recipients"},
        {"attachment missing", true, "a@x.org", "\"/no/such.txt\"", "MAPI Error 11: Attachment not found ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSendMailDM dm;
        dm.SendmailPath = Script(c.working ? 0 : 1);
        EXPECT_FALSE(dm.SendMAPI(c.to, "me@x.org", {}, "s", "b", c.attachments));
        EXPECT_TRUE(dm.LastError.startsWith(c.expected)) << dm.LastError.toStdString();
    }
    TSendMailDM missing;
    missing.SendmailPath = dir_.path() + "/no-sendmail";
    EXPECT_FALSE(missing.SendMAPI("a@x.org", {}, {}, "s", "b", {}));
    EXPECT_TRUE(
        missing.LastError.startsWith("MAPI Error 2: General MAPI failure (" + dir_.path() + "/no-sendmail"))
        << missing.LastError.toStdString();
}
