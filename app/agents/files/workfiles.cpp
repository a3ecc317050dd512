/*
 * Carries out one file or folder operation per run. Execute expands both paths from the record,
 * and WorkFilesRun picks the operation by its exact name. Each branch logs one success or failure
 * line through Report, plus a reason when one is known, and any failure marks the run as failed.
 * FileTarget and CreateFolderOf throw TAgentError instead, which leaves Run before anything is
 * logged for the operation. Copying, moving and deleting folders go through the shell helpers;
 * file work and renames go through Qt.
 */
#include "agents/files/workfiles.h"

#include "agents/files/fileagent.h"
#include "agents/files/filepaths.h"
#include "core/docnames.h"
#include "core/helpers.h"
#include "core/substitution.h"
#include "platform/files.h"
#include "platform/shellops.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString OperationAttr = QStringLiteral("operation");
const QString File1Attr = QStringLiteral("file1");
const QString File2Attr = QStringLiteral("file2");

// Where "Copy a File" and "Move a File" put the source: the destination itself, or, when it
// ends with "/", that folder under the source's own name.
QString FileTarget(const QString& source, const QString& destination) {
    // Example: source "/in/a.txt" with destination "/out/" gives "/out/a.txt"; "/out/b.txt" is
    // used as it stands; a bare "b.txt" is refused.
    if (destination.isEmpty()) throw TAgentError{QStringLiteral("No destination path specified.")};
    if (!destination.contains(u'/'))
        throw TAgentError{
            QStringLiteral("Destination path %1 has no folder part.").arg(Quoted(destination))};
    return destination.endsWith(u'/') ? destination + NamePart(source) : destination;
}

void CreateFolderOf(const QString& target) {
    const QString folder = FolderPart(target);
    // mkpath also creates every missing parent and succeeds when the folder already exists.
    if (!folder.isEmpty() && !QDir().mkpath(folder))
        throw TAgentError{QStringLiteral("Cannot create the folder %1.").arg(Quoted(folder))};
}

// Why renaming or moving from source to target would fail, when the cause is plain.
QString RenameObstacle(const QString& source, const QString& target) {
    // An empty result means no plain cause was found; the caller then goes by the operation's own
    // result.
    if (!QFileInfo::exists(source)) return QStringLiteral("%1 does not exist.").arg(Quoted(source));
    if (QFileInfo::exists(target)) return QStringLiteral("%1 already exists.").arg(Quoted(target));
    return {};
}

class WorkFilesRun {
public:
    WorkFilesRun(TAgentRun& agent, const QString& s, const QString& d) : agent_(agent), s_(s), d_(d) {}

    // Names are compared exactly, so letter case and spacing must match those listed in Describe.
    void Run(const QString& operation) {
        if (operation == QLatin1String("Copy a File")) {
            CopyFile();
        } else if (operation == QLatin1String("Delete a File")) {
            DeleteFile();
        } else if (operation == QLatin1String("Move a File")) {
            MoveFile();
        } else if (operation == QLatin1String("Rename a File")) {
            // The new name is joined to the source's folder: "/in/a.txt" renamed to "b.txt"
            // becomes "/in/b.txt".
            const QString target = FolderPart(s_) + d_;
            const QString obstacle = RenameObstacle(s_, target);
            Report(obstacle.isEmpty() && QFile::rename(s_, target), s_ + " successfully renamed to " + target,
                   "Rename failed from " + s_ + " to " + target, obstacle);
        } else if (operation == QLatin1String("Copy a Directory")) {
            QString reason;
            // The reason comes from ShellCopy and is logged only when the copy fails.
            Report(ShellCopy(s_, d_, &reason), s_ + " successfully copied to " + d_,
                   "Copy failed from " + s_ + " to " + d_, reason);
        } else if (operation == QLatin1String("Create a Directory")) {
            // An empty path fails here rather than being handed to mkpath.
            Report(!s_.isEmpty() && QDir().mkpath(s_), s_ + " successfully created",
                   s_ + " failed to create");
        } else if (operation == QLatin1String("Delete a Directory")) {
            DeleteDirectory();
        } else if (operation == QLatin1String("Move a Directory")) {
            QString reason;
            Report(ShellMove(s_, d_, &reason), s_ + " successfully moved to " + d_, s_ + " failed to move to " + d_,
                   reason);
        } else if (operation == QLatin1String("Rename a Directory")) {
            // The new name is used as given, not joined to the folder of the source.
            const QString obstacle = RenameObstacle(s_, d_);
            Report(obstacle.isEmpty() && QDir().rename(s_, d_), s_ + " successfully renamed to " + d_,
                   s_ + " failed to rename to " + d_, obstacle);
        } else {
            agent_.AddLog(QStringLiteral("Unknown operation %1.").arg(Quoted(operation)));
            failed_ = true;
        }
    }

private:
    void CopyFile() {
        // The target is worked out and its folder made before anything is copied, so a missing
        // folder tree is created first.
        const QString target = FileTarget(s_, d_);
        CreateFolderOf(target);
        QString reason;
        Report(CopyFileAtomically(s_, target, reason), s_ + " successfully copied to " + target,
               "Copy failed from " + s_ + " to " + target, reason);
    }

