/*
 * Tests the schedule items and TEventScheduler against a fake clock. The checks cover next-run
 * rules for each kind, caching, and a daylight-saving gap. Ticks fire due items, and the timer is
 * armed for the time left until due plus one second. When nothing is due within an hour, the
 * scheduler polls every six minutes instead. Further tests build items from a process document
 * with problem messages, check the state file, and read dates and times written in several
 * locales.
 */
#include "core/scheduler.h"

#include "core/document.h"
#include "core/scheduler_dates.h"
#include "test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QLocale>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

namespace {

// "yyyy-MM-dd HH:mm[:ss[.zzz]]" in local time (the tests run in UTC); "" is no time.
QDateTime At(const char* text) {
    const QString s = QString::fromLatin1(text);
    if (s.isEmpty()) return {};
    // Formats are tried from most to least precise, and the first valid parse wins. A text that no
    // format reads fails the test and returns the same invalid time as an empty text.
    for (const char* format : {"yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm"}) {
        const QDateTime t = QDateTime::fromString(s, QString::fromLatin1(format));
        if (t.isValid()) return t;
    }
    ADD_FAILURE() << "bad test time " << text;
    return {};
}

// The scheduler reads the time only from its clock, so tests set now before each call to fix what
// "now" is.
class FakeClock final : public SchedulerClock {
public:
    QDateTime Now() const override { return now; }
    QDateTime now;
};

// An item of that kind starting at start (date and start time). param is the Minutely
// interval, the Hourly minute or the Monthly day; days the Weekly flags, Sunday first.
std::unique_ptr<TScheduleItem> MakeItem(const QString& type, const QDateTime& start, int param = 0,
                                        const char* days = "0000000", const QString& key = {}) {
    // CreateScheduleItem picks the class from the kind name and returns null for a name it does
    // not know.
    std::unique_ptr<TScheduleItem> item = CreateScheduleItem(type, start);
    if (!item) {
        ADD_FAILURE() << "unknown kind " << type.toStdString();
        return nullptr;
    }
    item->SetStartTime(start.time());
    item->StartDate = start;
    item->Key = key;
    item->Caption = key;
    // Only the cast that matches the item's class succeeds, so param reaches just the one field
    // that kind reads. A Run Once item takes its run date from start.
    if (auto* once = dynamic_cast<TRunOnce*>(item.get())) once->RunDate = start;
    if (auto* minutely = dynamic_cast<TMinutely*>(item.get())) minutely->Interval = param;
    if (auto* hourly = dynamic_cast<THourly*>(item.get())) hourly->Minute = param;
    if (auto* monthly = dynamic_cast<TMonthly*>(item.get())) monthly->Day = param;
    if (auto* weekly = dynamic_cast<TWeekly*>(item.get()))
        for (int i = 0; i < 7; ++i)
            weekly->Days[i] = days[i] == '1';
    return item;
}

} // namespace

