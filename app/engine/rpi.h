#pragma once
#include <QString>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

struct TRPILimits {
    int maxConnections = 256;   // fewer when descriptors run short
    int idleTimeoutMs = 60000;  // without a complete line the connection is closed
    int failureDelayMs = 500;   // the first delay after TRPI::FreeFailures; doubles, at most 8 s
};

// The remote process invocation server: other programs start a process by sending
// "RUNPROC alias user-id password" lines over TCP. It listens on one address or on every
// local address and answers each connection on a thread of its own; no greeting is sent. Connections beyond
// the cap are answered "ERROR. Busy" and closed; idle ones are closed after a time-out.
class TRPI final {
public:
    // Called on the connection's thread for every valid RUNPROC line; returns the reply line.
    using StartRemoteFn =
        std::function<QString(const QString& alias, const QString& userId, const QString& password)>;

    // Called for every refused log-in (the reply "Failed. ..."), with the alias asked for and
    // the client's address; never given the password.
    using LoginFailedFn = std::function<void(const QString& alias, const QString& peer)>;

    // The longest request line accepted (without its line end); a longer one closes the connection.
    static constexpr int MaxLineLength = 8192;
    // Failed log-ins from one address answered at once; later ones wait, longer each time.
    static constexpr int FreeFailures = 3;

    using Limits = TRPILimits;

    explicit TRPI(StartRemoteFn startRemote, Limits limits = {});
    TRPI(const TRPI&) = delete;
    TRPI& operator=(const TRPI&) = delete;
    ~TRPI();

    // Listens on port (0: the system picks one) of address (an IPv4 or IPv6 address; empty:
    // every local address). False with *error naming the address and port when it cannot
    // listen, or when the server is already active.
    bool Start(const QString& address, quint16 port, QString* error);
    bool Start(quint16 port, QString* error);
    // Closes the listener and every connection and waits for their threads to end.
    void Stop();
    bool Active() const { return listenFd_ >= 0; }
    // The port actually listened on; 0 while inactive.
    quint16 Port() const { return port_; }
    // Set before Start; by default a line on standard error.
    LoginFailedFn OnLoginFailed;

private:
    struct Connection {
        int fd = -1; // guarded by mutex_; -1 once the thread has closed it
        std::thread thread;
        bool finished = false; // guarded by mutex_
    };

    struct Failures {
        int count = 0;
        std::chrono::steady_clock::time_point last;
    };

    void AcceptLoop();
    void Serve(Connection* connection, QString peer);
    void ReapFinished();
    QString Answer(const QString& line, const QString& peer);
    bool DescriptorsLow(int fd) const;

    StartRemoteFn startRemote_;
    Limits limits_;
    std::mutex failuresMutex_;
    std::map<QString, Failures> failures_; // by client address; guarded by failuresMutex_
    int listenFd_ = -1;
    int wakeFd_ = -1; // an eventfd that, once signalled, wakes the acceptor for shutdown
    quint16 port_ = 0;
    std::thread acceptor_;
    std::mutex mutex_;
    std::list<std::unique_ptr<Connection>> connections_; // guarded by mutex_
};
