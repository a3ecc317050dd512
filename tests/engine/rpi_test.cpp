/*
 * Runs the TRPI line server over real loopback sockets and checks its replies and its handling of
 * connections. Each server is started with port 0, which leaves the choice to the system, and
 * clients connect to whatever Port() then reports. The RemoteServer fixture answers through
 * MatchRemoteStart against a small process document, and its start callback appends each started
 * guid under a mutex because the callback runs off the test thread; TakeStarted drains that list
 * between requests. The limit checks use a plainer server that only rejects the password "wrong",
 * and they may lower the process descriptor limit, restoring it right after the connections are
 * opened.
 */
#include "engine/rpi.h"

#include "core/passwords.h"
#include "engine/remote.h"
#include "test_support.h"

#include <QDomDocument>
#include <QStringList>
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A blocking line client on loopback.
class Client {
public:
    // On failure of either socket or connect, fd_ ends at -1 and Connected() reports false.
    // SOCK_CLOEXEC keeps the descriptor from being inherited by child processes.
    explicit Client(quint16 port, int family = AF_INET) {
        fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage addr{};
        socklen_t length = 0;
        if (family == AF_INET6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            a->sin6_port = htons(port);
            length = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&addr);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a->sin_port = htons(port);
            length = sizeof *a;
        }
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }

    bool Connected() const { return fd_ >= 0; }

    // MSG_NOSIGNAL turns a write to a connection the server has closed into an error return
    // instead of a SIGPIPE that would end the test binary. A short send also counts as failure.
    bool Send(const QByteArray& bytes) {
        return ::send(fd_, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }

    // The next reply without its CR LF; nullopt when the server closed or went quiet.
    std::optional<QString> ReadLine(int timeoutMs = 5000) {
        // Bytes after the first CR LF stay buffered for the next call, so several replies arriving
        // in one packet come out one per call.
        for (;;) {
            const qsizetype end = buffer_.indexOf("\r\n");
            if (end >= 0) {
                const QString line = QString::fromUtf8(buffer_.left(end));
                buffer_.remove(0, end + 2);
                return line;
            }
            if (!Fill(timeoutMs)) return std::nullopt;
        }
    }

    // True when the server has closed the connection (after any unread replies).
    bool ClosedByServer(int timeoutMs = 5000) {
        // Reads until Fill fails, which happens either on timeout or at end of stream; only the
        // second sets eof_. A connection that stays open but silent therefore gives false after
        // the timeout.
        while (Fill(timeoutMs)) {
        }
        return eof_;
    }

private:
    bool Fill(int timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        // A timeout (0) or a poll error returns false without setting eof_.
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        // Zero means an orderly close by the peer; a receive error is treated the same way.
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        buffer_.append(chunk, n);
        return true;
    }

    int fd_ = -1;
    QByteArray buffer_;
    bool eof_ = false;
};

