#include "engine/rpi.h"

#include <QStringList>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <sys/resource.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString UnknownCommandReply = QStringLiteral("ERROR. Unknown command");
const QString InvalidParametersReply = QStringLiteral("ERROR. Invalid Parameters");
const QString LineTooLongReply =
    QStringLiteral("ERROR. Line too long (more than %1 bytes)").arg(TRPI::MaxLineLength);
const QString InternalErrorReply = QStringLiteral("ERROR. The request could not be processed");
const QString BusyReply = QStringLiteral("ERROR. Busy");
const QString FailedPrefix = QStringLiteral("Failed.");

QString PeerAddress(const sockaddr_storage& addr) {
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET6) {
        const auto* a6 = reinterpret_cast<const sockaddr_in6*>(&addr);
        // An IPv4 client on the dual-stack socket is named as IPv4.
        if (IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr))
            ::inet_ntop(AF_INET, &a6->sin6_addr.s6_addr[12], text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &a6->sin6_addr, text, sizeof text);
    } else if (addr.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&addr)->sin_addr, text, sizeof text);
    }
    return QString::fromLatin1(text);
}

// Sends the whole line; false when the connection is gone.
bool SendLine(int fd, const QString& text) {
    const QByteArray bytes = text.toUtf8() + "\r\n";
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += n;
    }
    return true;
}

// Sends a last reply and ends the connection. Closing with unread input would reset the
// connection and could discard the reply before the client reads it, so the input is
// drained for a moment first.
void Refuse(int fd, const QString& reply) {
    if (!SendLine(fd, reply)) return;
    ::shutdown(fd, SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    char sink[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return;
        if (::recv(fd, sink, sizeof sink, 0) <= 0) return;
    }
}

// A listening socket on address, or with an empty address on every local address: IPv6
// accepting IPv4 too, or IPv4 alone on a system without IPv6. Returns the socket or -1 with
// errno set (EINVAL for an address that is neither IPv4 nor IPv6).
int Listen(const QString& address, quint16 port) {
    const auto bindAndListen = [](int fd, const sockaddr* addr, socklen_t length) {
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, addr, length) == 0 && ::listen(fd, SOMAXCONN) == 0) return fd;
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    };
    sockaddr_in addr4{};
    addr4.sin_family = AF_INET;
    addr4.sin_port = htons(port);
    sockaddr_in6 addr6{};
    addr6.sin6_family = AF_INET6;
    addr6.sin6_port = htons(port);
    if (!address.isEmpty()) {
        const QByteArray text = address.toLatin1();
        if (::inet_pton(AF_INET, text.constData(), &addr4.sin_addr) == 1) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            return fd < 0 ? -1 : bindAndListen(fd, reinterpret_cast<sockaddr*>(&addr4), sizeof addr4);
        }
        if (::inet_pton(AF_INET6, text.constData(), &addr6.sin6_addr) == 1) {
            const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
            return fd < 0 ? -1 : bindAndListen(fd, reinterpret_cast<sockaddr*>(&addr6), sizeof addr6);
        }
        errno = EINVAL;
        return -1;
    }
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        const int off = 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        addr6.sin6_addr = in6addr_any;
        if (bindAndListen(fd, reinterpret_cast<sockaddr*>(&addr6), sizeof addr6) >= 0) return fd;
        if (errno != EADDRNOTAVAIL && errno != EAFNOSUPPORT) return -1;
    } else if (errno != EAFNOSUPPORT) {
        return -1;
    }
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    addr4.sin_addr.s_addr = htonl(INADDR_ANY);
    return bindAndListen(fd, reinterpret_cast<sockaddr*>(&addr4), sizeof addr4);
}

quint16 BoundPort(int fd) {
    sockaddr_storage addr{};
    socklen_t length = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return 0;
    if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

} // namespace

TRPI::TRPI(StartRemoteFn startRemote, Limits limits) : startRemote_(std::move(startRemote)), limits_(limits) {
    OnLoginFailed = [](const QString& alias, const QString& peer) {
        const QByteArray line = QStringLiteral("corvane: remote start refused: process alias \"%1\" from %2\n")
                                    .arg(alias.left(64), peer)
                                    .toUtf8();
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    };
}

// Descriptors are handed out lowest first, so a connection's own number shows how close the
// program is to its limit; a quarter of them (16 to 256) is kept for runs and their files.
bool TRPI::DescriptorsLow(int fd) const {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
    const long long soft = static_cast<long long>(limit.rlim_cur);
    const long long reserve = std::clamp<long long>(soft / 4, 16, 256);
    return fd >= soft - reserve;
}

