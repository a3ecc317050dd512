// corvane export / import / validate / enable / disable / delete: processes of the
// configuration document, through the same load and save as the desktop program.
#include "cli/commands.h"
#include "cli/schedule_text.h"
#include "cli/startup.h"
#include "core/docnames.h"
#include "core/document.h"
#include "core/helpers.h"
#include "core/instancelock.h"
#include "core/processfile.h"
#include "core/settings.h"
#include "core/validate.h"
#include "platform/files.h"
#include "platform/home.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <memory>

namespace {

QString Quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

// Names a process for messages as its quoted name, a space and its guid; a missing attribute comes
// out empty.
QString Describe(const QDomElement& p) {
    return Quoted(p.attribute(DocNames::Name)) + QLatin1Char(' ') + p.attribute(DocNames::Guid);
}

// Counts the Agent elements at any depth below e, so sub-tasks nested inside tasks are included.
// The element e itself is not counted.
int CountTasks(const QDomElement& e) {
    int n = 0;
    for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
        n += (c.tagName() == DocNames::Agent ? 1 : 0) + CountTasks(c);
    return n;
}

// The process a command names: by guid (letter case aside), else by name. Several
// processes with that name or guid are refused: a change must not hit the wrong one.
QDomElement FindNamedProcess(const ConfigDocument& doc, const QString& key, const QString& command, QString* error) {
    // Held for the whole scan, so all matches come from one consistent state of the document.
    QReadLocker lock(&doc.Lock());
    QList<QDomElement> byGuid, byName;
    for (QDomElement p = doc.Root().firstChildElement(DocNames::Process); !p.isNull();
         p = p.nextSiblingElement(DocNames::Process)) {
        // An empty key never matches a guid, but it still matches processes whose name is empty.
        if (!key.isEmpty() && p.attribute(DocNames::Guid).compare(key, Qt::CaseInsensitive) == 0) byGuid << p;
        if (p.attribute(DocNames::Name) == key) byName << p;
    }
    // A guid match wins over any name match: when the key is one process's guid and another
    // process's name, the one with that guid is chosen. When no guid matches and two processes are
    // named "Backup", found has two entries and the error lists both guids.
    const QList<QDomElement>& found = byGuid.isEmpty() ? byName : byGuid;
    if (found.size() == 1) return found.front();
    if (found.isEmpty()) {
        *error = QStringLiteral("corvane %1: no process named or with the guid %2 in %3.")
                     .arg(command, Quoted(key), ConfigPath());
    } else {
        QStringList which;
        for (const QDomElement& p : found) which << p.attribute(DocNames::Guid);
        *error = QStringLiteral("corvane %1: %2 processes are named or have the guid %3 in %4 (%5); name one by "
                                "its guid.")
                     .arg(command)
                     .arg(found.size())
                     .arg(Quoted(key), ConfigPath(), which.join(QStringLiteral(", ")));
    }
    // On failure the result is a null element; callers test isNull and print *error, so error must
    // point to a string.
    return {};
}

// Refuses to write while a desktop program holds the home: it keeps the document in memory
// and its next save would put its copy over the change. A headless instance only reads the
// document, so changes beside it are fine.
bool HomeFreeForWriting(const QString& command) {
    const TInstanceLock::Owner owner = TInstanceLock::Holder(HomeDir());
    // When no instance holds the home, or the holder is headless, the write goes ahead.
    if (!owner.held || owner.mode == QLatin1String("headless")) return true;
    PrintErr(QStringLiteral("corvane %1: nothing was changed: %2 holds the program home %3 and would save its own "
                            "copy of the configuration over the change; make it there, or close that program first.")
                 .arg(command, TInstanceLock::Describe(owner), QDir(HomeDir()).path()));
    return false;
}

// Loads the configured document for a change. A document that only loaded from its
// backup is not changed: saving would put yesterday's copy in place of the user's file.
bool LoadForChange(ConfigDocument& doc, const QString& command) {
    QString error;
    // A load failure prints the loader's own message as it stands.
    if (!LoadConfiguration(doc, &error)) {
        PrintErr(error);
        return false;
    }
    if (doc.LoadedFromBackup()) {
        PrintErr(QStringLiteral("corvane %1: nothing was changed: the configuration %2 must be mended first "
                                "(`corvane validate` shows where).")
                     .arg(command, Quoted(ConfigPath())));
        return false;
    }
    return true;
}

// Serialises changes from the command line: two commands must not both read the
// document and each save their own change over the other's.
std::unique_ptr<TFileLock> LockForChange() { return std::make_unique<TFileLock>(ConfigPath() + QStringLiteral(".lock")); }

// Saves to the configured path. On failure it prints the reason and returns false, and the callers
// then exit with 1.
bool Save(ConfigDocument& doc, const QString& command) {
    QString error;
    if (doc.Save(ConfigPath(), &error)) return true;
    PrintErr(QStringLiteral("corvane %1: nothing was changed: %2").arg(command, error));
    return false;
}

int Usage(const char* text) {
    PrintErr(QString::fromLatin1(text));
    return 2;
}

// Prints one line per problem as file:line:column: message, the form compilers use, with "warning:
// " in front of warnings.
void PrintProblems(const QString& file, const ValidationResult& result) {
    for (const ValidationProblem& p : result.problems)
        PrintOut(QStringLiteral("%1:%2:%3: %4%5")
                     .arg(file)
                     .arg(p.line)
                     .arg(p.column)
                     .arg(p.warning ? QStringLiteral("warning: ") : QString(), p.message));
}

} // namespace

