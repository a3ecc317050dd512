#pragma once
#include <QDateTime>
#include <QDomElement>
#include <QString>

// How the command line shows a process's schedule.
struct ProcessSchedule {
    bool scheduled = false; // the process's scheduled flag
    QString type;           // the scheduletype text
    QString text;           // "Daily at 02:00 from 2026-12-01"
    QString problem;        // why it cannot run as configured; empty when it can
    QDateTime nextRun;      // invalid when never due or broken
};

ProcessSchedule DescribeSchedule(const QDomElement& process, const QDateTime& now);

// "2026-12-14 02:00", the form the command line shows times in.
QString CliTimeText(const QDateTime& t);
