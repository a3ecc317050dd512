// corvane mail-settings: the default mail settings without the desktop, and the test message.
#include "cli_runner.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using Result = CliResult;

// Gives each test its own empty temporary program home, removed with the fixture, so settings
// written by one test never reach another.
class MailSettingsCommand : public ::testing::Test {
protected:
    // Puts the mail-settings subcommand before the given options and runs the program against this
    // fixture's home; input goes to the child's standard input, which --password-stdin reads.
    Result Corvane(const QStringList& args, const QByteArray& input = {}) const {
        return RunCorvane(home_.path(), QStringList{"mail-settings"} + args, input);
    }
    QTemporaryDir home_;
};

} // namespace

TEST_F(MailSettingsCommand, SetsShowsAndNeverPrintsThePassword) {
    // The password comes in on standard input with a trailing newline, and the checks below show
    // that it reaches neither the registry file nor the listing.
    auto set = Corvane({"--host", "mail.example.org", "--port", "587", "--from", "robot@example.org",
                        "--user", "robot", "--password-stdin", "--format", "HTML", "--tls", "required"},
                       "Pa55;word\n");
    ASSERT_EQ(set.code, 0) << set.err.toStdString();
    // The settings are stored in registry.ini under the home, in a section named after a registry
    // key path, with one key=value line per setting.
    const QString registry = QString::fromUtf8(testsupport::ReadFile(home_.filePath("registry.ini")));
    EXPECT_TRUE(registry.contains("[HKEY_CURRENT_USER\\Software\\Tarnwell\\Corvane\\DefaultMail]"))
        << registry.toStdString();
    EXPECT_TRUE(registry.contains("host=mail.example.org"));
    EXPECT_TRUE(registry.contains("port=587"));
    EXPECT_TRUE(registry.contains("tls=required"));
    EXPECT_FALSE(registry.contains("Pa55;word"));

    // With no options the command prints the current settings as tab-separated name and value
    // lines, and the password shows only as "(set)".
    auto shown = Corvane({});
    EXPECT_EQ(shown.code, 0);
    EXPECT_TRUE(shown.out.contains("host\tmail.example.org\n"));
    EXPECT_TRUE(shown.out.contains("password\t(set)\n"));
    EXPECT_TRUE(shown.out.contains("format\tHTML\n"));
    EXPECT_FALSE(shown.out.contains("Pa55;word"));
}

TEST_F(MailSettingsCommand, UsageErrors) {
    struct Case {
        const char* name;
        QStringList args;
    } cases[] = {
        {"port no number", {"--port", "25x"}},
        {"unknown option", {"--hots", "x"}},
        {"option without value", {"--host"}},
        {"format", {"--format", "RTF"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each of these is a usage error and exits 2: a port with trailing letters, a misspelled
        // option, an option with no value, and a format that is not accepted.
        EXPECT_EQ(Corvane(c.args).code, 2);
    }
    // None of the rejected calls may have saved anything: either no registry file exists or it has
    // no DefaultMail section.
    EXPECT_FALSE(QFile::exists(home_.filePath("registry.ini")) &&
                 testsupport::ReadFile(home_.filePath("registry.ini")).contains("DefaultMail"));
}

TEST_F(MailSettingsCommand, TestMessageThroughTheLoopbackServer) {
    const QString spool = testsupport::Env("CORVANE_TEST_SMTP_SPOOL");
    // The test is skipped unless the environment of the loopback SMTP server is set; its spool
    // folder holds each received message as an .eml file.
    if (spool.isEmpty()) GTEST_SKIP() << "mail test servers not running (scripts/mail_test_servers.sh start)";
    // Building the tag from the process id and the current time makes the recipient unique, so
    // this run's message can be told apart from older spool files.
    const QString tag =
        QString("cli-%1-%2").arg(QCoreApplication::applicationPid()).arg(QDateTime::currentMSecsSinceEpoch());
    auto set = Corvane({"--host", testsupport::Env("CORVANE_TEST_SMTP_HOST"), "--port",
                        testsupport::Env("CORVANE_TEST_SMTP_PORT"), "--from", "robot@example.org"});
    ASSERT_EQ(set.code, 0) << set.err.toStdString();

    auto sent = Corvane({"--test", tag + "@example.org"});
    EXPECT_EQ(sent.code, 0) << sent.err.toStdString();
    EXPECT_EQ(sent.out, "A test E-mail was successfully sent.\n");
    QByteArray message;
    // Files are read in name order, and the last one that contains the tag is kept.
    for (const QString& name : QDir(spool).entryList({"*.eml"}, QDir::Files, QDir::Name)) {
        const QByteArray data = testsupport::ReadFile(spool + "/" + name);
        if (data.contains(tag.toUtf8())) message = data;
    }
    EXPECT_TRUE(message.contains("Subject: Corvane Test E-mail\r\n")) << message.toStdString();
    EXPECT_TRUE(message.contains("Hello,\r\n\r\nThis is a plain text test message.\r\n\r\n"))
        << message.toStdString();

    // A recipient starting with "reject-" is refused, so the command exits 1 and its last error
    // line carries the server's 550 reply.
    auto refused = Corvane({"--test", "reject-" + tag + "@example.org"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.LastError().contains("550")) << refused.err.toStdString();
}