// Only reads, so it neither checks who holds the home nor takes the change lock. With no FILE, or
// with "-", the text goes to standard output. Exits 2 when the process can't be found and 1 when
// the file can't be written.
int RunExportCommand(const QStringList& args) {
    if (args.isEmpty() || args.size() > 2) return Usage("usage: corvane [--home DIR] export NAME|GUID [FILE]");
    ConfigDocument doc;
    QString error;
    if (!LoadConfiguration(doc, &error)) {
        PrintErr(error);
        return 2;
    }
    const QDomElement process = FindNamedProcess(doc, args[0], QStringLiteral("export"), &error);
    if (process.isNull()) {
        PrintErr(error);
        return 2;
    }
    QByteArray text;
    {
        QReadLocker lock(&doc.Lock());
        text = ExportProcessText(process);
    }
    if (args.size() == 1 || args[1] == QLatin1String("-")) {
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        return 0;
    }
    // A process file written over the configuration would leave one process of all.
    if (IsSameFile(args[1], ConfigPath()) || IsSameFile(args[1], ConfigDocument::BackupPath(ConfigPath()))) {
        PrintErr(QStringLiteral("corvane export: %1 is the configuration itself; choose another file.").arg(Quoted(args[1])));
        return 2;
    }
    // The text goes to a file of the user's choice, and WriteFileAtomically writes it there
    // atomically.
    if (!WriteFileAtomically(args[1], text, &error)) {
        PrintErr(QStringLiteral("corvane export: %1").arg(error));
        return 1;
    }
    PrintOut(QStringLiteral("Exported process %1 to %2.").arg(Describe(process), args[1]));
    return 0;
}