bool HasIPv6Loopback() {
    // Binding to port 0 on the IPv6 loopback is the probe; the socket is closed again at once.
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

const QString Ok = "OK";
const QString Failed = "Failed. Unidentified process.";
const QString InvalidParameters = "ERROR. Invalid Parameters";
const QString UnknownCommand = "ERROR. Unknown command";

// A server answering from a small document, recording the guids of the runs it starts.
class RemoteServer : public ::testing::Test {
protected:
    // Nightly and Same alias share an alias that differs only in case. No alias has an empty
    // alias, and Switched off keeps an alias but has remoteenabled="False". Passwords are stored
    // through EncryptPassword, and the plain texts are what the requests send.
    void SetUp() override {
        const QString xml = QString(R"(<processes>
  <process name="Nightly" guid="{A}" processalias="Nightly" userid="Admin" password="%1"/>
  <process name="Same alias" guid="{B}" processalias="NIGHTLY" userid="other" password="%2"/>
  <process name="No alias" guid="{C}" processalias="" userid="u" password="%3"/>
  <process name="Switched off" guid="{D}" remoteenabled="False" processalias="legacy" userid="u" password="%3"/>
</processes>)")
                                .arg(EncryptPassword("s3cret"), EncryptPassword("x"), EncryptPassword("p"));
        ASSERT_TRUE(doc_.setContent(xml));
        // Failed log-ins are slowed by only a millisecond here; their own test measures it.
        server_ = std::make_unique<TRPI>(
            [this](const QString& alias, const QString& user, const QString& password) {
                return Match(alias, user, password);
            },
            TRPI::Limits{.failureDelayMs = 1});
        QString error;
        ASSERT_TRUE(server_->Start(0, &error)) << error.toStdString();
        ASSERT_NE(server_->Port(), 0);
    }

    QString Match(const QString& alias, const QString& user, const QString& password) {
        // The callback always reports success, so whether a process starts depends only on
        // MatchRemoteStart's matching; each started guid is recorded.
        return MatchRemoteStart(doc_.documentElement(), alias, user, password, [this](const QDomElement& p) {
            std::lock_guard lock(mutex_);
            started_ << p.attribute("guid");
            return true;
        });
    }

    QStringList TakeStarted() {
        std::lock_guard lock(mutex_);
        // Returns the guids started since the last call and leaves the list empty.
        return std::exchange(started_, {});
    }

    QDomDocument doc_;
    std::unique_ptr<TRPI> server_;
    std::mutex mutex_;
    QStringList started_;
};

TEST_F(RemoteServer, AnswersEachLineOfOneConnection) {
    struct Row {
        const char* name;
        QByteArray line;
        QString reply;
        QStringList started;
    };
    // From the rows: the command word and the alias match regardless of case, while the user id
    // and password must match exactly. Only the first process with a matching alias is tried.
    // Exactly three parameters are needed, and a lone LF also ends a line.
    const Row rows[] = {
        {"command word and alias in other case", "runproc nIGHTLY Admin s3cret\r\n", Ok, {"{A}"}},
        {"user id in other case", "RUNPROC Nightly admin s3cret\r\n", Failed, {}},
        {"wrong password", "RUNPROC Nightly Admin s3cre\r\n", Failed, {}},
        {"password in other case", "RUNPROC Nightly Admin S3CRET\r\n", Failed, {}},
        {"a later process with the same alias is not tried", "RUNPROC Nightly other x\r\n", Failed, {}},
        {"unknown alias", "RUNPROC Weekly Admin s3cret\r\n", Failed, {}},
        {"remote start switched off after the alias was saved", "RUNPROC LEGACY u p\r\n", Failed, {}},
        {"two parameters", "RUNPROC Nightly Admin\r\n", InvalidParameters, {}},
        {"four parameters", "RUNPROC Nightly Admin s3cret more\r\n", InvalidParameters, {}},
        {"no parameters", "RUNPROC\r\n", InvalidParameters, {}},
        {"an empty alias cannot be sent", "RUNPROC  u p\r\n", InvalidParameters, {}},
        {"other command word", "RUNPROCESS Nightly Admin s3cret\r\n", UnknownCommand, {}},
        {"empty line", "\r\n", UnknownCommand, {}},
        {"line ending in LF only", "RUNPROC Nightly Admin s3cret\n", Ok, {"{A}"}},
    };
    Client client(server_->Port());
    ASSERT_TRUE(client.Connected());
    // All rows go over one connection, and each reply is read before the next send, so every reply
    // and every started list belongs to its row.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(client.Send(row.line));
        EXPECT_EQ(client.ReadLine(), row.reply);
        EXPECT_EQ(TakeStarted(), row.started);
    }
}

TEST_F(RemoteServer, ProcessWithEmptyAliasIsNeverStarted) {
    // The protocol cannot carry an empty alias; the match refuses one on its own as well.
    EXPECT_EQ(Match("", "u", "p"), Failed);
    EXPECT_TRUE(TakeStarted().isEmpty());
}

