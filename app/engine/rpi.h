#pragma once
#include <QString>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

// The remote process invocation server: other programs start a process by sending
// "RUNPROC alias user-id password" lines over TCP. It listens on every local address and
// answers each connection on a thread of its own; no greeting is sent.
class TRPI final {
public:
    // Called on the connection's thread for every valid RUNPROC line; returns the reply line.
    using StartRemoteFn =
        std::function<QString(const QString& alias, const QString& userId, const QString& password)>;

    // The longest request line accepted (without its line end); a longer one closes the connection.
    static constexpr int MaxLineLength = 8192;

    explicit TRPI(StartRemoteFn startRemote);
    TRPI(const TRPI&) = delete;
    TRPI& operator=(const TRPI&) = delete;
    ~TRPI();

    // Listens on port (0: the system picks one). False with *error naming the port when it
    // cannot listen, or when the server is already active.
    bool Start(quint16 port, QString* error);
    // Closes the listener and every connection and waits for their threads to end.
    void Stop();
    bool Active() const { return listenFd_ >= 0; }
    // The port actually listened on; 0 while inactive.
    quint16 Port() const { return port_; }

private:
    struct Connection {
        int fd = -1; // guarded by mutex_; -1 once the thread has closed it
        std::thread thread;
        bool finished = false; // guarded by mutex_
    };

    void AcceptLoop();
    void Serve(Connection* connection);
    void ReapFinished();

    StartRemoteFn startRemote_;
    int listenFd_ = -1;
    int wakeFd_ = -1; // an eventfd that, once signalled, wakes the acceptor for shutdown
    quint16 port_ = 0;
    std::thread acceptor_;
    std::mutex mutex_;
    std::list<std::unique_ptr<Connection>> connections_; // guarded by mutex_
};