// Checks the process file on its own first, so a bad file is refused before the home holder and
// the lock are checked. The merge works on the raw text of the configuration file, not on the
// loaded document. The document is loaded first only to refuse a configuration that opens just
// from its backup, and again afterwards to report on the added process.
int RunImportCommand(const QStringList& args) {
    if (args.size() != 1) return Usage("usage: corvane [--home DIR] import FILE");
    const QString file = args[0];
    QByteArray processText;
    QString error;
    if (!ReadWholeFile(file, processText, &error)) {
        PrintErr(QStringLiteral("corvane import: %1").arg(error));
        return 2;
    }
    const ValidationResult checked = ValidateConfigurationText(processText, QDateTime::currentDateTime());
    PrintProblems(file, checked);
    // Errors, or a file that is not a process file, refuse the import. The extra line explains the
    // case of a well-formed, error-free whole configuration, which would otherwise get only the
    // general refusal.
    if (checked.Errors() > 0 || !checked.processFile) {
        if (checked.wellFormed && !checked.processFile && checked.Errors() == 0)
            PrintErr(QStringLiteral("corvane import: %1 holds a whole configuration, not one process.").arg(file));
        PrintErr(QStringLiteral("corvane import: %1 was not imported; nothing was changed.").arg(file));
        return 1;
    }
    if (!HomeFreeForWriting(QStringLiteral("import"))) return 2;
    // Held until return, across the read, merge, write and reload, so no other change from the
    // command line lands between them.
    const auto lock = LockForChange();
    ConfigDocument doc;
    if (!LoadForChange(doc, QStringLiteral("import"))) return 2;
    QByteArray configText, combined;
    ImportedProcess imported;
    if (!ReadWholeFile(ConfigPath(), configText, &error)) {
        PrintErr(QStringLiteral("corvane import: %1").arg(error));
        return 2;
    }
    if (!ImportProcessText(configText, processText, &combined, &imported, &error)) {
        PrintErr(QStringLiteral("corvane import: the process in %1 cannot be imported: %2.").arg(Quoted(file), error));
        return 1;
    }
    if (!WriteFileAtomically(ConfigPath(), combined, &error)) {
        PrintErr(QStringLiteral("corvane import: nothing was changed: %1").arg(error));
        return 1;
    }
    // As the desktop does after an import: load it again, which refreshes the backup.
    if (!doc.Load(ConfigPath(), &error)) PrintErr(error);
    PrintOut(QStringLiteral("Imported process %1 (%2 task%3) into %4.")
                 .arg(Quoted(imported.name) + QLatin1Char(' ') + imported.guid)
                 .arg(imported.tasks)
                 .arg(imported.tasks == 1 ? QString() : QStringLiteral("s"), ConfigPath()));
    // A renewed guid together with a clashing guid means the file's guid was already taken; a
    // renewed guid without a clash means the file had none.
    if (imported.guidRenewed && !imported.clashedGuid.isEmpty())
        PrintOut(QStringLiteral("Its guid %1 belongs to process %2 already; the imported process was given a new "
                                "guid.")
                     .arg(imported.clashedGuid, Quoted(imported.clashedWith)));
    else if (imported.guidRenewed)
        PrintOut(QStringLiteral("It had no guid and was given one."));
    if (imported.renewedTaskGuids > 0)
        PrintOut(QStringLiteral("%1 task%2 had a missing or taken guid and got a new one.")
                     .arg(imported.renewedTaskGuids)
                     .arg(imported.renewedTaskGuids == 1 ? QString() : QStringLiteral("s")));
    QDomElement added;
    {
        QReadLocker lock2(&doc.Lock());
        // Looked up by the guid the process ended up with, which may be a renewed one.
        added = doc.FindProcess(imported.guid);
    }
    if (!added.isNull()) {
        const ProcessSchedule s = DescribeSchedule(added, QDateTime::currentDateTime());
        PrintOut(s.scheduled ? QStringLiteral("It is scheduled: %1.").arg(s.text)
                             : QStringLiteral("It is not scheduled; `corvane enable %1` schedules it (%2).")
                                   .arg(imported.guid, s.text));
        // A process meant to be started by other programs needs no schedule.
        if (GetBoolAttr(added, DocNames::RemoteEnabled, false))
            PrintOut(QStringLiteral("It can be started remotely as %1.").arg(Quoted(GetAttr(added, DocNames::Alias))));
    }
    return 0;
}

// Checks a file without loading it into a document and without taking any lock; with no argument
// it reads the configured path. Only errors give exit 1, so warnings alone still count as valid.
// For example, 3 problems of which 1 is an error print "FILE: 1 problem, 2 warnings." and exit 1.
int RunValidateCommand(const QStringList& args) {
    if (args.size() > 1) return Usage("usage: corvane [--home DIR] validate [FILE]");
    const QString file = args.isEmpty() ? ReadConfigPathSetting() : args[0];
    QByteArray text;
    QString error;
    if (!ReadWholeFile(file, text, &error)) {
        PrintErr(QStringLiteral("corvane validate: %1").arg(error));
        return 2;
    }
    const ValidationResult result = ValidateConfigurationText(text, QDateTime::currentDateTime());
    PrintProblems(file, result);
    const int errors = result.Errors();
    const int warnings = int(result.problems.size()) - errors;
    if (errors > 0) {
        PrintOut(QStringLiteral("%1: %2 problem%3%4.")
                     .arg(file)
                     .arg(errors)
                     .arg(errors == 1 ? QString() : QStringLiteral("s"),
                          warnings > 0 ? QStringLiteral(", %1 warning%2").arg(warnings).arg(warnings == 1 ? "" : "s")
                                       : QString()));
        return 1;
    }
    PrintOut(QStringLiteral("%1: valid %2 (%3 process%4, %5 task%6)%7.")
                 .arg(file, result.processFile ? QStringLiteral("process file") : QStringLiteral("configuration"))
                 .arg(result.processes)
                 .arg(result.processes == 1 ? QString() : QStringLiteral("es"))
                 .arg(result.tasks)
                 .arg(result.tasks == 1 ? QString() : QStringLiteral("s"),
                      warnings > 0 ? QStringLiteral(", %1 warning%2").arg(warnings).arg(warnings == 1 ? "" : "s")
                                   : QString()));
    return 0;
}

