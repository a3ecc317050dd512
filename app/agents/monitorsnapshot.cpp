/*
 * Keeps the state file a monitoring task compares against between runs, guarded by a per-task lock
 * file. A run's new state waits in a .next file. Commit copies the current .dat to .bak and then
 * renames .next over it. With redeliver on, TSnapshotMonitor delays that commit until the child
 * tasks finish, and drops the new state if any of them failed, so the same changes are detected
 * again.
 */
#include "agents/monitorsnapshot.h"

#include "core/docnames.h"
#include "core/settings.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>

const QString RedeliverAttr = QStringLiteral("redeliver");

TSettingInfo RedeliverSetting(bool def) {
    return {RedeliverAttr,
            "True keeps the changes of a run whose child tasks failed, so the next run reports them again",
            SettingDefault(def)};
}

QString SnapshotPath(const QString& guid) { return DataDir() + guid + QStringLiteral(".dat"); }

TMonitorSnapshot::TMonitorSnapshot(const QString& guid, bool redeliver)
    : current_(SnapshotPath(guid)), backup_(DataDir() + guid + QStringLiteral(".bak")),
      next_(DataDir() + guid + QStringLiteral(".next")), redeliver_(redeliver),
      lock_(std::make_unique<TFileLock>(DataDir() + guid + QStringLiteral(".lock"))) {
    // Construction fails when the lock is not held, so no TMonitorSnapshot exists without it.
    if (!lock_->Held()) throw TAgentError(QStringLiteral("Unexpected Error"), lock_->Error());
}

TMonitorSnapshot::~TMonitorSnapshot() {
    // A snapshot never committed (the run failed or stopped) is not a state to resume from;
    // after a commit the rename has consumed it.
    QFile::remove(next_);
}

void TMonitorSnapshot::Detected() {
    // Without redeliver the new state is committed at once, whatever the child tasks do later.
    if (redeliver_)
        pending_ = true;
    else
        Commit();
}

void TMonitorSnapshot::ChildrenDone(TAgentRun& run, bool succeeded) {
    // Nothing is pending when redeliver is off or nothing was detected, and then this does
    // nothing.
    if (!pending_) return;
    if (!succeeded) {
        pending_ = false;
        QFile::remove(next_);
        run.AddLog(
            QStringLiteral("A child task failed: the same changes are reported again at the next run."));
        return;
    }
    Commit();
}

void TMonitorSnapshot::Commit() {
    pending_ = false;
    QString error;
    // The old snapshot stays whole until the new one has replaced it.
    if (!CopyFileAtomically(current_, backup_, error)) {
        QFile::remove(next_);
        throw TAgentError(QStringLiteral("Unexpected Error"), error);
    }
    // On POSIX systems std::rename replaces an existing current_ in one step, consuming the .next
    // file.
    if (std::rename(QFile::encodeName(next_).constData(), QFile::encodeName(current_).constData()) != 0) {
        error = QStringLiteral("Cannot replace %1: %2")
                    .arg(current_, QString::fromLocal8Bit(std::strerror(errno)));
        QFile::remove(next_);
        throw TAgentError(QStringLiteral("Unexpected Error"), error);
    }
}

TMonitorSnapshot& TSnapshotMonitor::OpenSnapshot(const QString& guid, bool redeliver) {
    snapshot_ = std::make_unique<TMonitorSnapshot>(guid, redeliver);
    return *snapshot_;
}

void TSnapshotMonitor::SnapshotDetected() {
    snapshot_->Detected();
    // Without redeliver the commit is already done, so the snapshot and its lock are released now.
    if (!snapshot_->Redelivers()) snapshot_.reset();
}

bool TSnapshotMonitor::ChildrenDone(TAgentRun& run, bool succeeded) {
    if (snapshot_) snapshot_->ChildrenDone(run, succeeded);
    // The snapshot is always released here, and its destructor removes any uncommitted .next file.
    snapshot_.reset();
    return true;
}
