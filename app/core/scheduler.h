#pragma once
#include <QDateTime>
#include <QDomElement>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <vector>

class ConfigDocument;

// Schedule items and the event scheduler that fires them. All date-times are local time;
// an invalid QDateTime stands for "no time" (not computed, or never due).

// The time source the scheduler asks; tests put a fake clock in its place.
class SchedulerClock {
public:
    virtual ~SchedulerClock() = default;
    virtual QDateTime Now() const = 0;
    // How many seconds of this clock pass in one real second (a test clock runs faster).
    virtual double Rate() const { return 1.0; }
};

// A clock that runs Rate times faster than the computer's from an origin (milliseconds since
// the epoch), so that programs given the same origin agree on the time. Set by the
// CORVANE_TEST_CLOCK environment variable ("ORIGIN_MS,RATE"), for tests of schedules that
// must take seconds rather than minutes; null when it is not set.
const SchedulerClock* TestClockFromEnvironment();

// The computer's clock.
class SystemClock final : public SchedulerClock {
public:
    QDateTime Now() const override { return QDateTime::currentDateTime(); }
};

// One entry of a schedule.
class TScheduleItem {
public:
    // Enabled, starting now, at the next minute.
    explicit TScheduleItem(const QDateTime& now);
    virtual ~TScheduleItem() = default;

    // The "scheduletype" text of this kind ("Daily", ...).
    virtual QString ScheduleType() const = 0;

    // The next time the item is due, given the current time; invalid when it never is.
    // Cached kinds keep the result in NextRun and return it until NextRun is cleared.
    QDateTime GetNextRun(const QDateTime& now);

    QTime StartTime() const { return startTime_; }
    // Keeps hours and minutes only.
    void SetStartTime(const QTime& time);

    bool Enabled = true;
    QString Caption;
    QString Key;
    QDateTime StartDate;
    QDateTime NextRun;

protected:
    virtual bool Cached() const { return true; }
    virtual QDateTime ComputeNextRun(const QDateTime& now) const = 0;
    // That date at the start time.
    QDateTime AtStartTime(const QDate& date) const;

private:
    QTime startTime_;
};

class TRunOnce final : public TScheduleItem {
public:
    using TScheduleItem::TScheduleItem;
    QString ScheduleType() const override { return QStringLiteral("Run Once"); }
    QDateTime RunDate;

protected:
    QDateTime ComputeNextRun(const QDateTime& now) const override;
};

class TMinutely final : public TScheduleItem {
public:
    using TScheduleItem::TScheduleItem;
    QString ScheduleType() const override { return QStringLiteral("Minutely"); }
    int Interval = 1;

protected:
    QDateTime ComputeNextRun(const QDateTime& now) const override;
};

class THourly final : public TScheduleItem {
public:
    using TScheduleItem::TScheduleItem;
    QString ScheduleType() const override { return QStringLiteral("Hourly"); }
    int Minute = 0;

protected:
    QDateTime ComputeNextRun(const QDateTime& now) const override;
};

class TDaily final : public TScheduleItem {
public:
    using TScheduleItem::TScheduleItem;
    QString ScheduleType() const override { return QStringLiteral("Daily"); }

protected:
    QDateTime ComputeNextRun(const QDateTime& now) const override;
};

class TWeekly final : public TScheduleItem {
public:
    using TScheduleItem::TScheduleItem;
    QString ScheduleType() const override { return QStringLiteral("Weekly"); }
    // Index 0 Sunday ... 6 Saturday. With no day selected the item is never due.
    std::array<bool, 7> Days{};

protected:
    QDateTime ComputeNextRun(const QDateTime& now) const override;
};

class TMonthly final : public TScheduleItem {
public:
    using TScheduleItem::TScheduleItem;
    QString ScheduleType() const override { return QStringLiteral("Monthly"); }
    // Day of the month; in a month without that day, the month's last day.
    int Day = 1;

protected:
    bool Cached() const override { return false; }
    QDateTime ComputeNextRun(const QDateTime& now) const override;
};

// A new item of the kind named by a "scheduletype" text; null for any other text.
std::unique_ptr<TScheduleItem> CreateScheduleItem(const QString& scheduleType, const QDateTime& now);

