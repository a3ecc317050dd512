#pragma once
#include "test_support.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <gtest/gtest.h>

// The loopback SMTP and POP3 servers that scripts/mail_test_servers.sh starts. Tests skip
// when its environment is absent.
namespace mailtest {

inline bool HaveSmtp() {
    return !testsupport::Env("CORVANE_TEST_SMTP_SPOOL").isEmpty();
}
inline bool HavePop3() {
    return !testsupport::Env("CORVANE_TEST_POP3_MAIL").isEmpty();
}
inline QString SmtpHost() {
    return testsupport::Env("CORVANE_TEST_SMTP_HOST");
}
inline int SmtpPort() {
    return testsupport::Env("CORVANE_TEST_SMTP_PORT").toInt();
}
inline QString Pop3Host() {
    return testsupport::Env("CORVANE_TEST_POP3_HOST");
}
inline int Pop3Port() {
    return testsupport::Env("CORVANE_TEST_POP3_PORT").toInt();
}
inline const char* SkipText() {
    return "mail test servers not running (scripts/mail_test_servers.sh start)";
}

// A name no other test (or earlier run) uses, for recipients and mailboxes.
inline QString UniqueTag(const char* base) {
    static int n = 0;
    return QStringLiteral("%1-%2-%3-%4")
        .arg(QLatin1String(base))
        .arg(QCoreApplication::applicationPid())
        .arg(QDateTime::currentMSecsSinceEpoch())
        .arg(++n);
}

// One message the SMTP server accepted: the envelope and the message as received.
struct Received {
    QString Peer, MailFrom, RcptTo, Auth;
    QByteArray Message;
};

// Messages whose envelope recipients mention tag, oldest first.
inline QList<Received> ReceivedFor(const QString& tag) {
    QDir spool(testsupport::Env("CORVANE_TEST_SMTP_SPOOL"));
    QList<Received> result;
    for (const QString& name : spool.entryList({"*.eml"}, QDir::Files, QDir::Name)) {
        const QByteArray data = testsupport::ReadFile(spool.filePath(name));
        Received r;
        qsizetype pos = 0;
        for (int i = 0; i < 4; ++i) {
            const qsizetype end = data.indexOf("\r\n", pos);
            const QString line = QString::fromUtf8(data.mid(pos, end - pos));
            const QString value = line.section(QLatin1String(": "), 1);
            (i == 0 ? r.Peer : i == 1 ? r.MailFrom : i == 2 ? r.RcptTo : r.Auth) = value;
            pos = end + 2;
        }
        r.Message = data.mid(pos);
        if (r.RcptTo.contains(tag)) result.append(r);
    }
    return result;
}

// A maildir for user on the POP3 server (password "secret"); writable by the server's
// mail user, which is not the test's when the tests run as root.
class Mailbox {
public:
    explicit Mailbox(const QString& user) : user_(user) {
        dir_ = testsupport::Env("CORVANE_TEST_POP3_MAIL") + "/" + user;
        for (const char* sub : {"", "/new", "/cur", "/tmp"}) {
            QDir().mkpath(dir_ + sub);
            QFile::setPermissions(dir_ + sub, QFileDevice::Permissions(0x7777));
        }
    }
    QString User() const { return user_; }
    void Deliver(const QByteArray& message) {
        const QString path = QStringLiteral("%1/new/%2.%3.test").arg(dir_).arg(++count_).arg(user_);
        testsupport::WriteFile(path, message);
    }
    // Messages still on the server (delivered and not deleted).
    int Count() const {
        return int(QDir(dir_ + "/new").entryList(QDir::Files).size() +
                   QDir(dir_ + "/cur").entryList(QDir::Files).size());
    }

private:
    QString user_, dir_;
    int count_ = 0;
};

} // namespace mailtest
