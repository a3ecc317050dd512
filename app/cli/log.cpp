// corvane log: the event log's runs (filtered, as text or JSON), one run's task rows, or
// pruning old runs. Runs are printed as they are read, so a log of a million runs needs no
// more memory than a few of them.
#include "cli/commands.h"
#include "cli/startup.h"
#include "core/database.h"
#include "core/eventlog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <array>
#include <cstdio>
#include <memory>

namespace {

const char* const UsageText =
    "usage: corvane [--home DIR] log [-n N] [--process NAME] [--machine NAME] [--failed] [--since YYYY-MM-DD] "
    "[--json] [RUNID]\n"
    "       corvane [--home DIR] log --prune DAYS";

// Standard output written in large pieces: a million lines must not cost a million writes.
class Out {
public:
    // Flushing in the destructor sends whatever is still held to standard output on every return
    // path.
    ~Out() { Flush(); }
    void Line(const QString& text) {
        buffer_ += text.toUtf8();
        buffer_ += '\n';
        // Bytes are written once the buffer passes 65536, so a large listing costs roughly one
        // write per 64 KiB.
        if (buffer_.size() > 1 << 16) Flush();
    }
    void Flush() {
        std::fwrite(buffer_.constData(), 1, size_t(buffer_.size()), stdout);
        std::fflush(stdout);
        buffer_.clear();
    }

private:
    QByteArray buffer_;
};

// Every key is always present. "started" is null for an invalid time, and "duration" and "errors"
// are null when the run never recorded them.
QJsonObject RunJson(const EventRun& run) {
    QJsonObject o;
    o.insert(QStringLiteral("id"), run.processId);
    o.insert(QStringLiteral("process"), run.processName);
    o.insert(QStringLiteral("started"),
             run.started.isValid() ? QJsonValue(StartedJsonText(run))
                                   : QJsonValue());
    o.insert(QStringLiteral("guid"), run.processGuid);
    o.insert(QStringLiteral("duration"), run.duration ? QJsonValue(*run.duration) : QJsonValue());
    o.insert(QStringLiteral("errors"), run.errors ? QJsonValue(*run.errors) : QJsonValue());
    o.insert(QStringLiteral("machine"), run.machine);
    return o;
}

// The runs in the columns of the Event Log list, with the run's id first and the machine
// last. Column widths come from the first screenful; longer values push the line on.
class RunTable {
public:
    // The heading is the first held row, so the widths also cover the column names.
    explicit RunTable(Out& out) : out_(out) {
        Add({QStringLiteral("Run"), QStringLiteral("Process Name"), QStringLiteral("Started"),
             QStringLiteral("Duration"), QStringLiteral("Errors"), QStringLiteral("Machine")});
    }
    void Add(const EventRun& run) {
        Add({QString::number(run.processId), run.processName, StartedText(run), DurationText(run), ErrorsText(run),
             run.machine});
    }
    // A listing short enough never to fix the widths is printed here. An empty log prints only the
    // heading.
    void Finish() {
        if (!fixed_) FixWidths();
    }

private:
    using Row = std::array<QString, 6>;
    // Until the widths are fixed, rows are held. Once the widths are fixed, each row is printed at
    // once, and a longer value pushes the rest of its line to the right instead of widening the
    // column.
    void Add(Row row) {
        if (fixed_) {
            Print(row);
            return;
        }
        held_.push_back(std::move(row));
        // The heading plus 200 runs makes 201 held rows, the point where widths are fixed and the
        // held rows printed.
        if (held_.size() > 200) FixWidths();
    }
    void FixWidths() {
        for (const Row& row : held_)
            for (size_t c = 0; c < widths_.size(); ++c)
                widths_[c] = std::max(widths_[c], row[c].size());
        fixed_ = true;
        for (const Row& row : held_)
            Print(row);
        held_.clear();
    }
    void Print(const Row& row) {
        QString line;
        for (size_t c = 0; c + 1 < row.size(); ++c)
            line += row[c].leftJustified(widths_[c] + 2);
        line += row.back();
        // Padding from earlier columns is removed when the later cells are empty, so no line ends
        // in spaces.
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        out_.Line(line);
    }