TEST_F(RemoteServer, JoinsLinesAcrossPacketsAndSplitsLinesWithinOne) {
    Client client(server_->Port(), AF_INET);
    ASSERT_TRUE(client.Connected());
    // One byte per send with a 1 ms pause, so the server receives the line in pieces and must join
    // them.
    for (const char c : QByteArray("RUNPROC Nightly Admin s3cret\r\n")) {
        ASSERT_TRUE(client.Send(QByteArray(1, c)));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(client.ReadLine(), Ok);
    // Three lines in one send must give three replies in order, including the failure in the
    // middle.
    ASSERT_TRUE(client.Send("RUNPROC Nightly Admin s3cret\r\nRUNPROC Nightly Admin wrong\r\nRUNPROC Nightly Admin s3cret\r\n"));
    EXPECT_EQ(client.ReadLine(), Ok);
    EXPECT_EQ(client.ReadLine(), Failed);
    EXPECT_EQ(client.ReadLine(), Ok);
    EXPECT_EQ(TakeStarted(), QStringList({"{A}", "{A}", "{A}"}));
}

TEST_F(RemoteServer, ListensOnIPv6LoopbackToo) {
    if (!HasIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
    Client client(server_->Port(), AF_INET6);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send("RUNPROC nightly Admin s3cret\r\n"));
    EXPECT_EQ(client.ReadLine(), Ok);
}

TEST_F(RemoteServer, RefusesOverlongLinesAndClosesTheConnection) {
    // The cap counts the bytes of a request line without its CR LF.
    const int limit = 8192; // bytes of a request line, without its line end
    struct Row {
        const char* name;
        QByteArray bytes;
        std::optional<QString> reply; // nullopt: refused
    };
    const Row rows[] = {
        {"a line of exactly the limit", QByteArray(limit, 'A') + "\r\n", UnknownCommand},
        {"one byte over the limit", QByteArray(limit + 1, 'A') + "\r\n", std::nullopt},
        {"no line end at all", QByteArray(1 << 20, 'A'), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Client client(server_->Port());
        ASSERT_TRUE(client.Connected());
        // Sent from a thread: the server may stop reading before the client stops writing.
        std::thread writer([&] { client.Send(row.bytes); });
        // The reply is read before joining the writer. When the server refuses and closes, the
        // writer's blocked send fails, so join can return.
        const std::optional<QString> reply = client.ReadLine();
        writer.join();
        // Even a refused connection gets one reply line before it is closed.
        ASSERT_TRUE(reply.has_value());
        if (row.reply) {
            EXPECT_EQ(*reply, *row.reply);
            ASSERT_TRUE(client.Send("RUNPROC Nightly Admin s3cret\r\n"));
            // A line of exactly the limit is served, and the same connection is still usable
            // afterwards.
            EXPECT_EQ(client.ReadLine(), Ok);
        } else {
            EXPECT_EQ(*reply, "ERROR. Line too long (more than 8192 bytes)");
            EXPECT_TRUE(client.ClosedByServer());
        }
    }
    // After the refused connections, a new client is still served.
    Client other(server_->Port());
    ASSERT_TRUE(other.Send("RUNPROC Nightly Admin s3cret\r\n"));
    EXPECT_EQ(other.ReadLine(), Ok);
}

TEST_F(RemoteServer, ServesParallelConnectionsEachOnItsOwn) {
    // A client that connects and says nothing must not hold up the others.
    Client idle(server_->Port());
    ASSERT_TRUE(idle.Connected());
    // Twenty threads each send fifty requests that alternate between the right and wrong password,
    // while idle holds a connection open without sending anything.
    constexpr int Clients = 20, RequestsPerClient = 50;
    std::vector<int> good(Clients, 0);
    std::vector<std::thread> threads;
    for (int c = 0; c < Clients; ++c) {
        threads.emplace_back([&, c] {
            Client client(server_->Port());
            for (int i = 0; i < RequestsPerClient; ++i) {
                const bool right = i % 2 == 0;
                if (!client.Send(right ? "RUNPROC Nightly Admin s3cret\r\n" : "RUNPROC Nightly Admin no\r\n"))
                    return;
                // Each thread writes only its own slot of good, so no lock is needed. The joins
                // below order these writes before the checks.
                if (client.ReadLine() == (right ? Ok : Failed)) ++good[size_t(c)];
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int c = 0; c < Clients; ++c)
        EXPECT_EQ(good[size_t(c)], RequestsPerClient) << "client " << c;
    // Half of all requests carry the right password: 20 * 50 / 2 = 500 starts of {A}.
    EXPECT_EQ(TakeStarted().size(), Clients * RequestsPerClient / 2);
}

TEST_F(RemoteServer, StopEndsEveryConnectionAndTheServerCanStartAgain) {
    Client idle(server_->Port());
    Client flooding(server_->Port());
    ASSERT_TRUE(idle.Connected() && flooding.Connected());
    // This client never reads its replies, so the server ends up blocked sending to it.
    QByteArray requests;
    // Each request is 15 bytes, so 400000 of them make 6,000,000 bytes, written without ever
    // reading a reply. The 200 ms pause gives the server time to block on sending.
    for (int i = 0; i < 400000; ++i)
        requests += "RUNPROC x y z\r\n";
    std::thread writer([&] { flooding.Send(requests); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const auto before = std::chrono::steady_clock::now();
    server_->Stop();
    // Stop must end the blocked connection as well as the idle one within 3 s.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
    EXPECT_FALSE(server_->Active());
    EXPECT_TRUE(idle.ClosedByServer());
    // Joined only after Stop, once the closed connection has ended the writer's send.
    writer.join();

    QString error;
    // The same object starts again on a fresh port and serves as before.
    ASSERT_TRUE(server_->Start(0, &error)) << error.toStdString();
    Client again(server_->Port());
    ASSERT_TRUE(again.Send("RUNPROC Nightly Admin s3cret\r\n"));
    EXPECT_EQ(again.ReadLine(), Ok);
}

TEST(RemoteServerStart, NamesThePortItCannotListenOn) {
    TRPI first([](const QString&, const QString&, const QString&) { return QString("OK"); });
    QString error;
    ASSERT_TRUE(first.Start(0, &error)) << error.toStdString();
    TRPI second([](const QString&, const QString&, const QString&) { return QString("OK"); });
    // The second server cannot listen on the first one's port; its error names the port, and it
    // stays inactive.
    EXPECT_FALSE(second.Start(first.Port(), &error));
    EXPECT_TRUE(error.contains(QString::number(first.Port()))) << error.toStdString();
    EXPECT_FALSE(second.Active());
    // Start on a server that is already listening fails.
    EXPECT_FALSE(first.Start(0, &error)); // already listening
}

} // namespace

namespace {

// Answers every request "OK", or "Failed. ..." for the password "wrong".
std::unique_ptr<TRPI> StartServer(TRPI::Limits limits) {
    auto server = std::make_unique<TRPI>(
        [](const QString&, const QString&, const QString& password) {
            return password == "wrong" ? QString("Failed. Unidentified process.") : QString("OK");
        },
        limits);
    QString error;
    // EXPECT rather than ASSERT, because the function returns a value.
    EXPECT_TRUE(server->Start(0, &error)) << error.toStdString();
    return server;
}

// Counts open descriptors by asking fcntl about every number below 65536; numbers that are not
// open return -1.
int OpenDescriptors() {
    int n = 0;
    for (int fd = 0; fd < 65536; ++fd)
        if (::fcntl(fd, F_GETFD) != -1) ++n;
    return n;
}

// Opens connections until one is answered "ERROR. Busy"; every one is answered at once.
// Returns how many were served.
int ServedBeforeBusy(quint16 port, std::vector<std::unique_ptr<Client>>& clients, int most) {
    // Each client stays in the vector and keeps its connection open, so every earlier connection
    // counts against the limit. The index of the first Busy reply equals the number served. A
    // return of -1 means a failed connect, -2 means no reply within 3 s, and most means no Busy
    // reply came.
    for (int i = 0; i < most; ++i) {
        clients.push_back(std::make_unique<Client>(port));
        Client& c = *clients.back();
        if (!c.Connected()) return -1;
        c.Send("RUNPROC p u x\r\n");
        const std::optional<QString> reply = c.ReadLine(3000);
        if (!reply) return -2; // left hanging
        if (*reply == "ERROR. Busy") {
            EXPECT_TRUE(c.ClosedByServer(3000));
            return i;
        }
        EXPECT_EQ(*reply, "OK");
    }
    return most;
}

} // namespace

TEST(RemoteServerLimits, ConnectionsBeyondTheCapOrTheDescriptorsAreAnsweredBusy) {
    struct Row {
        const char* name;
        int maxConnections;
        int spareDescriptors; // soft limit above those open now; 0: unchanged
    };
    const Row rows[] = {
        {"the connection setting", 3, 0},
        {"a lowered descriptor limit", 1000, 64},
    };
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto server = StartServer({.maxConnections = row.maxConnections});
        if (row.spareDescriptors > 0) {
            rlimit lowered = original;
            // The soft limit becomes the descriptors open now plus the row's spare. For example,
            // with 10 open, the limit is 74.
            lowered.rlim_cur = rlim_t(OpenDescriptors() + row.spareDescriptors);
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        }
        std::vector<std::unique_ptr<Client>> clients;
        const int served = ServedBeforeBusy(server->Port(), clients, 200);
        ::setrlimit(RLIMIT_NOFILE, &original);
        if (row.spareDescriptors == 0)
            EXPECT_EQ(served, row.maxConnections);
        else
            EXPECT_GT(served, 0); // refused in time, before anyone ran out of descriptors
        EXPECT_LT(served, 200);
        // Places freed by closed connections are given again.
        clients.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Client again(server->Port());
        ASSERT_TRUE(again.Send("RUNPROC p u x\r\n"));
        EXPECT_EQ(again.ReadLine(), std::optional<QString>("OK"));
    }
}

TEST(RemoteServerLimits, IdleConnectionsAreClosed) {
    // The idle timeout is 300 ms, while talking sends every 150 ms over about 600 ms. It stays
    // open only because each complete line restarts its time.
    auto server = StartServer({.idleTimeoutMs = 300});
    Client silent(server->Port());
    Client partial(server->Port());
    ASSERT_TRUE(partial.Send("RUNPROC p u")); // never a line end
    Client talking(server->Port());
    for (int i = 0; i < 4; ++i) { // each complete line restarts the time
        ASSERT_TRUE(talking.Send("RUNPROC p u x\r\n"));
        EXPECT_EQ(talking.ReadLine(), std::optional<QString>("OK"));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(silent.ClosedByServer(3000));
    // partial's unfinished line does not count as activity, so it is closed like the silent one.
    EXPECT_TRUE(partial.ClosedByServer(3000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(RemoteServerLimits, FailedLoginsAreLoggedWithoutThePasswordAndSlowed) {
    auto server = std::make_unique<TRPI>(
        [](const QString&, const QString&, const QString& password) {
            return password == "wrong" ? QString("Failed. Unidentified process.") : QString("OK");
        },
        TRPI::Limits{.failureDelayMs = 400});
    std::mutex mutex;
    QStringList logged;
    server->OnLoginFailed = [&](const QString& alias, const QString& peer) {
        std::lock_guard lock(mutex);
        logged << alias + " from " + peer;
    };
    QString error;
    ASSERT_TRUE(server->Start(0, &error));
    Client c(server->Port());
    std::vector<std::chrono::milliseconds> took;
    // Sends FreeFailures + 2 failed log-ins on one connection and times each reply.
    for (int i = 0; i < TRPI::FreeFailures + 2; ++i) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(c.Send("RUNPROC nightly ops wrong\r\n"));
        EXPECT_EQ(c.ReadLine(), std::optional<QString>("Failed. Unidentified process."));
        took.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start));
    }
    // The first FreeFailures failures are answered quickly. The next one takes at least the 400 ms
    // delay, and the one after takes no less.
    for (int i = 0; i < TRPI::FreeFailures; ++i) EXPECT_LT(took[size_t(i)].count(), 300) << i;
    EXPECT_GE(took[TRPI::FreeFailures].count(), 400);
    EXPECT_GE(took[TRPI::FreeFailures + 1].count(), took[TRPI::FreeFailures].count());
    std::lock_guard lock(mutex);
    // One notice per failure, each built only from the alias and the peer's loopback address, so
    // the password text must not appear in any of them.
    ASSERT_EQ(logged.size(), TRPI::FreeFailures + 2);
    EXPECT_EQ(logged[0], "nightly from 127.0.0.1");
    EXPECT_FALSE(logged.join(' ').contains("wrong"));
}
