// corvane log [RUNID]: the event log's runs, or the task rows of one run, as plain text.
#include "cli/commands.h"
#include "cli/startup.h"
#include "core/database.h"
#include "core/eventlog.h"
#include "platform/home.h"

#include <algorithm>
#include <array>
#include <memory>

namespace {

const char* const UsageText = "usage: corvane [--home DIR] log [RUNID]";

// The runs newest first, in the columns of the Event Log list.
void PrintRuns(const std::vector<EventRun>& runs) {
    using Row = std::array<QString, 4>;
    std::vector<Row> rows;
    rows.reserve(runs.size() + 1);
    rows.push_back({QStringLiteral("Process Name"), QStringLiteral("Started"), QStringLiteral("Duration"),
                    QStringLiteral("Errors")});
    for (const EventRun& run : runs)
        rows.push_back({run.processName, StartedText(run), DurationText(run), ErrorsText(run)});

    std::array<qsizetype, 4> widths = {0, 0, 0, 0};
    for (const Row& row : rows) {
        for (size_t c = 0; c < widths.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    }
    for (const Row& row : rows) {
        QString line;
        for (size_t c = 0; c + 1 < row.size(); ++c)
            line += row[c].leftJustified(widths[c] + 2);
        line += row.back();
        PrintOut(line);
    }
}

} // namespace

int RunLogCommand(const QStringList& args) {
    if (args.size() > 1) {
        PrintErr(QString::fromLatin1(UsageText));
        return 2;
    }
    qint64 runId = 0;
    if (args.size() == 1) {
        bool ok = false;
        runId = args[0].toLongLong(&ok);
        if (!ok || runId <= 0) {
            PrintErr(QStringLiteral("corvane log: \"%1\" is not a run number.").arg(args[0]));
            PrintErr(QString::fromLatin1(UsageText));
            return 2;
        }
    }

    std::unique_ptr<TEventLog> log;
    try {
        log = std::make_unique<TEventLog>(HomePath(QStringLiteral("eventlog.db")));
    } catch (const DbError& e) {
        PrintErr(e.Message());
        return 2;
    }

    try {
        if (runId == 0) {
            PrintRuns(log->ListRuns());
            return 0;
        }
        if (!log->ReadRun(runId)) {
            PrintErr(QStringLiteral("corvane log: no run %1 in the event log \"%2\".")
                         .arg(runId)
                         .arg(log->Path()));
            return 1;
        }
        QString details = EventDetailsText(log->ListTaskRows(runId));
        if (details.endsWith(QLatin1Char('\n'))) details.chop(1); // PrintOut ends the line
        if (!details.isEmpty()) PrintOut(details);
        return 0;
    } catch (const DbError& e) {
        PrintErr(QStringLiteral("corvane log: %1").arg(e.Message()));
        return 1;
    }
}
