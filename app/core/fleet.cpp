/*
 * Coordinates scheduled runs among machines that share one PostgreSQL event log server, using rows
 * of fleet_lease, and lists the machines that reported to that server. Take inserts a lease row
 * for a process guid and due time. Only the machine whose insert lands gets Taken, and it then
 * closes out older leases of the same process whose heartbeat went stale, recording each as a
 * failed run. A background thread renews the heartbeat of this holder's unfinished leases while
 * any are held, and Finished marks a lease done. All server access goes through one lazily made
 * connection guarded by mutex_; the connection is dropped on any error and made again on a later
 * call, no sooner than the retry interval after a failed connect.
 */
#include "core/fleet.h"

#include "core/database.h"
#include "core/eventlog.h"
#include "core/pgclient.h"

#include <QUuid>
#include <chrono>

namespace {

// Due times are sent as text in this form and cast to timestamp on the server. Take, the stale
// look-up and finish must format a due time the same way, or the equality in finish would not
// match the row take wrote.
const char* const DueFormat = "yyyy-MM-dd hh:mm:ss";
// As the event log's own server connection.
constexpr auto RetryInterval = std::chrono::seconds(2);

// Keeps the first 19 characters, the date and time to the second, of text produced by to_char.
// Empty or malformed text gives an invalid QDateTime.
QDateTime ParseServerTime(const QString& text) {
    return QDateTime::fromString(text.left(19), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

} // namespace

// Each instance gets a fresh random holder id, so leases belong to this object, not to the
// machine. Heartbeat is clamped to at least 1 second and staleness to more than one heartbeat:
// with 30 and 10, staleSeconds_ becomes 31.
TFleet::TFleet(const EventLogTarget& target, int heartbeatSeconds, int staleSeconds)
    : target_(target), holder_(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      heartbeatSeconds_(qMax(1, heartbeatSeconds)), staleSeconds_(qMax(heartbeatSeconds_ + 1, staleSeconds)) {
    // Started in the body, after every member it reads is initialised; it runs until the
    // destructor sets stopping_.
    heartbeat_ = std::thread([this] { Heartbeat(); });
}

TFleet::~TFleet() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so the wait predicate in Heartbeat cannot miss it between its check
        // and its sleep.
        stopping_ = true;
    }
    stop_.notify_all();
    // Joined before the members are destroyed, because the thread uses pg_, mutex_ and held_.
    heartbeat_.join();
}

// The caller must hold mutex_. A new connection is published in pg_ only after all four statements
// are prepared, so pg_ never holds a connection without them.
bool TFleet::Connected(QString* reason) {
    if (pg_ && pg_->Connected()) return true;
    pg_.reset();
    const auto now = std::chrono::steady_clock::now();
    // Within the retry interval, the last failure is reported without touching the network.
    if (now < nextAttempt_) {
        if (reason) *reason = lastFailure_;
        return false;
    }
    try {
        auto pg = std::make_unique<PgConnection>(target_.pg);
        pg->Connect();
        // Run before the statements are prepared, since they name fleet_lease.
        EnsureServerSchema(*pg);
        // With on conflict do nothing, a second insert of the same lease affects no rows, and Take
        // reads that as Elsewhere.
        pg->Prepare("take",
                    "insert into fleet_lease (processguid, due, machine, holder, heartbeat) "
                    "values ($1, $2::timestamp, $3, $4, now()) on conflict do nothing",
                    4);
        // Leases of earlier due times whose holder went silent: ended here, reported once.
        pg->Prepare("stale",
                    "update fleet_lease set finished = true where processguid = $1 and due < $2::timestamp and "
                    "not finished and heartbeat < now() - make_interval(secs => $3) "
                    "returning to_char(due, 'YYYY-MM-DD HH24:MI:SS'), machine, "
                    "to_char(heartbeat, 'YYYY-MM-DD HH24:MI:SS')",
                    3);
        // Only the holder that took the lease can finish it.
        pg->Prepare("finish",
                    "update fleet_lease set finished = true where processguid = $1 and due = $2::timestamp and "
                    "holder = $3",
                    3);
        // Renews every unfinished lease of this holder in one statement, so one beat covers all
        // runs in progress.
        pg->Prepare("beat", "update fleet_lease set heartbeat = now() where holder = $1 and not finished", 1);
        pg_ = std::move(pg);
        return true;
    } catch (const DbError& e) {
        pg_.reset();
        // From the failure: a connect that timed out has used up the interval already.
        nextAttempt_ = std::chrono::steady_clock::now() + RetryInterval;
        // Kept so that callers inside the retry interval get the same reason.
        lastFailure_ = e.Message();
        if (reason) *reason = e.Message();
        return false;
    }
}

// At most one machine's insert succeeds for a due start. Two attempts are made so that a
// connection the server dropped is rebuilt once; a query error on a live connection is not
// retried.
TFleet::Lease TFleet::Take(const QString& processGuid, const QString& processName, const QDateTime& due,
                           QString* reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!Connected(reason)) return Lease::Unavailable;
        try {
            const PgResult taken = pg_->ExecPrepared(
                "take", {PgText(processGuid), PgText(due.toString(QLatin1String(DueFormat))), PgText(target_.machine),
                         PgText(holder_)});
            // No row inserted: a lease for this due time already exists.
            if (taken.Affected() == 0) return Lease::Elsewhere;
            // Stale leases are looked for only after winning, so each abandoned lease is closed by
            // one machine.
            RecordAbandoned(processGuid, processName, due);
            ++held_; // counted once the caller is told, since only then does it call Finished
            return Lease::Taken;
        } catch (const DbError& e) {
            // A connection the server dropped since the last start is made again once.
            const bool lost = !pg_->Connected();
            pg_.reset();
            if (!lost || attempt == 1) {
                *reason = e.Message();
                return Lease::Unavailable;
            }
        }
    }
    return Lease::Unavailable;
}

