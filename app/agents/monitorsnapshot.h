#pragma once
#include "core/agent.h"
#include "platform/files.h"

#include <memory>

// The state a monitor task keeps in Data/ between runs: <guid>.dat is what the next run
// compares with, <guid>.bak the one before. A run writes its new snapshot to Next(); Commit
// makes it the .dat and the old .dat the .bak. The task's lock is held from detection to
// commit, so two runs of one task never report the same change.
//
// With redeliver the commit waits for the child tasks: when one of them failed, the new
// snapshot is dropped and the next run reports the same changes again.
class TMonitorSnapshot {
public:
    // Waits for the task's lock; throws TAgentError when it cannot be taken.
    TMonitorSnapshot(const QString& guid, bool redeliver);
    TMonitorSnapshot(const TMonitorSnapshot&) = delete;
    TMonitorSnapshot& operator=(const TMonitorSnapshot&) = delete;
    ~TMonitorSnapshot();

    const QString& Current() const { return current_; }
    const QString& Next() const { return next_; }
    bool Redelivers() const { return redeliver_; }

    // The changes against Current() have been found and Next() holds the new snapshot:
    // commits it now, or keeps it until ChildrenDone when redelivering.
    void Detected();
    // Commits or drops a snapshot kept by Detected. Throws TAgentError when the files
    // cannot be replaced.
    void ChildrenDone(TAgentRun& run, bool succeeded);

private:
    void Commit();

    QString current_;
    QString backup_;
    QString next_;
    bool redeliver_;
    bool pending_ = false;
    std::unique_ptr<TFileLock> lock_;
};

// The base of the monitors that keep a snapshot: it holds the run's snapshot, and with it
// the task's lock, from detection until the child tasks are done.
class TSnapshotMonitor : public TAgent {
public:
    [[nodiscard]] bool ChildrenDone(TAgentRun& run, bool succeeded) final;

protected:
    // Waits for the task's lock; Current() of the result is the snapshot to compare with.
    TMonitorSnapshot& OpenSnapshot(const QString& guid, bool redeliver);
    // Next() holds the new snapshot: commits it now, or keeps it for ChildrenDone.
    void SnapshotDetected();
    // Gives the lock back without replacing anything (a first snapshot was written).
    void CloseSnapshot() { snapshot_.reset(); }

private:
    std::unique_ptr<TMonitorSnapshot> snapshot_;
};

// The snapshot file of the task with this guid, the one its next run compares with.
QString SnapshotPath(const QString& guid);

// The monitor setting that turns redelivery on.
extern const QString RedeliverAttr;
// Its entry in a monitor's documented settings; def is the monitor's default.
TSettingInfo RedeliverSetting(bool def);