// 2024-05-06 is a Monday.
TEST(ScheduleItem, NextRunOfEachKind) {
    struct Row {
        const char* name;
        const char* type;
        const char* start;
        int param;
        const char* days;
        const char* now;
        const char* expected; // "" = never due
    };
    // Worked rows: Minutely every 5 at 10:02:40 gives 10:07, five minutes past the current minute,
    // not a step counted from the 09:00 start. Monthly day 31 falls back to the last day of
    // shorter months (2024-02-29, 2023-02-28) and returns to 31 in March. A start time equal to
    // now, or a start ahead on an unselected weekday, is itself the next run. A Weekly item with
    // no day is never due.
    const Row rows[] = {
        {"run once past stays past", "Run Once", "2024-05-06 09:00", 0, "", "2024-05-06 10:00",
         "2024-05-06 09:00"},
        {"run once ahead", "Run Once", "2024-05-07 09:00", 0, "", "2024-05-06 10:00", "2024-05-07 09:00"},
        {"daily start ahead", "Daily", "2024-05-10 08:00", 0, "", "2024-05-06 10:00", "2024-05-10 08:00"},
        {"daily later today", "Daily", "2024-05-01 18:00", 0, "", "2024-05-06 10:00", "2024-05-06 18:00"},
        {"daily passed today", "Daily", "2024-05-01 08:00", 0, "", "2024-05-06 10:00", "2024-05-07 08:00"},
        {"daily exactly now", "Daily", "2024-05-01 10:00", 0, "", "2024-05-06 10:00:00.000",
         "2024-05-06 10:00"},
        {"daily one ms past", "Daily", "2024-05-01 10:00", 0, "", "2024-05-06 10:00:00.001",
         "2024-05-07 10:00"},
        // A start time of exactly now is not past: the start itself is the next run.
        {"run once exactly now", "Run Once", "2024-05-06 10:00", 0, "", "2024-05-06 10:00:00.000",
         "2024-05-06 10:00"},
        {"minutely exactly now", "Minutely", "2024-05-06 10:00", 5, "", "2024-05-06 10:00:00.000",
         "2024-05-06 10:00"},
        {"hourly exactly now", "Hourly", "2024-05-06 10:00", 30, "", "2024-05-06 10:00:00.000",
         "2024-05-06 10:00"},
        {"weekly exactly now on an unselected day", "Weekly", "2024-05-06 10:00", 0, "0010000",
         "2024-05-06 10:00:00.000", "2024-05-06 10:00"},
        {"monthly exactly now", "Monthly", "2024-03-10 08:00", 6, "", "2024-05-06 08:00:00.000",
         "2024-05-06 08:00"},
        {"minutely start ahead", "Minutely", "2024-05-06 11:00", 5, "", "2024-05-06 10:00",
         "2024-05-06 11:00"},
        {"minutely every 5 from 10:02:40", "Minutely", "2024-05-01 09:00", 5, "", "2024-05-06 10:02:40",
         "2024-05-06 10:07"},
        {"hourly minute 0 from 10:20", "Hourly", "2024-05-01 09:00", 0, "", "2024-05-06 10:20",
         "2024-05-06 11:00"},
        {"hourly minute 30 from 10:20", "Hourly", "2024-05-01 09:00", 30, "", "2024-05-06 10:20",
         "2024-05-06 11:30"},
        {"hourly over midnight", "Hourly", "2024-05-01 09:00", 0, "", "2024-05-06 23:40", "2024-05-07 00:00"},
        {"hourly start ahead", "Hourly", "2024-05-06 10:45", 0, "", "2024-05-06 10:20", "2024-05-06 10:45"},
        {"weekly mon+thu from wednesday", "Weekly", "2024-04-01 08:00", 0, "0100100", "2024-05-08 09:00",
         "2024-05-09 08:00"},
        {"weekly start ahead on an unselected day", "Weekly", "2024-05-11 08:00", 0, "0100000",
         "2024-05-06 10:00", "2024-05-11 08:00"},
        {"weekly today still ahead", "Weekly", "2024-04-01 18:00", 0, "0100000", "2024-05-06 10:00",
         "2024-05-06 18:00"},
        {"weekly today passed", "Weekly", "2024-04-01 08:00", 0, "0100000", "2024-05-06 10:00",
         "2024-05-13 08:00"},
        {"weekly sunday before its time", "Weekly", "2024-04-01 08:00", 0, "1000000", "2024-05-12 07:00",
         "2024-05-12 08:00"},
        {"weekly sunday after its time", "Weekly", "2024-04-01 08:00", 0, "1000000", "2024-05-12 09:00",
         "2024-05-19 08:00"},
        {"weekly saturday seen from sunday", "Weekly", "2024-04-01 08:00", 0, "0000001", "2024-05-12 09:00",
         "2024-05-18 08:00"},
        {"weekly without a day", "Weekly", "2024-04-01 08:00", 0, "0000000", "2024-05-06 10:00", ""},
        {"weekly without a day, start ahead", "Weekly", "2024-06-01 08:00", 0, "0000000", "2024-05-06 10:00",
         ""},
        {"monthly 15 still ahead", "Monthly", "2024-03-10 08:00", 15, "", "2024-05-06 10:00",
         "2024-05-15 08:00"},
        {"monthly 15 passed", "Monthly", "2024-03-10 08:00", 15, "", "2024-05-20 10:00", "2024-06-15 08:00"},
        {"monthly 31 from january in february", "Monthly", "2024-01-05 08:00", 31, "", "2024-02-10 10:00",
         "2024-02-29 08:00"},
        {"monthly 31 from january in march", "Monthly", "2024-01-05 08:00", 31, "", "2024-03-01 10:00",
         "2024-03-31 08:00"},
        {"monthly 31 starting in february", "Monthly", "2023-02-01 08:00", 31, "", "2023-02-01 07:00",
         "2023-02-28 08:00"},
        {"monthly 31 after a february start", "Monthly", "2023-02-01 08:00", 31, "", "2023-03-02 10:00",
         "2023-03-31 08:00"},
        {"monthly start decades back", "Monthly", "1990-01-01 08:00", 1, "", "2024-05-06 10:00",
         "2024-06-01 08:00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<TScheduleItem> item = MakeItem(QString::fromLatin1(row.type), At(row.start),
                                                       row.param, *row.days ? row.days : "0000000");
        ASSERT_TRUE(item);
        const QDateTime next = item->GetNextRun(At(row.now));
        EXPECT_EQ(next, At(row.expected)) << next.toString(Qt::ISODateWithMs).toStdString();
    }
}

