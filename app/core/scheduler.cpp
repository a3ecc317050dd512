#include "core/scheduler.h"

#include "core/document.h"
#include "core/helpers.h"
#include "core/scheduler_dates.h"
#include "platform/files.h"

#include <QDomElement>
#include <QReadLocker>
#include <algorithm>

namespace {

// Two times less than this apart count as equal.
constexpr qint64 ToleranceMs = 1;
constexpr qint64 OneHourMs = 3600000;

// a earlier than b by at least the tolerance. An invalid time is never due, so it counts
// as later than every other time.
bool Earlier(const QDateTime& a, const QDateTime& b) {
    if (!a.isValid()) return false;
    if (!b.isValid()) return true;
    return a.msecsTo(b) >= ToleranceMs;
}

bool Same(const QDateTime& a, const QDateTime& b) {
    if (!a.isValid() || !b.isValid()) return false;
    return qAbs(a.msecsTo(b)) < ToleranceMs;
}

// The same moment with seconds and milliseconds dropped.
QDateTime WholeMinute(const QDateTime& t) {
    return LocalDateTime(t.date(), QTime(t.time().hour(), t.time().minute()));
}

QString Quoted(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

std::unique_ptr<TScheduleItem> ReadScheduleItem(const QDomElement& process, const QDateTime& now,
                                                QString* problem) {
    const QString where = QStringLiteral("Process ") + Quoted(GetAttr(process, QStringLiteral("name")));
    const QString type = GetAttr(process, QStringLiteral("scheduletype"), QStringLiteral("Hourly"));
    std::unique_ptr<TScheduleItem> item = CreateScheduleItem(type, now);
    if (!item) {
        *problem = where + QStringLiteral(": the schedule type ") + Quoted(type) +
                   QStringLiteral(" is unknown; the process is not scheduled.");
        return nullptr;
    }
    const QString timeText = GetAttr(process, QStringLiteral("starttime"), QStringLiteral("12:00 AM"));
    const std::optional<QTime> time = ParseDocTime(timeText);
    if (!time) {
        *problem = where + QStringLiteral(": the start time ") + Quoted(timeText) +
                   QStringLiteral(" is not a time; the process is not scheduled.");
        return nullptr;
    }
    std::optional<QDate> date = now.date();
    const QString dateText = GetAttr(process, QStringLiteral("startdate"));
    if (process.hasAttribute(QStringLiteral("startdate"))) date = ParseDocDate(dateText);
    if (!date) {
        *problem = where + QStringLiteral(": the start date ") + Quoted(dateText) +
                   QStringLiteral(" is not a date; the process is not scheduled.");
        return nullptr;
    }

    item->SetStartTime(*time);
    const QDateTime midnight = LocalDateTime(*date, QTime(0, 0));
    if (auto* once = dynamic_cast<TRunOnce*>(item.get())) {
        once->RunDate = midnight;
    } else {
        item->StartDate = midnight;
    }
    if (auto* minutely = dynamic_cast<TMinutely*>(item.get()))
        minutely->Interval = GetIntAttr(process, QStringLiteral("minutely"), 1);
    if (auto* hourly = dynamic_cast<THourly*>(item.get()))
        hourly->Minute = GetIntAttr(process, QStringLiteral("hourly"), 0);
    if (auto* monthly = dynamic_cast<TMonthly*>(item.get()))
        monthly->Day = GetIntAttr(process, QStringLiteral("day"), 1);
    if (auto* weekly = dynamic_cast<TWeekly*>(item.get())) {
        for (int i = 0; i < 7; ++i)
            weekly->Days[i] = GetBoolAttr(process, QStringLiteral("day") + QString::number(i), false);
        if (std::none_of(weekly->Days.begin(), weekly->Days.end(), [](bool on) { return on; }))
            *problem =
                where + QStringLiteral(": the Weekly schedule has no day selected; the process never runs.");
    }
    item->Key = GetAttr(process, QStringLiteral("guid"));
    item->Caption = GetAttr(process, QStringLiteral("name"));
    item->Enabled = true;
    return item;
}

// ---- Schedule items

TScheduleItem::TScheduleItem(const QDateTime& now) : StartDate(now) {
    SetStartTime(now.time().addSecs(60));
}

void TScheduleItem::SetStartTime(const QTime& time) {
    startTime_ = QTime(time.hour(), time.minute());
}

QDateTime TScheduleItem::AtStartTime(const QDate& date) const {
    return LocalDateTime(date, startTime_);
}

QDateTime TScheduleItem::GetNextRun(const QDateTime& now) {
    if (Cached() && NextRun.isValid()) return NextRun;
    const QDateTime next = ComputeNextRun(now);
    if (Cached()) NextRun = next;
    return next;
}

QDateTime TRunOnce::ComputeNextRun(const QDateTime&) const {
    return RunDate.isValid() ? AtStartTime(RunDate.date()) : QDateTime();
}

QDateTime TDaily::ComputeNextRun(const QDateTime& now) const {
    QDateTime next = AtStartTime(StartDate.date());
    if (Earlier(next, now)) next = AtStartTime(now.date());
    if (Earlier(next, now)) next = AtStartTime(now.date().addDays(1));
    return next;
}

QDateTime TMinutely::ComputeNextRun(const QDateTime& now) const {
    const QDateTime start = AtStartTime(StartDate.date());
    if (!Earlier(start, now)) return start;
    return WholeMinute(now.addSecs(qint64(Interval) * 60));
}

QDateTime THourly::ComputeNextRun(const QDateTime& now) const {
    const QDateTime start = AtStartTime(StartDate.date());
    if (!Earlier(start, now)) return start;
    // The hour after the current one, then the minutes: from 10:20 with Minute 30 that is
    // 11:30, not 10:30.
    const QDateTime later = now.addSecs(3600);
    return LocalDateTime(later.date(), QTime(later.time().hour(), 0)).addSecs(qint64(Minute) * 60);
}

QDateTime TWeekly::ComputeNextRun(const QDateTime& now) const {
    if (std::none_of(Days.begin(), Days.end(), [](bool on) { return on; })) return {};
    const QDateTime start = AtStartTime(StartDate.date());
    if (!Earlier(start, now)) return start;
    // From the Sunday before this week's Monday (a week ago on a Sunday); two weeks of days
    // always reach a selected day that is not past.
    const QDate today = now.date();
    QDate day = today.addDays(-today.dayOfWeek());
    for (int i = 0; i < 15; ++i, day = day.addDays(1)) {
        if (!Days[day.dayOfWeek() % 7]) continue;
        const QDateTime candidate = AtStartTime(day);
        if (!Earlier(candidate, now)) return candidate;
    }
    return {};
}

QDateTime TMonthly::ComputeNextRun(const QDateTime& now) const {
    const QDate start = StartDate.date();
    if (!start.isValid()) return {};
    const QDate firstOfStart(start.year(), start.month(), 1);
    // A day the month lacks (Day 31 in April, or a start month of February) means that
    // month's last day rather than a date error that would stop the whole scheduler.
    const auto inMonth = [&](int k) {
        const QDate first = firstOfStart.addMonths(k);
        return AtStartTime(QDate(first.year(), first.month(), std::clamp(Day, 1, first.daysInMonth())));
    };
    // Skip straight to the month before the current one: start dates may lie years back.
    const int monthsBack = (now.date().year() - start.year()) * 12 + now.date().month() - start.month();
    const int first = std::max(0, monthsBack - 1);
    for (int k = first; k < first + 4; ++k) {
        const QDateTime candidate = inMonth(k);
        if (!Earlier(candidate, now)) return candidate;
    }
    return {};
}

std::unique_ptr<TScheduleItem> CreateScheduleItem(const QString& scheduleType, const QDateTime& now) {
    if (scheduleType == QLatin1String("Run Once")) return std::make_unique<TRunOnce>(now);
    if (scheduleType == QLatin1String("Minutely")) return std::make_unique<TMinutely>(now);
    if (scheduleType == QLatin1String("Hourly")) return std::make_unique<THourly>(now);
    if (scheduleType == QLatin1String("Daily")) return std::make_unique<TDaily>(now);
    if (scheduleType == QLatin1String("Weekly")) return std::make_unique<TWeekly>(now);
    if (scheduleType == QLatin1String("Monthly")) return std::make_unique<TMonthly>(now);
    return nullptr;
}

// ---- Event scheduler

TEventScheduler::TEventScheduler(const SchedulerClock* clock, QObject* parent)
    : QObject(parent), clock_(clock ? clock : &systemClock_), timer_(this) {
    timer_.setSingleShot(true);
    // A coarse timer may wake up to 5 % early: seconds on a six-minute wait.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &TEventScheduler::Tick);
}

TEventScheduler::~TEventScheduler() = default;

void TEventScheduler::SetActive(bool active) {
    ++generation_;
    if (!active) {
        active_ = false;
        due_.clear();
        nextRunDate_ = QDateTime();
        idle_ = true;
        timer_.stop();
        return;
    }
    if (items_.empty()) return;
    active_ = true;
    for (const auto& item : items_)
        item->NextRun = QDateTime();
    due_.clear();
    Recompute(clock_->Now());
    Arm();
    if (OnActivated) OnActivated(*this);
}

void TEventScheduler::AddItem(std::unique_ptr<TScheduleItem> item) {
    if (item) items_.push_back(std::move(item));
}

void TEventScheduler::ClearItems() {
    SetActive(false);
    items_.clear();
}

std::vector<ScheduleEntry> TEventScheduler::Entries() {
    const QDateTime now = clock_->Now();
    std::vector<ScheduleEntry> entries;
    entries.reserve(items_.size());
    for (const auto& item : items_)
        entries.push_back(ScheduleEntry{item->Caption, item->Key, item->GetNextRun(now), item->Enabled});
    return entries;
}

void TEventScheduler::Tick() {
    timer_.stop();
    if (!active_) return;
    const quint64 generation = generation_;
    QDateTime now = clock_->Now();
    // The clock is read again on waking: nothing fires before its time, even if the timer
    // woke early or the clock was set back meanwhile.
    if (!idle_ && !Earlier(now, nextRunDate_)) {
        const std::vector<TScheduleItem*> firing = due_;
        for (TScheduleItem* item : firing) {
            item->NextRun = QDateTime();
            if (OnScheduledEvent) OnScheduledEvent(*this, *item);
            if (generation_ != generation) return; // the handler restarted or rebuilt the scheduler
            if (dynamic_cast<TRunOnce*>(item)) item->Enabled = false;
        }
        now = clock_->Now();
    }
    // An item whose time went by unfired (the computer slept through it) would otherwise
    // keep that past time and never be due again; it continues with its next time instead.
    for (const auto& item : items_)
        if (item->Enabled && Earlier(item->NextRun, now)) item->NextRun = QDateTime();
    Recompute(now);
    Arm();
    if (OnActivated) OnActivated(*this);
}

void TEventScheduler::Recompute(const QDateTime& now) {
    std::vector<QDateTime> times;
    times.reserve(items_.size());
    for (const auto& item : items_)
        times.push_back(item->GetNextRun(now));

    // The first time in list order that is not past; the last item's when all are.
    QDateTime next = times.empty() ? QDateTime() : times.front();
    for (size_t i = 1; i < times.size() && Earlier(next, now); ++i)
        next = times[i];

    // The earliest of the enabled items that are not past; every item at that time is due.
    due_.clear();
    for (size_t i = 0; i < items_.size(); ++i) {
        const QDateTime& t = times[i];
        if (!items_[i]->Enabled || !t.isValid()) continue;
        if (!Earlier(t, now) && Earlier(t, next)) {
            due_.assign(1, items_[i].get());
            next = t;
        } else if (Same(t, next)) {
            due_.push_back(items_[i].get());
        }
    }
    nextRunDate_ = next;

    const qint64 wait = nextRunDate_.isValid() ? qAbs(now.msecsTo(nextRunDate_)) : 0;
    if (due_.empty() || wait > OneHourMs) {
        interval_ = IdleInterval;
        idle_ = true;
    } else {
        // One second after the due time; a wait of exactly nothing counts as one second.
        interval_ = int((wait == 0 ? 1000 : wait) + 1000);
        idle_ = false;
    }
    if (OnNextEventsUpdated) OnNextEventsUpdated(*this);
}

void TEventScheduler::Arm() {
    timer_.start(int(interval_ / clock_->Rate()));
}

namespace {
class ScaledClock final : public SchedulerClock {
public:
    ScaledClock(qint64 origin, double rate) : origin_(origin), rate_(rate) {}
    QDateTime Now() const override {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        return QDateTime::fromMSecsSinceEpoch(origin_ + qint64(double(now - origin_) * rate_));
    }
    double Rate() const override { return rate_; }

private:
    qint64 origin_;
    double rate_;
};
} // namespace

const SchedulerClock* TestClockFromEnvironment() {
    static const SchedulerClock* clock = []() -> const SchedulerClock* {
        const QStringList parts = qEnvironmentVariable("CORVANE_TEST_CLOCK").split(QLatin1Char(','));
        if (parts.size() != 2) return nullptr;
        bool okOrigin = false, okRate = false;
        const qint64 origin = parts[0].toLongLong(&okOrigin);
        const double rate = parts[1].toDouble(&okRate);
        if (!okOrigin || !okRate || rate <= 0) return nullptr;
        return new ScaledClock(origin, rate);
    }();
    return clock;
}

// ---- Process scheduler

ScheduleBuildResult BuildProcessScheduler(TEventScheduler& scheduler, const ConfigDocument& document) {
    scheduler.ClearItems();
    ScheduleBuildResult result;
    const QDateTime now = scheduler.Now();
    QReadLocker lock(&document.Lock());
    const QString processTag = QStringLiteral("process");
    for (QDomElement process = document.Root().firstChildElement(processTag); !process.isNull();
         process = process.nextSiblingElement(processTag)) {
        if (!GetBoolAttr(process, QStringLiteral("scheduled"))) continue;
        QString problem;
        std::unique_ptr<TScheduleItem> item = ReadScheduleItem(process, now, &problem);
        if (!problem.isEmpty()) result.problems << problem;
        if (!item) continue;
        item->GetNextRun(now);
        scheduler.AddItem(std::move(item));
        ++result.scheduled;
    }
    return result;
}

QByteArray ScheduleStateText(TEventScheduler& scheduler) {
    QByteArray text = "; The next run of each scheduled process, kept by the scheduler.\n[NextRun]\n";
    for (const ScheduleEntry& e : scheduler.Entries()) {
        if (e.key.isEmpty()) continue;
        text += e.key.toUtf8() + '=' +
                (e.nextRun.isValid() ? e.nextRun.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8() : "never") +
                '\n';
    }
    return text;
}

bool WriteScheduleState(const QString& path, TEventScheduler& scheduler, QString* error) {
    const QByteArray text = ScheduleStateText(scheduler);
    QByteArray old;
    if (ReadWholeFile(path, old) && old == text) return true;
    return WriteFileAtomically(path, text, error, 0600);
}
