#include "agents/system/runprogram.h"

#include "core/docnames.h"
#include "core/helpers.h"
#include "core/runcontext.h"
#include "core/substitution.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <csignal>
#include <functional>
#include <sys/types.h>
#include <unistd.h>

namespace {

const QString ProgramAttr = QStringLiteral("program");
const QString ParamsAttr = QStringLiteral("params");
const QString WaitAttr = QStringLiteral("wait");
const QString ShowAttr = QStringLiteral("show");
const QString FailOnExitCodeAttr = QStringLiteral("failonexitcode");

struct Word {
    QString text;
    bool quoted = false; // held a quote, so it stays even when it ends up empty
};

// Splits parameters into words the way a POSIX shell does, honouring quotes and
// backslashes, and nothing else: no variables, globbing or command separators. An
// unterminated quote runs to the end of the text.
std::vector<Word> SplitWords(const QString& text) {
    std::vector<Word> words;
    Word word;
    bool inWord = false;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r') {
            if (inWord) words.push_back(std::move(word));
            word = Word();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == u'\\') {
            if (i + 1 == n) {
                word.text += c;
            } else if (text[++i] != u'\n') { // backslash + line end joins lines
                word.text += text[i];
            }
        } else if (c == u'\'') {
            word.quoted = true;
            for (++i; i < n && text[i] != u'\''; ++i)
                word.text += text[i];
        } else if (c == u'"') {
            word.quoted = true;
            for (++i; i < n && text[i] != u'"'; ++i) {
                // Inside double quotes a backslash only escapes these.
                if (text[i] == u'\\' && i + 1 < n && QStringView(u"$`\"\\\n").contains(text[i + 1])) ++i;
                word.text += text[i];
            }
        } else {
            word.text += c;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

// Fields are expanded inside each word after splitting, so a value from a record (a file
// name, a mail subject) is always one argument: its blanks and quotes cannot add arguments.
QStringList ExpandArguments(const QDomElement& task, const QString& params, const QDomElement& record) {
    QStringList arguments;
    for (const Word& w : SplitWords(params)) {
        const QString value = ExpandFields(task, w.text, record);
        if (!value.isEmpty() || w.quoted) arguments << value;
    }
    return arguments;
}

// What a program that was waited for left behind.
struct Outcome {
    QString error;          // why it could not be started; empty when it ran
    bool stopped = false;   // ended because its run was stopped
    bool crashed = false;   // ended by a signal
    int exitCode = 0;
    QString output, errors; // the tails of its standard output and error
};

// The last MaxKept bytes of a stream: a chatty program cannot fill the event log.
class Tail {
public:
    static constexpr qsizetype MaxKept = 64 * 1024;
    void Append(const QByteArray& bytes) {
        data_ += bytes;
        if (data_.size() > MaxKept) {
            data_.remove(0, data_.size() - MaxKept);
            cut_ = true;
        }
    }
    QString Text() const {
        QByteArray bytes = data_;
        // A cut may have split a character; drop its trailing bytes.
        if (cut_)
            while (!bytes.isEmpty() && (uchar(bytes[0]) & 0xC0) == 0x80) bytes.remove(0, 1);
        return QString::fromUtf8(bytes);
    }
    bool Cut() const { return cut_; }

private:
    QByteArray data_;
    bool cut_ = false;
};

constexpr int PollMs = 50;
// How long a stopped program and what it started get to end after SIGTERM.
constexpr int GraceMs = 5000;

// True while a process of the group is running. Ended processes that nobody has reaped yet
// (a container's first process may never reap) do not count.
bool GroupAlive(pid_t group) {
    if (::kill(-group, 0) != 0) return false;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        if (!pid.front().isDigit()) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // "pid (name) state ppid pgrp ...": the name may hold blanks and parentheses.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[2].toLongLong() == group && fields[0] != "Z") return true;
    }
    return false;
}

// Ends the program's process group: SIGTERM, then SIGKILL to what is left after the grace.
void EndGroup(QProcess& process, pid_t group, const std::function<void()>& drain) {
    ::kill(-group, SIGTERM);
    QDeadlineTimer grace(GraceMs);
    while (!grace.hasExpired() && (process.state() != QProcess::NotRunning || GroupAlive(group))) {
        if (process.state() != QProcess::NotRunning)
            process.waitForFinished(PollMs);
        else
            QThread::msleep(PollMs);
        drain();
    }
    if (GroupAlive(group)) ::kill(-group, SIGKILL);
    if (process.state() != QProcess::NotRunning) process.waitForFinished(GraceMs);
    // SIGKILL takes a moment to end the others; the task reports them ended only then.
    for (QDeadlineTimer killed(GraceMs); !killed.hasExpired() && GroupAlive(group);) QThread::msleep(10);
}

// Starts program without a shell, with this process's environment and working folder, and
// does not wait for it. Its input is empty (nobody is there to type); its output goes where
// ours goes.
bool LaunchDetached(const QString& program, const QStringList& arguments, QString* error) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    if (process.startDetached()) return true;
    *error = process.errorString();
    return false;
}