TEST(ScheduleItem, NewItemAndCaching) {
    // The start time is rounded up to the next whole minute: 10:20:45.500 gives 10:21. NextRun
    // stays invalid until the first GetNextRun call.
    TDaily item(At("2024-05-06 10:20:45.500"));
    EXPECT_TRUE(item.Enabled);
    EXPECT_EQ(item.StartDate, At("2024-05-06 10:20:45.500"));
    EXPECT_EQ(item.StartTime(), QTime(10, 21)); // the next minute, without seconds
    EXPECT_FALSE(item.NextRun.isValid());

    // Cached: a later call keeps the first answer even when it has passed.
    EXPECT_EQ(item.GetNextRun(At("2024-05-06 11:00")), At("2024-05-07 10:21"));
    EXPECT_EQ(item.NextRun, At("2024-05-07 10:21"));
    EXPECT_EQ(item.GetNextRun(At("2024-05-09 12:00")), At("2024-05-07 10:21"));
    // Clearing NextRun drops the cache, so the next call computes from the new time: after
    // 2024-05-09 12:00 comes the 10th at 10:21.
    item.NextRun = QDateTime();
    EXPECT_EQ(item.GetNextRun(At("2024-05-09 12:00")), At("2024-05-10 10:21"));

    // Monthly is computed afresh every time.
    std::unique_ptr<TScheduleItem> monthly = MakeItem("Monthly", At("2024-01-01 08:00"), 10);
    // Monthly items never store NextRun, so each call gives a fresh answer for its own time.
    EXPECT_EQ(monthly->GetNextRun(At("2024-05-06 10:00")), At("2024-05-10 08:00"));
    EXPECT_EQ(monthly->GetNextRun(At("2024-05-11 10:00")), At("2024-06-10 08:00"));
    EXPECT_FALSE(monthly->NextRun.isValid());
}

// A start time that the spring-forward night skips runs at the same distance past the change.
TEST(ScheduleItem, StartTimeInADaylightSavingGap) {
    const QByteArray saved = qgetenv("TZ");
    // In Berlin on 2024-03-31 clocks jump from 02:00 to 03:00, so 02:30 does not exist that day.
    // The zone is restored before the checks run, so a failing check cannot leave later tests in
    // this zone.
    qputenv("TZ", "Europe/Berlin");
    tzset();
    std::unique_ptr<TScheduleItem> item = MakeItem("Daily", QDateTime(QDate(2024, 3, 1), QTime(2, 30)));
    const QDateTime next = item->GetNextRun(QDateTime(QDate(2024, 3, 31), QTime(1, 0)));
    const QDateTime expected(QDate(2024, 3, 31), QTime(3, 30));
    qputenv("TZ", saved);
    tzset();
    EXPECT_TRUE(next.isValid());
    EXPECT_EQ(next, expected);
}

namespace {

class SchedulerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The handlers record each fired key in order and count activations. Tests may replace
        // them after SetUp.
        scheduler_.OnScheduledEvent = [this](TEventScheduler&, TScheduleItem& item) { fired_ << item.Key; };
        scheduler_.OnActivated = [this](TEventScheduler&) { ++activated_; };
    }
    TScheduleItem* Add(const char* type, const char* start, int param = 0, const char* key = "",
                       const char* days = "0000000") {
        std::unique_ptr<TScheduleItem> item =
            MakeItem(QString::fromLatin1(type), At(start), param, days, QString::fromLatin1(key));
        // The raw pointer stays usable because the scheduler owns the item until it is cleared or
        // rebuilt.
        TScheduleItem* raw = item.get();
        scheduler_.AddItem(std::move(item));
        return raw;
    }
    void TickAt(const char* now) {
        clock_.now = At(now);
        scheduler_.Tick();
    }
    QStringList DueKeys() const {
        QStringList keys;
        for (const TScheduleItem* item : scheduler_.DueItems())
            keys << item->Key;
        return keys;
    }

    FakeClock clock_;
    TEventScheduler scheduler_{&clock_};
    QStringList fired_;
    int activated_ = 0;
};

} // namespace

TEST_F(SchedulerTest, EmptyListStaysStopped) {
    // With no items, SetActive(true) leaves the scheduler stopped and sends no activation.
    scheduler_.SetActive(true);
    EXPECT_FALSE(scheduler_.Active());
    EXPECT_EQ(activated_, 0);
}