// What a list of scheduled processes shows of one item.
struct ScheduleEntry {
    QString caption;
    QString key;
    QDateTime nextRun; // invalid when the item is never due
    bool enabled = true;
};

// Holds schedule items, sleeps on one precise timer until the next due time and calls
// OnScheduledEvent for each due item one second after that time. Lives on the thread that
// creates it; every callback is called on that thread.
class TEventScheduler : public QObject {
    Q_OBJECT
public:
    // clock: null for the computer's clock; otherwise it must outlive the scheduler.
    explicit TEventScheduler(const SchedulerClock* clock = nullptr, QObject* parent = nullptr);
    ~TEventScheduler() override;

    // Starting with no items leaves the scheduler stopped. Starting (again) clears every
    // item's cached time and computes the next due time afresh.
    void SetActive(bool active);
    bool Active() const { return active_; }

    // Appended items take part from the next computation on.
    void AddItem(std::unique_ptr<TScheduleItem> item);
    // Stops the scheduler and removes every item.
    void ClearItems();
    const std::vector<std::unique_ptr<TScheduleItem>>& Items() const { return items_; }

    // Caption, key, next run and state of each item, in list order.
    std::vector<ScheduleEntry> Entries();
    // The time the scheduler waits for: that of the due items, or, with none due, the first
    // item's time that is not past (the last item's when all are). Invalid when stopped.
    QDateTime NextRunDate() const { return nextRunDate_; }
    // The items due at NextRunDate, in list order; the first is "the next item due".
    const std::vector<TScheduleItem*>& DueItems() const { return due_; }
    const TScheduleItem* NextDueItem() const { return due_.empty() ? nullptr : due_.front(); }
    // True while the timer only waits to look again (nothing due within the hour).
    bool Idle() const { return idle_; }
    // The timer's current wait in milliseconds.
    int TimerInterval() const { return interval_; }
    QDateTime Now() const { return clock_->Now(); }

    // What the timer calls: fires the due items whose time has come, then computes the next
    // wait. Public so that a test can step a fake clock.
    void Tick();

    std::function<void(TEventScheduler& sender, TScheduleItem& item)> OnScheduledEvent;
    std::function<void(TEventScheduler& sender)> OnActivated;
    std::function<void(TEventScheduler& sender)> OnNextEventsUpdated;

    // The wait when nothing is due within the hour.
    static constexpr int IdleInterval = 360000;

private:
    void Recompute(const QDateTime& now);
    void Arm();

    SystemClock systemClock_;
    const SchedulerClock* clock_;
    std::vector<std::unique_ptr<TScheduleItem>> items_;
    std::vector<TScheduleItem*> due_;
    QDateTime nextRunDate_;
    QTimer timer_;
    int interval_ = IdleInterval;
    bool idle_ = true;
    bool active_ = false;
    // Changes whenever the item list or the activation changes, so a tick notices that an
    // event handler restarted or rebuilt the scheduler under it.
    quint64 generation_ = 0;
};

// The schedule item one process element describes (its scheduled flag aside), or null with
// *problem saying why. A Weekly schedule without a day gives an item and a problem.
std::unique_ptr<TScheduleItem> ReadScheduleItem(const QDomElement& process, const QDateTime& now,
                                                QString* problem);

// Outcome of BuildProcessScheduler.
struct ScheduleBuildResult {
    int scheduled = 0;    // items in the scheduler
    QStringList problems; // one line per process that cannot run as configured
};

// Stops the scheduler and refills it with one item per scheduled process of the document,
// in document order, computing each item's next run. The document is only read: what the
// scheduler computes is kept apart from the user's settings (WriteScheduleState). Does
// not start the scheduler.
ScheduleBuildResult BuildProcessScheduler(TEventScheduler& scheduler, const ConfigDocument& document);

// The scheduler's state file: "[NextRun]" with one "guid=yyyy-MM-dd HH:mm:ss" line (or
// "never") per item, in list order.
QByteArray ScheduleStateText(TEventScheduler& scheduler);
// Writes ScheduleStateText to path through a temporary file, only when it differs from
// what the file holds. False with *error naming the file.
bool WriteScheduleState(const QString& path, TEventScheduler& scheduler, QString* error);