    Out& out_;
    std::vector<Row> held_;
    std::array<qsizetype, 6> widths_{};
    bool fixed_ = false;
};

// runId 0 means no run was named, and pruneDays -1 means no pruning was asked for.
struct Options {
    EventRunFilter filter;
    bool json = false;
    qint64 runId = 0;
    int pruneDays = -1;
};

int Usage(const QString& problem) {
    if (!problem.isEmpty()) PrintErr(QStringLiteral("corvane log: %1").arg(problem));
    PrintErr(QString::fromLatin1(UsageText));
    return 2;
}

// False with *problem for arguments that make no sense.
bool ParseOptions(const QStringList& args, Options* options, QString* problem) {
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        // Reads the option's value into out and skips past it. When the option is the last
        // argument, it sets problem and returns false.
        const auto value = [&](QString* out) {
            if (i + 1 >= args.size()) {
                *problem = QStringLiteral("%1 needs a value.").arg(arg);
                return false;
            }
            *out = args[++i];
            return true;
        };
        QString text;
        if (arg == QLatin1String("-n")) {
            if (!value(&text)) return false;
            bool ok = false;
            options->filter.limit = text.toLongLong(&ok);
            if (!ok || options->filter.limit <= 0) {
                *problem = QStringLiteral("-n \"%1\" is not a number of runs.").arg(text);
                return false;
            }
        } else if (arg == QLatin1String("--process")) {
            if (!value(&options->filter.process)) return false;
            // The name is turned into its stored form, the form the event log is searched by.
            options->filter.process = StoredProcessName(options->filter.process);
        } else if (arg == QLatin1String("--machine")) {
            if (!value(&options->filter.machine)) return false;
        } else if (arg == QLatin1String("--failed")) {
            options->filter.failedOnly = true;
        } else if (arg == QLatin1String("--since")) {
            if (!value(&text)) return false;
            options->filter.since = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
            if (!options->filter.since.isValid()) {
                *problem = QStringLiteral("--since \"%1\" is not a date (YYYY-MM-DD).").arg(text);
                return false;
            }
        } else if (arg == QLatin1String("--json")) {
            options->json = true;
        } else if (arg == QLatin1String("--prune")) {
            if (!value(&text)) return false;
            bool ok = false;
            options->pruneDays = text.toInt(&ok);
            if (!ok || options->pruneDays < 0) {
                *problem = QStringLiteral("--prune \"%1\" is not a number of days.").arg(text);
                return false;
            }
        } else if (!arg.startsWith(QLatin1Char('-')) && options->runId == 0) {
            bool ok = false;
            options->runId = arg.toLongLong(&ok);
            if (!ok || options->runId <= 0) {
                *problem = QStringLiteral("\"%1\" is not a run number.").arg(arg);
                return false;
            }
        } else {
            *problem = QStringLiteral("unknown argument \"%1\".").arg(arg);
            return false;
        }
    }
    // --prune and its value make exactly two arguments, so any other option given beside it is
    // refused.
    if (options->pruneDays >= 0 && args.size() != 2) {
        *problem = QStringLiteral("--prune takes no other argument.");
        return false;
    }
    return true;
}