QString TRPI::Answer(const QString& line, const QString& peer) {
    const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts[0].compare(QLatin1String("RUNPROC"), Qt::CaseInsensitive) != 0)
        return UnknownCommandReply;
    if (parts.size() != 4) return InvalidParametersReply;
    // An address that keeps guessing waits longer for every answer.
    int delayMs = 0;
    {
        std::lock_guard lock(failuresMutex_);
        const auto it = failures_.find(peer);
        if (it != failures_.end() && it->second.count >= FreeFailures)
            delayMs = std::min(8000, limits_.failureDelayMs << std::min(it->second.count - FreeFailures, 8));
    }
    if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    QString reply;
    try {
        reply = startRemote_(parts[1], parts[2], parts[3]);
    } catch (...) {
        // An exception must not end the program from a connection thread.
        return InternalErrorReply;
    }
    const bool failed = reply.startsWith(FailedPrefix);
    {
        std::lock_guard lock(failuresMutex_);
        const auto now = std::chrono::steady_clock::now();
        // Forget addresses quiet for a quarter of an hour, so the table stays small.
        if (failures_.size() > 4096)
            std::erase_if(failures_, [now](const auto& f) { return now - f.second.last > std::chrono::minutes(15); });
        if (failed) {
            Failures& f = failures_[peer];
            if (now - f.last > std::chrono::minutes(15)) f.count = 0;
            ++f.count;
            f.last = now;
        } else {
            failures_.erase(peer);
        }
    }
    if (failed && OnLoginFailed) OnLoginFailed(parts[1], peer);
    return reply;
}

TRPI::~TRPI() {
    Stop();
}

bool TRPI::Start(quint16 port, QString* error) { return Start(QString(), port, error); }

bool TRPI::Start(const QString& address, quint16 port, QString* error) {
    if (Active()) {
        *error = QString("The remote server is already listening on port %1.").arg(port_);
        return false;
    }
    const int fd = Listen(address, port);
    if (fd < 0) {
        const QString where = address.isEmpty() ? QString("port %1").arg(port)
                                                : QString("address %1, port %2").arg(address).arg(port);
        *error = errno == EINVAL && !address.isEmpty()
                     ? QString("The remote server cannot listen on %1: not an IPv4 or IPv6 address.").arg(where)
                     : QString("The remote server cannot listen on %1: %2.").arg(where, qt_error_string(errno));
        return false;
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        *error =
            QString("The remote server cannot start on port %1: %2.").arg(port).arg(qt_error_string(errno));
        ::close(fd);
        return false;
    }
    listenFd_ = fd;
    port_ = BoundPort(fd);
    acceptor_ = std::thread(&TRPI::AcceptLoop, this);
    return true;
}

void TRPI::Stop() {
    if (!Active()) return;
    const uint64_t one = 1;
    while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    acceptor_.join();
    {
        // Wakes every connection thread, also one blocked sending to a client that does not read.
        std::lock_guard lock(mutex_);
        for (const auto& c : connections_)
            if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
    }
    // The acceptor has ended, so the list no longer changes; the threads lock only to finish.
    for (const auto& c : connections_)
        c->thread.join();
    connections_.clear();
    ::close(listenFd_);
    ::close(wakeFd_);
    listenFd_ = wakeFd_ = -1;
    port_ = 0;
}

void TRPI::AcceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue; // EINTR
        if (fds[1].revents) return;
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors or memory: back off instead of spinning on the pending connection.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                pollfd wake{wakeFd_, POLLIN, 0};
                ::poll(&wake, 1, 100);
            }
            continue;
        }
        std::lock_guard lock(mutex_);
        ReapFinished();
        if (int(connections_.size()) >= limits_.maxConnections || DescriptorsLow(fd)) {
            // Answered at once, never left hanging; no drain, the acceptor must not wait.
            SendLine(fd, BusyReply);
            ::close(fd);
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        try {
            connection->thread = std::thread(&TRPI::Serve, this, connection.get(), PeerAddress(peer));
        } catch (const std::system_error&) {
            SendLine(fd, BusyReply); // no thread to serve it
            ::close(fd);
            continue;
        }
        connections_.push_back(std::move(connection));
    }
}

void TRPI::ReapFinished() {
    for (auto it = connections_.begin(); it != connections_.end();) {
        if ((*it)->finished) {
            (*it)->thread.join(); // it has only its return left to do
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

void TRPI::Serve(Connection* connection, QString peer) {
    const int fd = connection->fd; // only Stop touches it besides us, with shutdown
    std::string pending;           // bytes after the last line end
    size_t scanned = 0;            // of pending, already known to hold no line end
    char chunk[4096];
    bool open = true;
    auto lineDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits_.idleTimeoutMs);
    while (open) {
        // A client that sends no complete line in time gives its place up.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            lineDeadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&p, 1, int(left.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(chunk, size_t(n));
        size_t start = 0;
        for (size_t end; open && (end = pending.find('\n', scanned)) != std::string::npos;
             start = scanned = end + 1) {
            size_t length = end - start;
            if (length > 0 && pending[end - 1] == '\r') --length;
            if (length > size_t(MaxLineLength)) {
                Refuse(fd, LineTooLongReply);
                open = false;
                break;
            }
            const QString line = QString::fromUtf8(pending.data() + start, qsizetype(length));
            open = SendLine(fd, Answer(line, peer));
            lineDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits_.idleTimeoutMs);
        }
        pending.erase(0, start);
        scanned = pending.size();
        // The line end may still come, so allow for its CR.
        if (open && pending.size() > size_t(MaxLineLength) + 1) {
            Refuse(fd, LineTooLongReply);
            open = false;
        }
    }
    std::lock_guard lock(mutex_);
    ::close(fd);
    connection->fd = -1;
    connection->finished = true;
}