TEST_F(SchedulerTest, EqualTimesFireOnOneTickInListOrder) {
    // At 10:20 the due times are A 11:00, B 11:00 (hourly at minute 0), C 12:00 and D 11:00. The
    // earliest is 11:00, so A, B and D are due in list order. The timer is armed for 40 minutes
    // plus 1 second.
    clock_.now = At("2024-05-06 10:20");
    Add("Daily", "2024-05-01 11:00", 0, "A");
    Add("Hourly", "2024-05-01 09:00", 0, "B");
    Add("Daily", "2024-05-01 12:00", 0, "C");
    TScheduleItem* once = Add("Run Once", "2024-05-06 11:00", 0, "D");
    scheduler_.SetActive(true);
    ASSERT_TRUE(scheduler_.Active());
    EXPECT_EQ(activated_, 1);
    EXPECT_EQ(scheduler_.NextRunDate(), At("2024-05-06 11:00"));
    EXPECT_EQ(DueKeys(), QStringList({"A", "B", "D"}));
    EXPECT_EQ(scheduler_.NextDueItem()->Key, "A");
    EXPECT_FALSE(scheduler_.Idle());
    EXPECT_EQ(scheduler_.TimerInterval(), 40 * 60000 + 1000);

    // All three fire on one tick, and the Run Once item is disabled. A new activation follows the
    // tick. The next time is 12:00, for B and C: 12:00 minus 11:00:01 is 3599 seconds, plus one.
    TickAt("2024-05-06 11:00:01");
    EXPECT_EQ(fired_, QStringList({"A", "B", "D"}));
    EXPECT_FALSE(once->Enabled);
    EXPECT_EQ(activated_, 2);
    EXPECT_EQ(scheduler_.NextRunDate(), At("2024-05-06 12:00"));
    EXPECT_EQ(DueKeys(), QStringList({"B", "C"}));
    EXPECT_EQ(scheduler_.TimerInterval(), 3599000 + 1000);

    // Entries report the new next run of items that fired. The disabled Run Once item keeps its
    // past run date.
    const std::vector<ScheduleEntry> entries = scheduler_.Entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].key, "A");
    EXPECT_EQ(entries[0].nextRun, At("2024-05-07 11:00"));
    EXPECT_FALSE(entries[3].enabled);
    EXPECT_EQ(entries[3].nextRun, At("2024-05-06 11:00"));
}

TEST_F(SchedulerTest, MinutelyFiresOneSecondAfterEachTime) {
    clock_.now = At("2024-05-06 10:02:40");
    Add("Minutely", "2024-05-01 09:00", 5, "M");
    scheduler_.SetActive(true);
    EXPECT_EQ(scheduler_.NextRunDate(), At("2024-05-06 10:07"));
    // From 10:02:40 to 10:07 is 260 seconds, plus one. After firing at 10:07:01 the next run is
    // 10:12, and 299 seconds remain until then.
    EXPECT_EQ(scheduler_.TimerInterval(), 260000 + 1000);
    TickAt("2024-05-06 10:07:01");
    EXPECT_EQ(fired_, QStringList({"M"}));
    EXPECT_EQ(scheduler_.NextRunDate(), At("2024-05-06 10:12"));
    EXPECT_EQ(scheduler_.TimerInterval(), 299000 + 1000);
}

TEST_F(SchedulerTest, WaitsIdleUntilWithinTheHour) {
    clock_.now = At("2024-05-06 10:00");
    Add("Daily", "2024-05-01 18:00", 0, "E");
    scheduler_.SetActive(true);
    // The run is eight hours away, more than an hour, so the scheduler stays idle and polls.
    // NextDueItem still names the item.
    EXPECT_TRUE(scheduler_.Idle());
    EXPECT_EQ(scheduler_.TimerInterval(), 6 * 60000); // looks again in six minutes
    EXPECT_EQ(scheduler_.NextRunDate(), At("2024-05-06 18:00"));
    ASSERT_NE(scheduler_.NextDueItem(), nullptr);
    EXPECT_EQ(scheduler_.NextDueItem()->Key, "E");

    TickAt("2024-05-06 10:06");
    EXPECT_TRUE(fired_.isEmpty());
    EXPECT_TRUE(scheduler_.Idle());
    // At exactly one hour before the run the timer is armed for 3600 seconds plus one, and nothing
    // fires yet.
    TickAt("2024-05-06 17:00"); // exactly an hour ahead: armed
    EXPECT_FALSE(scheduler_.Idle());
    EXPECT_EQ(scheduler_.TimerInterval(), 3600000 + 1000);
    EXPECT_TRUE(fired_.isEmpty());
}

