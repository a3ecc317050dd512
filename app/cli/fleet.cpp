// corvane fleet: the machines that share this home's event log server and reported within
// the last day, with their last run and the rows waiting in their spools.
#include "cli/commands.h"
#include "cli/startup.h"
#include "core/database.h"
#include "core/eventlog.h"
#include "core/fleet.h"

#include <QLocale>
#include <array>

// Any argument is a usage error. Configuration problems exit 2, and a failure while reading the
// server exits 1.
int RunFleetCommand(const QStringList& args) {
    if (!args.isEmpty()) {
        PrintErr(QStringLiteral("usage: corvane [--home DIR] fleet"));
        return 2;
    }
    EventLogTarget target;
    QString error;
    if (!ConfiguredEventLog(&target, &error)) {
        PrintErr(error);
        return 2;
    }
    // A file target is refused with 2, naming the file, because the table is read only from a
    // server log.
    if (!target.server) {
        PrintErr(QStringLiteral("corvane fleet: the event log is the file \"%1\"; machines share a log on a "
                                "PostgreSQL server (the EventLog setting in config.ini).")
                     .arg(target.path));
        return 2;
    }
    std::vector<FleetMachine> machines;
    try {
        machines = ListFleetMachines(target);
    } catch (const DbError& e) {
        PrintErr(QStringLiteral("corvane fleet: %1").arg(e.Message()));
        return 1;
    }
    const QLocale locale = QLocale::system();
    // An invalid time shows as "-" in place of a date.
    const auto text = [&locale](const QDateTime& t) {
        return t.isValid() ? locale.toString(t, QLocale::ShortFormat) : QStringLiteral("-");
    };
    using Row = std::array<QString, 4>;
    std::vector<Row> rows = {{QStringLiteral("Machine"), QStringLiteral("Last seen"), QStringLiteral("Last run"),
                              QStringLiteral("Spooled rows")}};
    for (const FleetMachine& m : machines)
        rows.push_back({m.machine, text(m.seen), text(m.lastRun), QString::number(m.spoolRows)});
    // Widths are measured over every row including the heading, so each column is as wide as its
    // longest cell.
    std::array<qsizetype, 4> widths{};
    for (const Row& row : rows)
        for (size_t c = 0; c < widths.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    for (const Row& row : rows) {
        QString line;
        for (size_t c = 0; c + 1 < row.size(); ++c)
            line += row[c].leftJustified(widths[c] + 2);
        PrintOut(line + row.back());
    }
    return 0;
}
