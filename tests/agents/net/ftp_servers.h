#pragma once
// FTP servers for the tests, started on 127.0.0.1 on a free port: the real server of
// python3-pyftpdlib over a throwaway folder, and a scripted one that records commands.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace ftptest {

inline QString Python() {
    return QStringLiteral("/usr/bin/python3");
}

// Empty when the real server can run here, else why not (the test skips with it).
inline QString RealServerMissing() {
    static const QString why = [] {
        QProcess probe;
        probe.start(Python(), {QStringLiteral("-c"), QStringLiteral("import pyftpdlib")});
        if (!probe.waitForFinished(20000) || probe.exitCode() != 0)
            return QStringLiteral("python3-pyftpdlib is not installed (scripts/deps.sh installs it)");
        return QString();
    }();
    return why;
}

// One server process; stopped when destroyed. stdout lines other than "PORT n" are kept.
class ServerProcess {
public:
    ~ServerProcess() { Stop(); }

    bool Start(const QString& script, const QStringList& args) {
        process_.setProgram(Python());
        process_.setArguments(QStringList{script} + args);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start();
        if (!process_.waitForStarted(10000)) return false;
        while (process_.waitForReadyRead(20000) || process_.canReadLine()) {
            while (process_.canReadLine()) {
                const QString line = QString::fromUtf8(process_.readLine()).trimmed();
                if (line.startsWith(QLatin1String("PORT "))) {
                    port_ = line.mid(5).toInt();
                    return true;
                }
            }
        }
        return false;
    }
    void Stop() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    int Port() const { return port_; }
    // The lines printed so far (waits briefly for output still on its way).
    QStringList Output() {
        process_.waitForReadyRead(300);
        output_ += QString::fromUtf8(process_.readAllStandardOutput());
        return output_.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The commands a scripted server received, in order.
    QStringList Commands() {
        QStringList commands;
        for (const QString& line : Output())
            if (line.startsWith(QLatin1String("CMD "))) commands << line.mid(4).trimmed();
        return commands;
    }

private:
    QProcess process_;
    int port_ = 0;
    QString output_;
};

inline const QString User = QStringLiteral("corvane");
inline const QString Password = QStringLiteral("s3cret-pw");

// The real server over a fresh folder (Root()), user User with password Password.
class RealServer {
public:
    bool Start(const QStringList& extra = {}) {
        return root_.isValid() &&
               process_.Start(QStringLiteral(CORVANE_SOURCE_DIR "/scripts/ftp_test_server.py"),
                              QStringList{root_.path(), QStringLiteral("--user"), User,
                                          QStringLiteral("--password"), Password} +
                                  extra);
    }
    int Port() const { return process_.Port(); }
    QString Root() const { return root_.path(); }
    QString Path(const QString& name) const { return root_.filePath(name); }

private:
    QTemporaryDir root_;
    ServerProcess process_;
};

inline bool StartScripted(ServerProcess& server, const QStringList& args = {}) {
    return server.Start(QStringLiteral(CORVANE_SOURCE_DIR "/tests/agents/net/ftp_script_server.py"), args);
}

} // namespace ftptest