// A timer that wakes before the due time (or a clock set back) fires nothing and waits again.
TEST_F(SchedulerTest, EarlyWakeFiresNothing) {
    clock_.now = At("2024-05-06 10:30");
    Add("Daily", "2024-05-01 11:00", 0, "A");
    scheduler_.SetActive(true);
    // Waking one second early fires nothing and re-arms for the remaining second plus one.
    TickAt("2024-05-06 10:59:59");
    EXPECT_TRUE(fired_.isEmpty());
    EXPECT_EQ(scheduler_.TimerInterval(), 1000 + 1000);
    TickAt("2024-05-06 11:00:01");
    EXPECT_EQ(fired_, QStringList({"A"}));
}

TEST_F(SchedulerTest, PastRunOnceFiresAfterItsLatenessOnlyWithinAnHour) {
    clock_.now = At("2024-05-06 10:30");
    // The Run Once time is already half an hour past when it is added, yet it counts as due. The
    // timer waits 30 minutes plus a second, it fires once at 11:00:01, and it never fires again.
    TScheduleItem* once = Add("Run Once", "2024-05-06 10:00", 0, "late");
    scheduler_.SetActive(true);
    EXPECT_EQ(DueKeys(), QStringList({"late"}));
    EXPECT_EQ(scheduler_.TimerInterval(), 30 * 60000 + 1000);
    TickAt("2024-05-06 11:00:01");
    EXPECT_EQ(fired_, QStringList({"late"}));
    EXPECT_FALSE(once->Enabled);
    EXPECT_TRUE(scheduler_.Idle());
    TickAt("2024-05-06 11:06:01");
    EXPECT_EQ(fired_.size(), 1);

    scheduler_.ClearItems();
    fired_.clear();
    clock_.now = At("2024-05-06 10:30");
    // A run 2.5 hours past is not due: the scheduler stays idle, and polling ticks fire nothing.
    Add("Run Once", "2024-05-06 08:00", 0, "too late");
    scheduler_.SetActive(true);
    EXPECT_TRUE(scheduler_.Idle());
    TickAt("2024-05-06 10:36");
    TickAt("2024-05-06 10:42");
    EXPECT_TRUE(fired_.isEmpty());
}

// The computer slept through B's time while the timer waited for A: B is not stuck at its
// past time but continues with its next one.
TEST_F(SchedulerTest, MissedItemContinuesWithItsNextTime) {
    // The first tick comes at 10:30, after both 08:00 and 09:00, yet only A fires. B moves on to
    // the next day without firing for the missed time.
    clock_.now = At("2024-05-06 07:30");
    Add("Daily", "2024-05-01 08:00", 0, "A");
    Add("Daily", "2024-05-01 09:00", 0, "B");
    scheduler_.SetActive(true);
    EXPECT_EQ(DueKeys(), QStringList({"A"}));
    TickAt("2024-05-06 10:30");
    EXPECT_EQ(fired_, QStringList({"A"}));
    const std::vector<ScheduleEntry> entries = scheduler_.Entries();
    EXPECT_EQ(entries[0].nextRun, At("2024-05-07 08:00"));
    EXPECT_EQ(entries[1].nextRun, At("2024-05-07 09:00"));
    TickAt("2024-05-07 07:30");
    TickAt("2024-05-07 08:00:01");
    TickAt("2024-05-07 09:00:01");
    EXPECT_EQ(fired_, QStringList({"A", "A", "B"}));
}

TEST_F(SchedulerTest, WeeklyWithoutADayIsNeverDue) {
    clock_.now = At("2024-05-06 10:30");
    // Active but idle: the item keeps the scheduler running, but with no day selected it yields no
    // due item and no next date.
    Add("Weekly", "2024-04-01 08:00", 0, "W");
    scheduler_.SetActive(true);
    EXPECT_TRUE(scheduler_.Active());
    EXPECT_TRUE(scheduler_.Idle());
    EXPECT_EQ(scheduler_.NextDueItem(), nullptr);
    EXPECT_FALSE(scheduler_.NextRunDate().isValid());

    // Adding a due item and activating again brings the Daily item into the schedule.
    Add("Daily", "2024-05-01 11:00", 0, "D");
    scheduler_.SetActive(true);
    EXPECT_EQ(DueKeys(), QStringList({"D"}));
    TickAt("2024-05-06 11:00:01");
    EXPECT_EQ(fired_, QStringList({"D"}));
}

