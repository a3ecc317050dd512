// Remote starts per second: RUNPROC requests through TRPI, answered after the real match
// against a document (the run itself is not started), on one connection and on 20 parallel
// connections. The baseline is a line-echo server with the same threading model: a
// listener thread and a thread per connection with blocking reads.
// Usage: rpi_bench [requests]
#include "core/passwords.h"
#include "engine/remote.h"
#include "engine/rpi.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <list>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Parallel = 20;
constexpr int Rounds = 3;
constexpr int ProcessCount = 100;

int ListenOnLoopback(quint16* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0 || ::listen(fd, SOMAXCONN) != 0)
        return -1;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    *port = ntohs(addr.sin_port);
    return fd;
}

// Echoes every line back; a thread per connection, as TRPI does.
class EchoServer {
public:
    EchoServer() {
        listenFd_ = ListenOnLoopback(&port_);
        acceptor_ = std::thread([this] {
            for (;;) {
                const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) return; // the listener was shut down
                connections_.emplace_back([fd] {
                    std::string pending;
                    char chunk[4096];
                    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) {
                        pending.append(chunk, size_t(n));
                        size_t start = 0;
                        for (size_t end; (end = pending.find('\n', start)) != std::string::npos;
                             start = end + 1)
                            ::send(fd, pending.data() + start, end + 1 - start, MSG_NOSIGNAL);
                        pending.erase(0, start);
                    }
                    ::close(fd);
                });
            }
        });
    }
    ~EchoServer() {
        ::shutdown(listenFd_, SHUT_RDWR);
        acceptor_.join();
        for (std::thread& t : connections_)
            t.join(); // the clients have closed by now
        ::close(listenFd_);
    }
    quint16 Port() const { return port_; }

private:
    int listenFd_ = -1;
    quint16 port_ = 0;
    std::thread acceptor_;
    std::list<std::thread> connections_;
};

// Sends count requests one after the other on one connection, each after the previous reply.
bool Converse(quint16 port, const std::string& request, int count) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    std::string pending;
    char chunk[256];
    for (int i = 0; ok && i < count; ++i) {
        ok = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
        size_t end;
        while (ok && (end = pending.find('\n')) == std::string::npos) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            ok = n > 0;
            if (ok) pending.append(chunk, size_t(n));
        }
        if (ok) pending.erase(0, end + 1);
    }
    ::close(fd);
    return ok;
}

// Requests per second over the given number of parallel connections; best of the rounds.
double Rate(quint16 port, const std::string& request, int requests, int connections) {
    double best = 0;
    for (int round = 0; round < Rounds; ++round) {
        std::atomic<bool> ok = true;
        const Clock::time_point start = Clock::now();
        std::vector<std::thread> clients;
        for (int c = 0; c < connections; ++c)
            clients.emplace_back([&] {
                if (!Converse(port, request, requests / connections)) ok = false;
            });
        for (std::thread& t : clients)
            t.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!ok) {
            std::fprintf(stderr, "a connection failed on port %u\n", unsigned(port));
            return 0;
        }
        best = std::max(best, (requests / connections) * connections / seconds);
    }
    return best;
}

// The target process is the last of many, so every request walks the document.
QDomDocument MakeDocument() {
    QString xml = "<processes>";
    const QString stored = EncryptPassword("bench-password");
    for (int i = 0; i < ProcessCount; ++i)
        xml +=
            QString(R"(<process name="P%1" guid="{%1}" processalias="alias%1" userid="bench" password="%2">)"
                    R"(<agents/></process>)")
                .arg(i)
                .arg(stored);
    xml += "</processes>";
    QDomDocument doc;
    doc.setContent(xml);
    return doc;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int requests = argc > 1 ? std::max(Parallel, std::atoi(argv[1])) : 20000;

    const QDomDocument doc = MakeDocument();
    std::atomic<int> started = 0;
    TRPI server([&](const QString& alias, const QString& user, const QString& password) {
        return MatchRemoteStart(doc.documentElement(), alias, user, password,
                                [&](const QDomElement&) { ++started; return true; });
    });
    QString error;
    if (!server.Start(0, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    EchoServer echo;
    // A known alias costs a password decryption; an unknown one shows the server without it.
    const std::string known =
        QString("RUNPROC ALIAS%1 bench bench-password\r\n").arg(ProcessCount - 1).toStdString();
    const std::string unknown = std::string("RUNPROC nosuchalias bench bench-password\r\n");

    std::printf("%d requests, %d processes in the document, best of %d rounds\n", requests, ProcessCount,
                Rounds);
    std::printf("%-34s %12s %12s %7s\n", "", "TRPI req/s", "echo req/s", "ratio");
    for (const int connections : {1, Parallel}) {
        for (const bool match : {true, false}) {
            const std::string& request = match ? known : unknown;
            const double rpi = Rate(server.Port(), request, requests, connections);
            const double base = Rate(echo.Port(), request, requests, connections);
            const std::string label = std::string(connections == 1 ? "1 connection" : "20 connections") +
                                      (match ? ", remote start" : ", unknown alias");
            std::printf("%-34s %12.0f %12.0f %7.2f\n", label.c_str(), rpi, base, base > 0 ? rpi / base : 0.0);
        }
    }
    server.Stop();
    if (started == 0) {
        std::fprintf(stderr, "no request matched the process\n");
        return 1;
    }
    return 0;
}
