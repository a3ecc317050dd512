#pragma once
#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTcpSocket>
#include <QUrl>
#include <gtest/gtest.h>

namespace testsupport {

// The loopback HTTP server of http_test_server.py, started for one test and stopped with it.
class HttpTestServer {
public:
    struct Request {
        QString method;
        QString target; // path and query as sent
        QJsonObject headers;
        QByteArray body;
        int peer = 0; // the client's port: one per connection
    };

    HttpTestServer() {
        process_.setProgram(QStringLiteral("python3"));
        process_.setArguments({QStringLiteral(CORVANE_TEST_SUPPORT_DIR "/http_test_server.py")});
        process_.start();
        if (!process_.waitForStarted(10000) || !process_.waitForReadyRead(10000)) return;
        const QByteArray line = process_.readLine().trimmed();
        if (line.startsWith("PORT ")) port_ = line.mid(5).toInt();
    }
    ~HttpTestServer() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(3000)) process_.kill();
        process_.waitForFinished(1000);
    }

    bool Running() const { return port_ > 0; }
    int Port() const { return port_; }
    QString Url(const QString& path = QStringLiteral("/")) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
    }

    // How the server answers requests for path (see the script for the keys).
    void Route(const QJsonObject& route) { Call("POST", "/__route", QJsonDocument(route).toJson()); }

    std::vector<Request> Requests() {
        std::vector<Request> list;
        const QJsonArray array = QJsonDocument::fromJson(Call("GET", "/__requests")).array();
        for (const auto& v : array) {
            const QJsonObject o = v.toObject();
            list.push_back({o["method"].toString(), o["target"].toString(), o["headers"].toObject(),
                            o["body"].toString().toLatin1(), o["peer"].toInt()});
        }
        return list;
    }

private:
    // A plain socket, so the control calls do not depend on the client under test.
    QByteArray Call(const char* method, const char* path, const QByteArray& body = {}) {
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), quint16(port_));
        if (!s.waitForConnected(5000)) return {};
        s.write(QByteArray(method) + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        QByteArray answer;
        while (s.waitForReadyRead(5000))
            answer += s.readAll();
        answer += s.readAll();
        const qsizetype start = answer.indexOf("\r\n\r\n");
        return start < 0 ? QByteArray() : answer.mid(start + 4);
    }

    QProcess process_;
    int port_ = 0;
};

} // namespace testsupport
