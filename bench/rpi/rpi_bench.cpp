// Remote starts against the real program: `corvane --headless` on a throwaway home with one
// process without tasks that may be started remotely. Every OK reply is a run that really
// starts (a worker, an event-log row with its duration).
//  1. One connection, each RUNPROC sent after the previous reply, first as fast as the replies
//     come, then paced at 5,000 per second: starts per second, busy replies, and the time until
//     every accepted run is logged. At the target pace none may be busy. Baseline: a line-echo
//     server in this program with the same threading (a listener, a thread per connection,
//     blocking reads), so the ratio shows what a start costs beyond one request and reply.
//  2. A burst of 100,000 RUNPROCs over 20 connections, each connection writing its requests
//     without waiting: the server must stay up, answer every line (OK or "ERROR. Busy"), log
//     every accepted run with its duration, and stay under 200 MiB resident.
// Usage: rpi_bench [path/to/corvane] [starts on one connection] [burst requests]
#include "core/passwords.h"

#include <QCoreApplication>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <list>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Parallel = 20;
constexpr double TargetRate = 5000; // starts per second on one connection

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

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

// Echoes every line back; a thread per connection, as the remote server does.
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
            t.join();
        ::close(listenFd_);
    }
    quint16 Port() const { return port_; }

private:
    int listenFd_ = -1;
    quint16 port_ = 0;
    std::thread acceptor_;
    std::list<std::thread> connections_;
};

int Connect(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct Replies {
    long ok = 0, busy = 0, other = 0;
    bool failed = false; // the connection broke before every reply came
    std::string firstOther;
    void Add(const std::string& line) {
        if (line == "OK\r")
            ++ok;
        else if (line == "ERROR. Busy\r")
            ++busy;
        else if (++other == 1)
            firstOther = line;
    }
};

// Reads reply lines until count have come; false when the connection ends first.
bool ReadReplies(int fd, long count, Replies& replies) {
    std::string pending;
    char chunk[65536];
    long seen = 0;
    while (seen < count) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            std::fprintf(stderr, "connection ended after %ld replies: %s\n", replies.ok + replies.busy + replies.other,
                         n < 0 ? std::strerror(errno) : "closed by the server");
            return false;
        }
        pending.append(chunk, size_t(n));
        size_t start = 0;
        for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            replies.Add(pending.substr(start, end - start));
            ++seen;
        }
        pending.erase(0, start);
    }
    return true;
}

// count requests on one connection, each after the previous reply; with a rate (requests per
// second), request i goes no earlier than i / rate seconds after the first.
Replies Converse(quint16 port, const std::string& request, long count, double rate = 0) {
    Replies replies;
    const int fd = Connect(port);
    if (fd < 0) {
        replies.failed = true;
        return replies;
    }
    const Clock::time_point start = Clock::now();
    for (long i = 0; i < count && !replies.failed; ++i) {
        if (rate > 0)
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(i / rate)));
        replies.failed =
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()) ||
            !ReadReplies(fd, 1, replies);
    }
    ::close(fd);
    return replies;
}

// count requests written at once on one connection (a writer thread), replies read beside.
Replies Burst(quint16 port, const std::string& request, long count) {
    Replies replies;
    const int fd = Connect(port);
    if (fd < 0) {
        replies.failed = true;
        return replies;
    }
    std::thread writer([&] {
        std::string all;
        all.reserve(request.size() * 1000);
        for (long sent = 0; sent < count;) {
            all.clear();
            for (int i = 0; i < 1000 && sent < count; ++i, ++sent)
                all += request;
            for (size_t off = 0; off < all.size();) {
                const ssize_t n = ::send(fd, all.data() + off, all.size() - off, MSG_NOSIGNAL);
                if (n <= 0) return;
                off += size_t(n);
            }
        }
    });
    replies.failed = !ReadReplies(fd, count, replies);
    ::shutdown(fd, SHUT_RDWR);
    writer.join();
    ::close(fd);
    return replies;
}

long StatusKiB(pid_t pid, const char* key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    return -1;
}

