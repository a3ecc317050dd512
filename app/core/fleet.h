#pragma once
#include "core/eventlog.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class PgConnection;

// Leases that let one machine of several, sharing an event log server, run a scheduled
// start of a "Run on one machine only" process. A lease is one row per (process guid, due
// time); the machine that inserts it runs the process and keeps the lease alive with a
// heartbeat until the run ends. A lease whose heartbeat stopped is found by the machine that
// takes the process's next lease, which records the abandoned run as failed.
class TFleet {
public:
    enum class Lease { Taken, Elsewhere, Unavailable };

    // heartbeatSeconds: how often held leases are renewed; staleSeconds: how long without a
    // heartbeat before a lease counts as abandoned.
    TFleet(const EventLogTarget& target, int heartbeatSeconds, int staleSeconds);
    ~TFleet();
    TFleet(const TFleet&) = delete;
    TFleet& operator=(const TFleet&) = delete;

    // Tries to take the lease of one due start. Unavailable (with *reason) when the server
    // cannot be reached: the caller runs the process, as a lone machine would.
    Lease Take(const QString& processGuid, const QString& processName, const QDateTime& due, QString* reason);
    // The run of a lease has ended.
    void Finished(const QString& processGuid, const QDateTime& due);
    // Lines describing abandoned runs recorded since the last call (for the daemon's output).
    QStringList TakeNotes();

    const QString& Machine() const { return target_.machine; }

private:
    void Heartbeat();
    bool Connected(QString* reason);
    void RecordAbandoned(const QString& processGuid, const QString& processName, const QDateTime& due);

    EventLogTarget target_;
    QString holder_;
    int heartbeatSeconds_;
    int staleSeconds_;
    std::mutex mutex_; // the connection and the notes
    std::unique_ptr<PgConnection> pg_;
    // After a failed connect none is tried before this time: each try can block for seconds.
    std::chrono::steady_clock::time_point nextAttempt_{};
    QString lastFailure_;
    int held_ = 0; // leases taken and not yet finished
    QStringList notes_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread heartbeat_;
};

// Machines that reported to the event log server within the last day.
struct FleetMachine {
    QString machine;
    QDateTime seen;
    QDateTime lastRun; // invalid when none
    qint64 spoolRows = 0;
};
// Throws DbError naming the server.
std::vector<FleetMachine> ListFleetMachines(const EventLogTarget& target);