int ShowRun(TEventLog& log, const Options& options, Out& out) {
    // An unknown run id exits 1, naming the log that was searched.
    const std::optional<EventRun> run = log.ReadRun(options.runId);
    if (!run) {
        PrintErr(QStringLiteral("corvane log: no run %1 in the event log \"%2\".").arg(options.runId).arg(log.Path()));
        return 1;
    }
    const std::vector<EventTaskRow> rows = log.ListTaskRows(options.runId);
    if (options.json) {
        QJsonObject o = RunJson(*run);
        QJsonArray tasks;
        for (const EventTaskRow& row : rows) {
            QJsonObject t;
            t.insert(QStringLiteral("task"), row.taskName);
            t.insert(QStringLiteral("agent"), row.agent);
            t.insert(QStringLiteral("errors"), row.errors);
            // Log messages have CRLF line ends turned into plain newlines for JSON readers.
            t.insert(QStringLiteral("log"), QString(row.logMessage).replace(QLatin1String("\r\n"), QLatin1String("\n")));
            tasks.append(t);
        }
        o.insert(QStringLiteral("tasks"), tasks);
        out.Line(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Indented)).trimmed());
        return 0;
    }
    QString details = EventDetailsText(rows);
    // The trailing newline is dropped because Line adds its own. A run with no task rows prints
    // nothing.
    if (details.endsWith(QLatin1Char('\n'))) details.chop(1);
    if (!details.isEmpty()) out.Line(details);
    return 0;
}

int ListRuns(TEventLog& log, const Options& options, Out& out) {
    if (options.json) {
        // One run object per line inside the array: readable by JSON tools and by grep.
        bool first = true;
        out.Line(QStringLiteral("["));
        QString pending;
        // Each run waits in pending until the next one arrives, so every line but the last gets a
        // comma. Three runs print "[", two lines ending in ",", one without, then "]". An empty
        // log prints "[" and "]".
        log.ForEachRun(options.filter, [&](const EventRun& run) {
            if (!first) out.Line(pending + QLatin1Char(','));
            pending = QString::fromUtf8(QJsonDocument(RunJson(run)).toJson(QJsonDocument::Compact));
            first = false;
            return true;
        });
        if (!first) out.Line(pending);
        out.Line(QStringLiteral("]"));
        return 0;
    }
    RunTable table(out);
    log.ForEachRun(options.filter, [&](const EventRun& run) {
        table.Add(run);
        return true;
    });
    table.Finish();
    return 0;
}

} // namespace

// Parsing errors, configuration errors and a log that cannot be opened exit 2. Failures while
// reading or pruning exit 1.
int RunLogCommand(const QStringList& args) {
    Options options;
    QString problem;
    if (!ParseOptions(args, &options, &problem)) return Usage(problem);

    EventLogTarget target;
    QString error;
    if (!ConfiguredEventLog(&target, &error)) {
        PrintErr(error);
        return 2;
    }
    std::unique_ptr<TEventLog> log;
    try {
        log = std::make_unique<TEventLog>(target);
    } catch (const DbError& e) {
        PrintErr(e.Message());
        return 2;
    }
    // Said before the listing, so that it is seen even when the listing fails.
    QString reason;
    // The warnings about writing and the spool go to standard error and do not stop the listing.
    if (!log->CanWrite(&reason))
        PrintErr(QStringLiteral("corvane log: the event log \"%1\" cannot be written, so runs are not recorded: %2")
                     .arg(log->Path(), reason));
    if (const qint64 waiting = log->SpoolRows(); waiting > 0)
        PrintErr(QStringLiteral("corvane log: %1 rows wait in the spool \"%2\" for %3.")
                     .arg(waiting)
                     .arg(target.path, log->Path()));

    Out out;
    try {
        if (options.pruneDays >= 0) {
            // The cutoff is now minus the given days, so "--prune 30" removes runs older than
            // thirty days and "--prune 0" takes now itself as the cutoff.
            const qint64 removed = log->Prune(QDateTime::currentDateTime().addDays(-options.pruneDays), 0);
            PrintOut(QStringLiteral("%1 runs older than %2 days removed from the event log \"%3\".")
                         .arg(removed)
                         .arg(options.pruneDays)
                         .arg(log->Path()));
            return 0;
        }
        if (options.runId != 0) return ShowRun(*log, options, out);
        return ListRuns(*log, options, out);
    } catch (const DbError& e) {
        // Runs already buffered are written before the error, so the message follows the output it
        // interrupted.
        out.Flush();
        PrintErr(QStringLiteral("corvane log: %1").arg(e.Message()));
        return 1;
    }
}