// A handler may stop or rebuild the scheduler (a nested event loop can do that); the tick
// must not go on with items that are gone.
TEST_F(SchedulerTest, HandlerThatClearsTheItemsEndsTheTick) {
    clock_.now = At("2024-05-06 10:30");
    Add("Daily", "2024-05-01 11:00", 0, "A");
    Add("Daily", "2024-05-01 11:00", 0, "B");
    // The handler clears the items on the first call, so B never fires and the tick leaves the
    // scheduler stopped and empty.
    scheduler_.OnScheduledEvent = [this](TEventScheduler& sender, TScheduleItem& item) {
        fired_ << item.Key;
        sender.ClearItems();
    };
    scheduler_.SetActive(true);
    TickAt("2024-05-06 11:00:01");
    EXPECT_EQ(fired_, QStringList({"A"}));
    EXPECT_FALSE(scheduler_.Active());
    EXPECT_TRUE(scheduler_.Items().empty());
}

TEST_F(SchedulerTest, StoppingKeepsTheItems) {
    clock_.now = At("2024-05-06 10:30");
    Add("Daily", "2024-05-01 11:00", 0, "A");
    scheduler_.SetActive(true);
    // Stopping keeps the items but reports no due item, and a tick while stopped fires nothing.
    scheduler_.SetActive(false);
    EXPECT_FALSE(scheduler_.Active());
    EXPECT_EQ(scheduler_.Items().size(), 1u);
    EXPECT_EQ(scheduler_.NextDueItem(), nullptr);
    TickAt("2024-05-06 11:00:01");
    EXPECT_TRUE(fired_.isEmpty());
}

// The real timer drives the ticks: armed for one second after the due time, it fires the
// due item once. The clock is a fake one, so a busy machine cannot move the outcome.
TEST(SchedulerTimer, TheTimerFiresTheDueItemOnce) {
    FakeClock clock;
    // The run date's own time is ignored and the start time sets when it runs, so it is due at
    // 10:01:00, 10 ms after the clock. The clock is moved past that time before the loop runs.
    clock.now = At("2024-05-06 10:00:59.990");
    TEventScheduler scheduler(&clock);
    auto item = std::make_unique<TRunOnce>(clock.now);
    item->RunDate = At("2024-05-06 00:00");
    item->SetStartTime(QTime(10, 1));
    item->Key = QStringLiteral("{soon}");
    TRunOnce* once = item.get();
    scheduler.AddItem(std::move(item));

    QEventLoop loop;
    QStringList fired;
    scheduler.OnScheduledEvent = [&](TEventScheduler&, TScheduleItem& due) {
        fired << due.Key;
        // The handler quits the loop once the item fires. The ten-second single shot ends the loop
        // anyway if nothing fires, so the test cannot hang.
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
    };
    scheduler.SetActive(true);
    EXPECT_EQ(scheduler.TimerInterval(), 10 + 1000); // due in 10 ms, fired a second later
    clock.now = At("2024-05-06 10:01:01");             // when the timer wakes
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();

    EXPECT_EQ(fired, QStringList{"{soon}"});
    EXPECT_FALSE(once->Enabled);
    EXPECT_TRUE(scheduler.Idle()); // nothing else is due: it only looks again in six minutes
    EXPECT_EQ(scheduler.TimerInterval(), 6 * 60000);
}

namespace {

// The processes cover Boolean texts in any letter case, 12- and 24-hour times, dates in several
// styles, and values the builder must refuse. A process with no attributes tests the defaults.
const QByteArray ScheduleDocument = R"xml(<processes>
  <process name="Defaults" guid="{1}"/>
  <process name="Off" guid="{2}" scheduled="False" scheduletype="Daily"/>
  <process name="Morning" guid="{3}" scheduled="TRUE" scheduletype="Daily" starttime="8:00:00 AM" startdate="2024-05-01"/>
  <process name="Mon Thu" guid="{4}" scheduled="true" scheduletype="Weekly" starttime="20:15" startdate="1 May 2024" day1="True" day3="False" day4="TRUE"/>
  <process name="Yearly" guid="{5}" scheduletype="Yearly"/>
  <process name="Bad time" guid="{6}" scheduletype="Daily" starttime="25:99"/>
  <process name="Month end" guid="{7}" scheduletype="Monthly" day="31" startdate="10.02.2024" starttime="6:30 PM"/>
  <process name="Once" guid="{8}" scheduletype="Run Once" startdate="2024/5/7" starttime="9:05 AM"/>
  <process name="Quarter" guid="{9}" scheduletype="Minutely" minutely="15"/>
  <process name="No day" guid="{10}" scheduletype="Weekly"/>
  <process name="Bad date" guid="{11}" scheduletype="Daily" startdate="05/04/2024"/>
</processes>)xml";

} // namespace