// The headless program on its own home, stopped (SIGTERM) when this goes.
class Headless {
public:
    Headless(const std::string& program, const QString& home, quint16 port) {
        log_ = (home + "/server.log").toStdString();
        pid_ = ::fork();
        if (pid_ == 0) {
            std::freopen(log_.c_str(), "w", stdout);
            std::freopen(log_.c_str(), "a", stderr);
            const std::string h = home.toStdString();
            ::execl(program.c_str(), program.c_str(), "--home", h.c_str(), "--headless", nullptr);
            ::_exit(127);
        }
        // Ready once it answers on its port.
        for (int i = 0; i < 300; ++i) {
            const int fd = Connect(port);
            if (fd >= 0) {
                ::close(fd);
                ready_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~Headless() { Stop(); }
    bool Ready() const { return ready_; }
    bool Alive() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    pid_t Pid() const { return pid_; }
    // SIGTERM and the exit status (-1 when it did not end normally).
    int Stop() {
        if (pid_ <= 0) return status_;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
    bool ready_ = false;
    std::string log_;
};

// Runs in the event log, and those of them with a duration (ended and logged whole).
struct Logged {
    long runs = 0, ended = 0;
};

Logged CountLogged(const QString& path) {
    Logged logged;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "bench");
        db.setDatabaseName(path);
        db.setConnectOptions("QSQLITE_OPEN_READONLY");
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec("select count(*), count(duration) from process") && q.next()) {
                logged.runs = q.value(0).toLongLong();
                logged.ended = q.value(1).toLongLong();
            }
        }
    }
    QSqlDatabase::removeDatabase("bench");
    return logged;
}

