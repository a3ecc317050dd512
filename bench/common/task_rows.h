#pragma once
// The task rows the event-log benchmarks write: the same texts on both sides of each ratio.
#include <QString>
#include <vector>

namespace bench {

struct TaskRow {
    QString taskName;
    QString agent;
    bool errors;
    QString logText;
};

// count rows like a Work with Files task's, one in ten failed.
inline std::vector<TaskRow> MakeRows(int count) {
    std::vector<TaskRow> rows;
    rows.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        rows.push_back(
            {QStringLiteral("Copy step %1").arg(i), QStringLiteral("Work with Files"), i % 10 == 0,
             QStringLiteral("Copied /srv/data/in/report_%1.csv to /srv/data/out/\r\n%2 bytes in 0.01 sec")
                 .arg(i)
                 .arg(1000 + i * 7)});
    }
    return rows;
}

} // namespace bench