TEST(ProcessScheduler, BuildsItemsFromTheDocumentAndKeepsNextRunsApart) {
    ConfigDocument document;
    QString error;
    ASSERT_TRUE(document.LoadFromText(ScheduleDocument, &error)) << error.toStdString();
    FakeClock clock;
    // The item added before the build is one the build must throw away, since only the document's
    // processes should remain.
    clock.now = At("2024-05-06 10:20:30");
    TEventScheduler scheduler(&clock);
    scheduler.AddItem(MakeItem("Daily", At("2024-05-01 11:00"), 0, "0000000", "stale"));
    scheduler.SetActive(true);

    const QByteArray before = document.ToText();
    const ScheduleBuildResult result = BuildProcessScheduler(scheduler, document);
    // The user's document is only read: a build changes nothing in it.
    EXPECT_EQ(document.ToText(), before);
    EXPECT_FALSE(scheduler.Active()); // the caller saves, then starts it
    // The unknown type, the bad time and the date with two readings are reported and left out. A
    // Weekly item without days is reported but still scheduled. "Off", marked not scheduled, is
    // skipped without a message, and processes with no scheduled attribute count as scheduled.
    EXPECT_EQ(
        result.problems,
        QStringList({
            R"(Process "Yearly": the schedule type "Yearly" is unknown; the process is not scheduled.)",
            R"(Process "Bad time": the start time "25:99" is not a time; the process is not scheduled.)",
            R"(Process "No day": the Weekly schedule has no day selected; the process never runs.)",
            R"(Process "Bad date": the start date "05/04/2024" is not a date; the process is not scheduled.)",
        }));

    struct Row {
        const char* guid;
        const char* type;
        const char* nextRun; // "" = never
    };
    // From Monday 10:20:30: "Defaults" runs hourly, so 11:00. Weekly day1 and day4 are Monday and
    // Thursday, so today at 20:15. Monthly day 31 gives 2024-05-31 18:30. Every 15 minutes gives
    // 10:35.
    const Row rows[] = {
        {"{1}", "Hourly", "2024-05-06 11:00"},
        {"{3}", "Daily", "2024-05-07 08:00"},
        {"{4}", "Weekly", "2024-05-06 20:15"},
        {"{7}", "Monthly", "2024-05-31 18:30"},
        {"{8}", "Run Once", "2024-05-07 09:05"},
        {"{9}", "Minutely", "2024-05-06 10:35"},
        {"{10}", "Weekly", ""},
    };
    ASSERT_EQ(result.scheduled, int(std::size(rows)));
    ASSERT_EQ(scheduler.Items().size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.guid);
        TScheduleItem& item = *scheduler.Items()[i];
        const QDomElement process = document.FindProcess(QString::fromLatin1(row.guid));
        EXPECT_EQ(item.Key, row.guid);
        EXPECT_EQ(item.Caption, process.attribute("name"));
        EXPECT_EQ(item.ScheduleType(), row.type);
        EXPECT_TRUE(item.Enabled);
        EXPECT_EQ(item.GetNextRun(clock.now), At(row.nextRun));
    }
    // Defaults: Hourly at minute 0, from today at midnight ("12:00 AM").
    const auto& defaults = dynamic_cast<const THourly&>(*scheduler.Items()[0]);
    EXPECT_EQ(defaults.StartTime(), QTime(0, 0));
    EXPECT_EQ(defaults.StartDate, At("2024-05-06 00:00"));
    EXPECT_EQ(defaults.Minute, 0);
    EXPECT_EQ(dynamic_cast<const TMinutely&>(*scheduler.Items()[5]).Interval, 15);
    // The next runs go to the scheduler's state file instead, one line per item.
    EXPECT_EQ(ScheduleStateText(scheduler).split('\n').mid(1),
              QByteArrayList({"[NextRun]", "{1}=2024-05-06 11:00:00", "{3}=2024-05-07 08:00:00",
                              "{4}=2024-05-06 20:15:00", "{7}=2024-05-31 18:30:00", "{8}=2024-05-07 09:05:00",
                              "{9}=2024-05-06 10:35:00", "{10}=never", ""}));

    // The state file is written only when what it holds changes.
    QTemporaryDir dir;
    const QString state = dir.filePath("schedule.ini");
    ASSERT_TRUE(WriteScheduleState(state, scheduler, &error)) << error.toStdString();
    EXPECT_EQ(testsupport::ReadFile(state), ScheduleStateText(scheduler));
    // The inode shows whether the file was replaced. Unchanged content leaves the old file, while
    // changed content arrives as a new file.
    const auto inode = [&] {
        struct stat st {};
        ::stat(QFile::encodeName(state).constData(), &st);
        return st.st_ino;
    };
    const auto first = inode();
    ASSERT_TRUE(WriteScheduleState(state, scheduler, &error));
    EXPECT_EQ(inode(), first); // not rewritten
    scheduler.Items()[0]->NextRun = At("2024-05-06 12:00");
    ASSERT_TRUE(WriteScheduleState(state, scheduler, &error));
    EXPECT_NE(inode(), first);
    EXPECT_TRUE(testsupport::ReadFile(state).contains("{1}=2024-05-06 12:00:00"));

    // Building again replaces the items.
    BuildProcessScheduler(scheduler, document);
    EXPECT_EQ(scheduler.Items().size(), std::size(rows));
    scheduler.SetActive(true);
    EXPECT_EQ(scheduler.NextRunDate(), At("2024-05-06 10:35"));
}