// For each returned stale lease, the failure is written into the process log in its own
// transaction. It finds the run's open process row or inserts one, adds an error task, and closes
// the row with a duration up to the last heartbeat. Because the update sets finished and requires
// not finished, a lease row is returned to only one caller.
void TFleet::RecordAbandoned(const QString& processGuid, const QString& processName, const QDateTime& due) {
    // Example: with staleSeconds_ 31, an earlier lease last beaten 40 s ago is finished and
    // returned, while one beaten 20 s ago is left alone.
    const PgResult stale = pg_->ExecPrepared(
        "stale", {PgText(processGuid), PgText(due.toString(QLatin1String(DueFormat))), PgInt(staleSeconds_)});
    for (int i = 0; i < stale.Rows(); ++i) {
        const QString staleDue = stale.Text(i, 0);
        const QString machine = stale.Text(i, 1);
        const QString lastBeat = stale.Text(i, 2);
        const QString reason = QStringLiteral("The run due at %1 on %2 was abandoned: no heartbeat since %3 "
                                              "(server time); %4 took over the process at its next due time.")
                                   .arg(staleDue, machine, lastBeat, target_.machine);
        try {
            pg_->Exec("begin");
            // The run's row, when it reached the server; else one is written for it.
            PgResult run = pg_->Exec("select processid from process where processguid = $1 and machine = $2 and "
                                     "started >= $3::timestamp - interval '1 minute' and duration is null "
                                     "order by processid limit 1",
                                     {PgText(processGuid), PgText(machine), PgText(staleDue)});
            // Zero means no matching open row was found.
            qint64 id = run.Rows() > 0 ? run.Int(0, 0) : 0;
            if (id == 0) {
                const QString name = StoredProcessName(processName);
                id = pg_->Exec("insert into process (processname, started, processguid, machine) values ($1, "
                               "$2::timestamp, $3, $4) returning processid",
                               {PgText(name), PgText(staleDue), PgText(processGuid), PgText(machine)})
                         .Int(0, 0);
            }
            pg_->Exec("insert into task (processid, taskname, agent, errors, logmessage) values ($1, $2, '', true, $3)",
                      {PgInt(id), PgText(QStringLiteral("Run on one machine only")), PgText(reason)});
            // Duration runs from the start to the last heartbeat, in whole seconds and never
            // negative: a run started at 10:00:00 and last beaten at 10:03:30 gets 210.
            pg_->Exec("update process set errors = true, duration = greatest(0, floor(extract(epoch from ($2::timestamp "
                      "- started))))::integer where processid = $1",
                      {PgInt(id), PgText(lastBeat)});
            // The three writes take effect together or not at all.
            pg_->Exec("commit");
            notes_ << reason;
        } catch (const DbError& e) {
            // Rollback is tried only on a live connection, and its own failure is ignored because
            // the note below already carries the error.
            if (pg_->Connected()) {
                try {
                    pg_->Exec("rollback");
                } catch (const DbError&) {
                }
            }
            // The note is kept either way, since the stale update had already marked the lease
            // finished.
            notes_ << reason + QStringLiteral(" It could not be recorded: ") + e.Message();
        }
    }
}