// Serves both enable and disable, and only the Scheduled attribute changes. The steps run in
// order: holder check, change lock, then load, so the document that is changed is the latest saved
// one.
int RunEnableCommand(const QStringList& args, bool enable) {
    const QString command = enable ? QStringLiteral("enable") : QStringLiteral("disable");
    if (args.size() != 1) {
        PrintErr(QStringLiteral("usage: corvane [--home DIR] %1 NAME|GUID").arg(command));
        return 2;
    }
    if (!HomeFreeForWriting(command)) return 2;
    const auto lock = LockForChange();
    ConfigDocument doc;
    if (!LoadForChange(doc, command)) return 2;
    QString error;
    QDomElement process = FindNamedProcess(doc, args[0], command, &error);
    if (process.isNull()) {
        PrintErr(error);
        return 2;
    }
    {
        QWriteLocker write(&doc.Lock());
        process.setAttribute(DocNames::Scheduled, BoolText(enable));
    }
    if (!Save(doc, command)) return 1;
    if (!enable) {
        PrintOut(QStringLiteral("Process %1 is not scheduled any more.").arg(Describe(process)));
        return 0;
    }
    // Described after saving, from the element that is still in the document. A schedule problem
    // goes to standard error, but the command still exits 0 because the change was saved.
    const ProcessSchedule s = DescribeSchedule(process, QDateTime::currentDateTime());
    PrintOut(QStringLiteral("Process %1 is scheduled: %2.").arg(Describe(process), s.text));
    if (!s.problem.isEmpty())
        PrintErr(QStringLiteral("corvane enable: the schedule cannot run as it stands: %1").arg(s.problem));
    else if (s.nextRun.isValid())
        PrintOut(QStringLiteral("Next run: %1 (while a program with the scheduler runs on this home).")
                     .arg(CliTimeText(s.nextRun)));
    return 0;
}

int RunDeleteCommand(const QStringList& args) {
    if (args.size() != 1) return Usage("usage: corvane [--home DIR] delete NAME|GUID");
    if (!HomeFreeForWriting(QStringLiteral("delete"))) return 2;
    const auto lock = LockForChange();
    ConfigDocument doc;
    if (!LoadForChange(doc, QStringLiteral("delete"))) return 2;
    QString error;
    QDomElement process = FindNamedProcess(doc, args[0], QStringLiteral("delete"), &error);
    if (process.isNull()) {
        PrintErr(error);
        return 2;
    }
    // The description and task count are taken before the process is removed from the document,
    // for the message printed after saving.
    const QString what = Describe(process);
    const int tasks = CountTasks(process);
    {
        QWriteLocker write(&doc.Lock());
        doc.Root().removeChild(process);
    }
    if (!Save(doc, QStringLiteral("delete"))) return 1;
    // As the desktop's Delete: the state files of its monitors go with it, once it is gone.
    const QStringList left = DeleteStateFiles(process, DataDir());
    PrintOut(QStringLiteral("Deleted process %1 (%2 task%3) from %4.")
                 .arg(what)
                 .arg(tasks)
                 .arg(tasks == 1 ? QString() : QStringLiteral("s"), ConfigPath()));
    for (const QString& f : left) PrintErr(QStringLiteral("corvane delete: a state file could not be deleted: %1").arg(f));
    return left.isEmpty() ? 0 : 1;
}