// Waits until the log holds `runs` ended runs; the seconds it took, or -1 after the time-out.
double WaitLogged(const QString& path, long runs, double timeout) {
    const Clock::time_point start = Clock::now();
    while (Since(start) < timeout) {
        if (CountLogged(path).ended >= runs) return Since(start);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

QString MakeHome(const QTemporaryDir& dir, quint16 port) {
    const QString home = dir.path();
    QFile ini(home + "/config.ini");
    ini.open(QIODevice::WriteOnly);
    ini.write(
        QString(
            "[Settings]\nConfiguration=%1/config.ccd\nRPIAddress=127.0.0.1\nRPIPort=%2\nShutdownWait=60\n")
            .arg(home)
            .arg(port)
            .toUtf8());
    QFile doc(home + "/config.ccd");
    doc.open(QIODevice::WriteOnly);
    doc.write(
        QString(
            R"(<processes><process name="Empty" guid="{B0000000-0000-4000-8000-000000000002}" )"
            R"(scheduled="False" remoteenabled="True" processalias="bench" userid="bench" password="%1"/>)"
            R"(</processes>)")
            .arg(EncryptPassword("bench-password"))
            .toUtf8());
    return home;
}

quint16 FreePort() {
    quint16 port = 0;
    const int fd = ListenOnLoopback(&port);
    ::close(fd);
    return port;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Output cut short (piped into head) must not end the bench before it stops its server.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string program = argc > 1 ? argv[1] : CORVANE_BIN;
    const long single = argc > 2 ? std::max(1L, std::atol(argv[2])) : 20000;
    const long burst = argc > 3 ? std::max(long(Parallel), std::atol(argv[3])) : 100000;
    const std::string request = "RUNPROC bench bench bench-password\r\n";
    int status = 0;
    // 1. One connection: at full speed, then paced at the target rate.
    {
        QTemporaryDir dir;
        const quint16 port = FreePort();
        const QString home = MakeHome(dir, port);
        Headless server(program, home, port);
        if (!server.Ready()) {
            std::fprintf(stderr, "%s --headless did not start\n", program.c_str());
            return 1;
        }
        const QString log = home + "/eventlog.db";
        long logged = Converse(port, request, 200).ok; // warm-up
        WaitLogged(log, logged, 30);
        // One phase: the replies, the rate they came at, and the seconds until every accepted
        // run was logged with its duration (-1 when that never happened).
        struct Phase {
            Replies r;
            double perSecond = 0, drained = -1;
        };
        const auto measure = [&](double rate) {
            Phase p;
            const Clock::time_point start = Clock::now();
            p.r = Converse(port, request, single, rate);
            p.perSecond = (p.r.ok + p.r.busy) / Since(start);
            logged += p.r.ok;
            if (WaitLogged(log, logged, 120) >= 0) p.drained = Since(start);
            return p;
        };
        const auto show = [&](const char* name, const Phase& p) {
            std::printf("1 connection, %s: %ld requests, %ld OK, %ld busy, %ld other%s\n", name, single, p.r.ok,
                        p.r.busy, p.r.other, p.r.failed ? ", connection lost" : "");
            std::printf("  %.0f requests/s answered; every accepted run logged with its duration after %.2f s "
                        "(%.0f runs/s)\n",
                        p.perSecond, p.drained, p.drained > 0 ? p.r.ok / p.drained : 0.0);
        };
        // As fast as the replies come: the most the server answers. Runs that end more slowly
        // than they are answered fill the queue, and the requests beyond it are answered busy.
        const Phase full = measure(0);
        show("full speed", full);
        // At the target rate: every request must be a run, and the runs must keep up.
        const Phase paced = measure(TargetRate);
        show("5,000 requests/s", paced);
        EchoServer echo;
        Converse(echo.Port(), request, 200);
        const Clock::time_point echoStart = Clock::now();
        const Replies e = Converse(echo.Port(), request, single);
        const double echoPerSecond = e.ok + e.other > 0 ? double(e.other + e.ok) / Since(echoStart) : 0;
        // Runs started and logged per second at full speed, against bare round trips.
        const double runsPerSecond = full.drained > 0 ? full.r.ok / full.drained : 0.0;
        std::printf("  baseline line echo: %.0f round trips/s; ratio of runs/s at full speed %.3f\n", echoPerSecond,
                    echoPerSecond > 0 ? runsPerSecond / echoPerSecond : 0.0);
        if (full.r.failed || full.drained < 0 || full.perSecond < TargetRate) status = 1;
        // The pace kept within 1 % (a server that answers late shows as a lower rate), and no
        // busy reply: runs that did not keep up would fill the queue's places within the phase.
        if (paced.r.failed || paced.r.busy > 0 || paced.r.other > 0 || paced.drained < 0 ||
            paced.perSecond < TargetRate * 0.99)
            status = 1;
        if (server.Stop() != 0) status = 1;
    }

    // 2. The burst.
    {
        QTemporaryDir dir;
        const quint16 port = FreePort();
        const QString home = MakeHome(dir, port);
        Headless server(program, home, port);
        if (!server.Ready()) return 1;
        std::atomic<long> peakKiB = 0;
        std::atomic<bool> sampling = true;
        std::thread sampler([&] {
            while (sampling) {
                peakKiB = std::max(peakKiB.load(), StatusKiB(server.Pid(), "VmRSS:"));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        const Clock::time_point start = Clock::now();
        std::vector<Replies> replies(Parallel);
        std::vector<std::thread> clients;
        for (int c = 0; c < Parallel; ++c)
            clients.emplace_back([&, c] { replies[size_t(c)] = Burst(port, request, burst / Parallel); });
        for (std::thread& t : clients)
            t.join();
        const double answered = Since(start);
        Replies sum;
        for (const Replies& r : replies) {
            sum.ok += r.ok;
            sum.busy += r.busy;
            sum.other += r.other;
            sum.failed = sum.failed || r.failed;
            if (sum.firstOther.empty()) sum.firstOther = r.firstOther;
        }
        const double drained = WaitLogged(home + "/eventlog.db", sum.ok, 300);
        const double total = drained < 0 ? -1 : Since(start);
        sampling = false;
        sampler.join();
        const long hwm = StatusKiB(server.Pid(), "VmHWM:");
        const bool alive = server.Alive() && Converse(port, request, 1).ok == 1;
        const int exitStatus = server.Stop();
        const Logged logged = CountLogged(home + "/eventlog.db");
        if (sum.other > 0) std::printf("  first other reply: %s\n", sum.firstOther.c_str());
        std::printf(
            "burst: %ld requests on %d connections answered in %.2f s: %ld OK, %ld busy, %ld other%s\n",
            (burst / Parallel) * Parallel, Parallel, answered, sum.ok, sum.busy, sum.other,
            sum.failed ? ", a connection lost" : "");
        std::printf("  every accepted run logged with its duration after %.2f s; runs in the log %ld, "
                    "with duration %ld\n",
                    total, logged.runs, logged.ended);
        std::printf("  peak resident memory %.1f MiB (sampled %.1f MiB); server %s, exit status %d\n",
                    std::max(hwm, peakKiB.load()) / 1024.0, peakKiB.load() / 1024.0,
                    alive ? "still answering" : "NOT answering", exitStatus);
        // The one request after the burst is a run too.
        if (sum.failed || sum.other > 0 || drained < 0 || logged.ended != logged.runs ||
            logged.runs != sum.ok + (alive ? 1 : 0) || std::max(hwm, peakKiB.load()) > 200 * 1024 || !alive ||
            exitStatus != 0)
            status = 1;
    }
    std::printf(status == 0 ? "all targets met\n" : "TARGET MISSED\n");
    return status;
}
