// A fleet whose server is away must not hold up the scheduler on every due start.

#include "core/fleet.h"

#include <QElapsedTimer>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A loopback port that completes connections but never answers: each connect waits out its
// timeout, as with a server that hangs or a network that drops packets.
struct SilentServer {
    int fd = -1;
    int port = 0;
    SilentServer() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 8) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port = ntohs(addr.sin_port);
    }
    ~SilentServer() { ::close(fd); }
};

} // namespace

TEST(Fleet, AServerThatDoesNotAnswerIsNotTriedAgainOnEveryStart) {
    SilentServer server;
    ASSERT_GT(server.port, 0);
    EventLogTarget target;
    target.server = true;
    target.pg.host = "127.0.0.1";
    target.pg.port = server.port;
    target.pg.database = "corvane";
    target.pg.user = "corvane";
    target.pg.connectTimeout = 2; // the least libpq honours
    target.machine = "here";
    TFleet fleet(target, 1, 3);

    const QDateTime due(QDate(2026, 1, 1), QTime(12, 0));
    QString first;
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(fleet.Take("{P1}", "P", due, &first), TFleet::Lease::Unavailable);
    EXPECT_GE(timer.elapsed(), 1500); // the connect waited for the server
    EXPECT_FALSE(first.isEmpty());

    // Right after, the next due start and the end of a run do not wait again.
    timer.restart();
    QString second;
    EXPECT_EQ(fleet.Take("{P1}", "P", due.addSecs(60), &second), TFleet::Lease::Unavailable);
    fleet.Finished("{P1}", due);
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_EQ(second, first); // still says why
}
