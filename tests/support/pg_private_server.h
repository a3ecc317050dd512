#pragma once
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace testsupport {

// A PostgreSQL server of one test's own on loopback (scripts/pg_test_server.sh on a port of
// its own), which the test may stop and start again. Same user, password and database names
// as the shared test server.
class PrivatePgServer {
public:
    PrivatePgServer(const QString& script, int port) : script_(script), port_(port) {}
    ~PrivatePgServer() {
        if (started_) Call(QStringLiteral("stop"));
    }
    PrivatePgServer(const PrivatePgServer&) = delete;
    PrivatePgServer& operator=(const PrivatePgServer&) = delete;

    // False with the script's output in *error.
    bool Start(QString* error) { return started_ = Call(QStringLiteral("start"), error); }
    bool Halt() { return Call(QStringLiteral("halt")); }
    bool Resume() { return Call(QStringLiteral("resume")); }
    int Port() const { return port_; }

private:
    bool Call(const QString& command, QString* error = nullptr) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CORVANE_TEST_PG_PORT"), QString::number(port_));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("bash"), {script_, command});
        const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (!ok && error) *error = QString::fromUtf8(p.readAll());
        return ok;
    }

    QString script_;
    int port_;
    bool started_ = false;
};

} // namespace testsupport