// Starts program as LaunchDetached does, in a process group of its own, and waits for it.
// When stop() turns true the group is ended, so whatever the program started ends with it.
Outcome RunAndWait(const QString& program, const QStringList& arguments, const std::function<bool()>& stop) {
    Outcome outcome;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    process.start();
    if (!process.waitForStarted(-1)) {
        outcome.error = process.errorString();
        return outcome;
    }
    const auto group = pid_t(process.processId());
    Tail out, err;
    const auto drain = [&] {
        out.Append(process.readAllStandardOutput());
        err.Append(process.readAllStandardError());
    };
    while (process.state() != QProcess::NotRunning) {
        process.waitForFinished(PollMs);
        drain();
        if (process.state() != QProcess::NotRunning && stop()) {
            EndGroup(process, group, drain);
            outcome.stopped = true;
        }
    }
    drain();
    outcome.crashed = process.exitStatus() == QProcess::CrashExit;
    outcome.exitCode = process.exitCode();
    const auto text = [](const Tail& tail, const char* name) {
        QString t = tail.Text();
        t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        while (t.endsWith(u'\n')) t.chop(1);
        if (t.isEmpty()) return t;
        const QString heading = tail.Cut() ? QStringLiteral("%1 (its last 64 KiB):").arg(QLatin1String(name))
                                           : QStringLiteral("%1:").arg(QLatin1String(name));
        return heading + QLatin1String("\r\n") + t.split(u'\n').join(QLatin1String("\r\n"));
    };
    outcome.output = text(out, "Standard output");
    outcome.errors = text(err, "Standard error");
    return outcome;
}

class TRunProgram final : public TAgent {
public:
    bool Execute(TAgentRun& run, const QDomElement& record, QString&) override {
        TRunProgramSettings settings;
        settings.Read(run.TaskNode);
        const QString program = ExpandFields(run.TaskNode, settings.Program, record);
        const QStringList arguments = ExpandArguments(run.TaskNode, settings.Params, record);
        if (program.isEmpty()) {
            run.AddLog(QStringLiteral("No application specified."));
            return false;
        }
        const QFileInfo file(program);
        if (!file.isFile()) {
            run.AddLog(program + QStringLiteral(" not found."));
            return false;
        }
        // The absolute path keeps a name without a folder from being looked up in PATH.
        if (!settings.Wait) {
            QString error;
            if (!LaunchDetached(file.absoluteFilePath(), arguments, &error)) {
                run.AddLog(program + QStringLiteral(" could not be started: ") + error);
                return false;
            }
            run.AddLog(program + QStringLiteral(" executed."));
            return true;
        }
        const Outcome outcome = RunAndWait(file.absoluteFilePath(), arguments,
                                           [&run] { return run.Run && run.Run->StopRequested(); });
        if (!outcome.error.isEmpty()) {
            run.AddLog(program + QStringLiteral(" could not be started: ") + outcome.error);
            return false;
        }
        run.AddLog(program + QStringLiteral(" executed."));
        bool ok = true;
        if (outcome.stopped) {
            run.AddLog(program + QStringLiteral(" was ended because the run was stopped."));
            ok = false;
        } else if (settings.FailOnExitCode && outcome.crashed) {
            run.AddLog(program + QStringLiteral(" ended abnormally (killed by a signal)."));
            ok = false;
        } else if (settings.FailOnExitCode && outcome.exitCode != 0) {
            run.AddLog(program + QStringLiteral(" exited with code %1.").arg(outcome.exitCode));
            ok = false;
        }
        if (!outcome.output.isEmpty()) run.AddLog(outcome.output);
        if (!outcome.errors.isEmpty()) run.AddLog(outcome.errors);
        return ok;
    }
};

} // namespace

void TRunProgramSettings::Read(const QDomElement& task) {
    *this = {};
    ProgramSet = task.hasAttribute(ProgramAttr);
    ReadSetting(task, ProgramAttr, Program);
    ReadSetting(task, ParamsAttr, Params);
    ReadSetting(task, WaitAttr, Wait);
    ReadSetting(task, ShowAttr, Show);
    ReadSetting(task, FailOnExitCodeAttr, FailOnExitCode);
}

void TRunProgramSettings::Write(QDomElement& task) const {
    WriteSetting(task, ProgramAttr, Program);
    WriteSetting(task, ParamsAttr, Params);
    WriteSetting(task, WaitAttr, Wait);
    WriteSetting(task, ShowAttr, Show);
    WriteSetting(task, FailOnExitCodeAttr, FailOnExitCode);
}

std::vector<TSettingInfo> TRunProgramSettings::Describe() {
    const TRunProgramSettings d;
    return {
        {ProgramAttr, "The program file; fields allowed", d.Program, true},
        {ParamsAttr,
         "Its parameters, split into arguments like shell words (quotes and backslashes; no shell runs); "
         "fields allowed, each filled in within its argument",
         d.Params},
        {WaitAttr, "True waits for the program to end before the next task", SettingDefault(d.Wait)},
        {ShowAttr, "Kept for documents from other systems; a program's windows are its own affair here",
         SettingDefault(d.Show)},
        {FailOnExitCodeAttr,
         "True fails the task when the program it waited for exits with a non-zero code or is killed",
         SettingDefault(d.FailOnExitCode)},
    };
}

const TAgentType& RunProgramType() {
    static const TAgentType type{"Run a Program", 31, {}, false, 30, true,
                                 [] { return std::make_unique<TRunProgram>(); }, TRunProgramSettings::Describe()};
    return type;
}