namespace {

// One text and what it reads as; an invalid value means the text is refused.
template <typename T> struct Reading {
    const char* name;
    const char* text;
    T expected;
};

template <typename T, typename Parse>
void ExpectReadings(std::initializer_list<Reading<T>> rows, Parse parse) {
    for (const Reading<T>& row : rows) {
        SCOPED_TRACE(row.name);
        // value_or turns a refused text into a default-constructed, invalid value, which is what
        // rows expecting refusal give.
        EXPECT_EQ(parse(QString::fromLatin1(row.text)).value_or(T()), row.expected);
    }
}

} // namespace

TEST(DocDates, ReadsDatesWrittenInOtherLocales) {
    // Slashed dates are tried day-first and month-first. A date is accepted only when just one
    // reading is a real date or when both readings agree, so 05/04/2024 is refused. A two-digit
    // dotted year 24 reads as 2024.
    ExpectReadings<QDate>(
        {
            {"own short format", "6 May 2024", QDate(2024, 5, 6)},
            {"iso", "2024-05-06", QDate(2024, 5, 6)},
            {"year first with slashes", "2024/5/6", QDate(2024, 5, 6)},
            {"dotted day first", "06.05.2024", QDate(2024, 5, 6)},
            {"dotted two-digit year", "06.05.24", QDate(2024, 5, 6)},
            {"only day first reads", "13/05/2024", QDate(2024, 5, 13)},
            {"only month first reads", "05/13/2024", QDate(2024, 5, 13)},
            {"both readings agree", "05/05/2024", QDate(2024, 5, 5)},
            {"dashes, day first", "13-05-2024", QDate(2024, 5, 13)},
            {"two readings", "05/04/2024", QDate()},
            {"no such day", "31.02.2024", QDate()},
            {"words", "tomorrow", QDate()},
            {"empty", "", QDate()},
        },
        ParseDocDate);
}

TEST(DocDates, ReadsTimesWrittenInOtherLocales) {
    // Times are read in 12-hour form with AM or PM in any letter case, in 24-hour form with or
    // without seconds, and with dots. Out-of-range values and words are refused.
    ExpectReadings<QTime>(
        {
            {"midnight, 12-hour", "12:00 AM", QTime(0, 0)},
            {"noon, 12-hour", "12:00 PM", QTime(12, 0)},
            {"with seconds", "8:00:00 AM", QTime(8, 0)},
            {"lower case pm", "8:05:07 pm", QTime(20, 5, 7)},
            {"own long format", "08:00:00", QTime(8, 0)},
            {"24-hour", "20:15", QTime(20, 15)},
            {"dotted", "20.15.00", QTime(20, 15)},
            {"out of range", "25:99", QTime()},
            {"words", "noon", QTime()},
            {"empty", "", QTime()},
        },
        ParseDocTime);
}

// Each locale reads back what it wrote, with the year in full (Qt's own short formats of
// some locales have two-digit years).
TEST(DocDates, RoundTripInEachLocale) {
    // The default locale goes back to C when the test ends, even if a check fails first.
    struct RestoreLocale {
        ~RestoreLocale() { QLocale::setDefault(QLocale::c()); }
    } restore;
    const QDate date(2031, 12, 7);
    const QTime time(18, 45);
    for (const char* name : {"en_US", "en_GB", "de_DE", "fi_FI", "ja_JP", "nl_NL", "fr_FR"}) {
        SCOPED_TRACE(name);
        QLocale::setDefault(QLocale(QString::fromLatin1(name)));
        const QString dateText = DocDateText(date);
        const QString timeText = DocTimeText(time);
        // The written date must hold the full year so that reading it back cannot guess the
        // century wrongly.
        EXPECT_TRUE(dateText.contains("2031")) << dateText.toStdString();
        EXPECT_EQ(ParseDocDate(dateText).value_or(QDate()), date) << dateText.toStdString();
        EXPECT_EQ(ParseDocTime(timeText).value_or(QTime()), time) << timeText.toStdString();
    }
}