// held_ drops even when the server cannot be reached, which stops heartbeats for this run; it is
// clamped at zero.
void TFleet::Finished(const QString& processGuid, const QDateTime& due) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = qMax(0, held_ - 1);
    if (!Connected(nullptr)) return; // the lease goes stale and is ended by the next holder
    try {
        pg_->ExecPrepared("finish",
                          {PgText(processGuid), PgText(due.toString(QLatin1String(DueFormat))), PgText(holder_)});
    } catch (const DbError&) {
        pg_.reset();
    }
}

// Swapping under the lock hands the notes over and leaves notes_ empty, so each note is returned
// once.
QStringList TFleet::TakeNotes() {
    std::lock_guard<std::mutex> lock(mutex_);
    QStringList notes;
    notes.swap(notes_);
    return notes;
}

// Holds mutex_ except while waiting, so beats never overlap Take or Finished on the shared
// connection. Wakes every heartbeatSeconds_ and exits as soon as stopping_ is set.
void TFleet::Heartbeat() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_.wait_for(lock, std::chrono::seconds(heartbeatSeconds_), [this] { return stopping_; })) {
        // No lease to keep alive: no reason to reach the server.
        if (held_ == 0 || !Connected(nullptr)) continue;
        try {
            pg_->ExecPrepared("beat", {PgText(holder_)});
        } catch (const DbError&) {
            pg_.reset();
        }
    }
}

// Opens a connection of its own for one query, independent of any TFleet and its lock. Machines
// are listed by name, and lastRun is the latest process start recorded for that machine.
std::vector<FleetMachine> ListFleetMachines(const EventLogTarget& target) {
    PgConnection pg(target.pg);
    pg.Connect();
    EnsureServerSchema(pg);
    const PgResult r = pg.Exec(
        "select m.machine, to_char(m.seen, 'YYYY-MM-DD HH24:MI:SS'), "
        "(select to_char(max(p.started), 'YYYY-MM-DD HH24:MI:SS') from process p where p.machine = m.machine), "
        "m.spool from fleet_machine m where m.seen > now() - interval '1 day' order by m.machine");
    std::vector<FleetMachine> machines;
    for (int i = 0; i < r.Rows(); ++i) {
        FleetMachine m;
        m.machine = r.Text(i, 0);
        m.seen = ParseServerTime(r.Text(i, 1));
        if (!r.IsNull(i, 2)) m.lastRun = ParseServerTime(r.Text(i, 2));
        m.spoolRows = r.Int(i, 3);
        machines.push_back(m);
    }
    return machines;
}