    void MoveFile() {
        const QString target = FileTarget(s_, d_);
        CreateFolderOf(target);
        // QFile::rename never replaces an existing target and copies across file systems.
        QString reason = RenameObstacle(s_, target);
        QFile source(s_);
        const bool moved = reason.isEmpty() && source.rename(target);
        // Without a plain obstacle, the reason comes from QFile's own error text.
        if (!moved && reason.isEmpty()) reason = source.errorString();
        Report(moved, s_ + " successfully moved to " + target, "Move failed from " + s_ + " to " + target,
               reason);
    }

    // A file that is already gone is what the task wants: nothing is logged. One that is
    // still there after the attempt is a failure.
    void DeleteFile() {
        QFile file(s_);
        // A dangling symbolic link reports as not existing, so the isSymLink check keeps it from
        // being taken as already gone.
        if (!QFileInfo(s_).exists() && !QFileInfo(s_).isSymLink()) return;
        if (file.remove()) return;
        Report(false, {}, s_ + " failed to delete", file.errorString());
    }

    void DeleteDirectory() {
        // An empty field in the path must not turn into the whole file system.
        if (QDir::cleanPath(s_) == QLatin1String("/")) {
            Report(false, {}, s_ + " failed to delete", QStringLiteral("The root folder is never deleted."));
            return;
        }
        // Existence is checked before the delete and gives a reason only when the delete fails; a
        // path with wildcards is not checked.
        const bool missing = !HasWildcards(s_) && !QFileInfo::exists(s_);
        Report(ShellDelete(s_), s_ + " successfully deleted", s_ + " failed to delete",
               missing ? QStringLiteral("%1 does not exist.").arg(Quoted(s_)) : QString());
    }

public:
    bool Failed() const { return failed_; }

private:
    // Every failure the log reports fails the task, so the run's result and the process
    // error flag tell the truth about the files.
    void Report(bool ok, const QString& success, const QString& failure, const QString& reason = {}) {
        // Exactly one of the two messages is logged on each call.
        agent_.AddLog(ok ? success : failure);
        if (!ok && !reason.isEmpty()) agent_.AddLog(reason);
        if (!ok) failed_ = true;
    }

    TAgentRun& agent_;
    // Starts false and is only set, never cleared, during one run.
    bool failed_ = false;
    const QString s_;
    const QString d_;
};

class TWorkFiles final : public TAgent {
public:
    bool Execute(TAgentRun& run, const QDomElement& record, QString&) override {
        // Settings are read afresh on each run, and both paths are expanded before the operation
        // is checked.
        TWorkFilesSettings settings;
        settings.Read(run.TaskNode);
        const QString s = ExpandFields(run.TaskNode, settings.File1, record);
        const QString d = ExpandFields(run.TaskNode, settings.File2, record);
        if (settings.Operation.isEmpty()) {
            run.AddLog(QStringLiteral("No operation specified."));
            return false;
        }
        WorkFilesRun work(run, s, d);
        work.Run(settings.Operation);
        // The task succeeds only when neither Report nor an unknown operation set the failure
        // flag.
        return !work.Failed();
    }
};

} // namespace

void TWorkFilesSettings::Read(const QDomElement& task) {
    *this = {};
    ReadSetting(task, OperationAttr, Operation);
    ReadSetting(task, File1Attr, File1);
    ReadSetting(task, File2Attr, File2);
}

void TWorkFilesSettings::Write(QDomElement& task) const {
    WriteSetting(task, OperationAttr, Operation);
    WriteSetting(task, File1Attr, File1);
    WriteSetting(task, File2Attr, File2);
}

std::vector<TSettingInfo> TWorkFilesSettings::Describe() {
    const TWorkFilesSettings d;
    return {
        {OperationAttr,
         "Copy a File, Delete a File, Move a File, Rename a File, Copy a Directory, Create a Directory, "
         "Delete a Directory, Move a Directory or Rename a Directory",
         d.Operation, true},
        {File1Attr, "The file or folder (a file may hold the wildcards * and ?); fields allowed", d.File1, true},
        {File2Attr, "The destination path (a folder ends with \"/\"), or the new name; fields allowed", d.File2},
    };
}

const TAgentType& WorkFilesType() {
    // Built once on the first call and shared.
    static const TAgentType type{"Work with Files and Folders", 36, {}, false, 36, true,
                                 [] { return std::make_unique<TWorkFiles>(); }, TWorkFilesSettings::Describe()};
    return type;
}
