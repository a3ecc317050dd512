/*
 * Turns a process element's schedule attributes into the wording, problem text and next due time
 * that the command line shows. DescribeSchedule lets ReadScheduleItem build the scheduler's own
 * item and picks the wording by testing the item's concrete class in turn. It then checks the
 * Minutely, Hourly and Monthly values against their ranges. A next run is computed only when no
 * problem was recorded.
 */
#include "cli/schedule_text.h"

#include "core/helpers.h"
#include "core/scheduler.h"

namespace {

// Days is indexed from Sunday at 0, in step with names; a weekly item with no day set reads "no
// day" instead of an empty list.
QString WeekDays(const TWeekly& w) {
    static const char* const names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    QStringList days;
    for (int i = 0; i < 7; ++i)
        if (w.Days[size_t(i)]) days << QString::fromLatin1(names[i]);
    return days.isEmpty() ? QStringLiteral("no day") : days.join(QStringLiteral(", "));
}

} // namespace

QString CliTimeText(const QDateTime& t) {
    return t.isValid() ? t.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
}

// The scheduletype attribute defaults to "Hourly" when absent, and that text is also all the
// wording a process gets when no schedule item can be read.
ProcessSchedule DescribeSchedule(const QDomElement& process, const QDateTime& now) {
    ProcessSchedule s;
    s.scheduled = GetBoolAttr(process, QStringLiteral("scheduled"));
    s.type = GetAttr(process, QStringLiteral("scheduletype"), QStringLiteral("Hourly"));
    const std::unique_ptr<TScheduleItem> item = ReadScheduleItem(process, now, &s.problem);
    // Without an item, problem keeps whatever ReadScheduleItem wrote into it, and nextRun stays
    // invalid.
    if (!item) {
        s.text = s.type;
        return s;
    }
    // at and from are formatted once for every branch; Run Once shows its RunDate instead of from.
    const QString at = item->StartTime().toString(QStringLiteral("HH:mm"));
    const QString from = item->StartDate.date().toString(QStringLiteral("yyyy-MM-dd"));
    if (auto* once = dynamic_cast<TRunOnce*>(item.get()))
        s.text = QStringLiteral("Run Once on %1 at %2").arg(once->RunDate.date().toString(QStringLiteral("yyyy-MM-dd")), at);
    else if (auto* m = dynamic_cast<TMinutely*>(item.get()))
        s.text = QStringLiteral("Minutely, every %1 min from %2 %3").arg(m->Interval).arg(from, at);
    else if (auto* h = dynamic_cast<THourly*>(item.get()))
        s.text = QStringLiteral("Hourly at minute %1 from %2 %3").arg(h->Minute).arg(from, at);
    else if (dynamic_cast<TDaily*>(item.get()))
        s.text = QStringLiteral("Daily at %1 from %2").arg(at, from);
    else if (auto* w = dynamic_cast<TWeekly*>(item.get()))
        s.text = QStringLiteral("Weekly on %1 at %2 from %3").arg(WeekDays(*w), at, from);
    else if (auto* mo = dynamic_cast<TMonthly*>(item.get()))
        s.text = QStringLiteral("Monthly on day %1 at %2 from %3").arg(mo->Day).arg(at, from);
    // Values the scheduler takes as written but that cannot mean what was meant.
    const QString name = QLatin1Char('"') + GetAttr(process, QStringLiteral("name")) + QLatin1Char('"');
    // An item has exactly one concrete class, so at most one of these three checks can fire; when
    // it does, its text replaces any problem ReadScheduleItem left.
    if (auto* m = dynamic_cast<TMinutely*>(item.get()); m && m->Interval < 1)
        s.problem = QStringLiteral("Process %1: the Minutely interval %2 is not a number of minutes.").arg(name).arg(m->Interval);
    if (auto* h = dynamic_cast<THourly*>(item.get()); h && (h->Minute < 0 || h->Minute > 59))
        s.problem = QStringLiteral("Process %1: the Hourly minute %2 is not a minute of the hour.").arg(name).arg(h->Minute);
    if (auto* mo = dynamic_cast<TMonthly*>(item.get()); mo && (mo->Day < 1 || mo->Day > 31))
        s.problem = QStringLiteral("Process %1: the Monthly day %2 is not a day of the month.").arg(name).arg(mo->Day);
    // A Minutely interval of 0, for example, leaves nextRun invalid, which the header documents as
    // never due or broken.
    if (s.problem.isEmpty()) s.nextRun = item->GetNextRun(now);
    return s;
}
