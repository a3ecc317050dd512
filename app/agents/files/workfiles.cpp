#include "agents/files/workfiles.h"

#include "agents/files/fileagent.h"
#include "agents/files/filepaths.h"
#include "core/docnames.h"
#include "core/helpers.h"
#include "core/substitution.h"
#include "platform/shellops.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

const QString OperationAttr = QStringLiteral("operation");
const QString File1Attr = QStringLiteral("file1");
const QString File2Attr = QStringLiteral("file2");

// Where "Copy a File" and "Move a File" put the source: the destination itself, or, when it
// ends with "/", that folder under the source's own name.
QString FileTarget(const QString& source, const QString& destination) {
    if (destination.isEmpty()) throw TAgentError{QStringLiteral("No destination path specified.")};
    if (!destination.contains(u'/'))
        throw TAgentError{
            QStringLiteral("Destination path %1 has no folder part.").arg(Quoted(destination))};
    return destination.endsWith(u'/') ? destination + NamePart(source) : destination;
}

void CreateFolderOf(const QString& target) {
    const QString folder = FolderPart(target);
    if (!folder.isEmpty() && !QDir().mkpath(folder))
        throw TAgentError{QStringLiteral("Cannot create the folder %1.").arg(Quoted(folder))};
}

// Copies through a temporary file beside the target, so an existing target stays intact
// until the new copy is complete. Keeps the source's permissions and modification time.
bool CopyFileReplacing(const QString& source, const QString& target, QString& reason) {
    QFile in(source);
    if (!QFileInfo(source).isFile() || !in.open(QIODevice::ReadOnly)) {
        reason = QStringLiteral("Cannot read %1: %2")
                     .arg(Quoted(source),
                          QFileInfo::exists(source) ? in.errorString() : QStringLiteral("no such file"));
        return false;
    }
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        reason = QStringLiteral("Cannot write %1: %2").arg(Quoted(target), out.errorString());
        return false;
    }
    constexpr qint64 chunkSize = 1 << 20;
    QByteArray buffer(chunkSize, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buffer.data(), chunkSize);
        if (n < 0) {
            reason = QStringLiteral("Cannot read %1: %2").arg(Quoted(source), in.errorString());
            return false;
        }
        if (n == 0) break;
        if (out.write(buffer.constData(), n) != n) break; // commit reports the error
    }
    if (!out.commit()) {
        reason = QStringLiteral("Cannot write %1: %2").arg(Quoted(target), out.errorString());
        return false;
    }
    QFile copy(target);
    copy.setPermissions(in.permissions());
    if (copy.open(QIODevice::Append))
        copy.setFileTime(in.fileTime(QFileDevice::FileModificationTime), QFileDevice::FileModificationTime);
    return true;
}

// Why renaming or moving from source to target would fail, when the cause is plain.
QString RenameObstacle(const QString& source, const QString& target) {
    if (!QFileInfo::exists(source)) return QStringLiteral("%1 does not exist.").arg(Quoted(source));
    if (QFileInfo::exists(target)) return QStringLiteral("%1 already exists.").arg(Quoted(target));
    return {};
}

class WorkFilesRun {
public:
    WorkFilesRun(TAgentRun& agent, const QString& s, const QString& d) : agent_(agent), s_(s), d_(d) {}

    void Run(const QString& operation) {
        if (operation == QLatin1String("Copy a File")) {
            CopyFile();
        } else if (operation == QLatin1String("Delete a File")) {
            QFile::remove(s_); // reports nothing either way
        } else if (operation == QLatin1String("Move a File")) {
            MoveFile();
        } else if (operation == QLatin1String("Rename a File")) {
            const QString target = FolderPart(s_) + d_;
            const QString obstacle = RenameObstacle(s_, target);
            Report(obstacle.isEmpty() && QFile::rename(s_, target), s_ + " successfully renamed to " + target,
                   "Rename failed from " + s_ + " to " + target, obstacle);
        } else if (operation == QLatin1String("Copy a Directory")) {
            Report(ShellCopy(s_, d_), s_ + " successfully copied to " + d_,
                   "Copy failed from " + s_ + " to " + d_);
        } else if (operation == QLatin1String("Create a Directory")) {
            Report(!s_.isEmpty() && QDir().mkpath(s_), s_ + " successfully created",
                   s_ + " failed to create");
        } else if (operation == QLatin1String("Delete a Directory")) {
            DeleteDirectory();
        } else if (operation == QLatin1String("Move a Directory")) {
            Report(ShellMove(s_, d_), s_ + " successfully moved to " + d_, s_ + " failed to move to " + d_);
        } else if (operation == QLatin1String("Rename a Directory")) {
            // The new name is used as given, not joined to the folder of the source.
            const QString obstacle = RenameObstacle(s_, d_);
            Report(obstacle.isEmpty() && QDir().rename(s_, d_), s_ + " successfully renamed to " + d_,
                   s_ + " failed to rename to " + d_, obstacle);
        }
    }

private:
    void CopyFile() {
        const QString target = FileTarget(s_, d_);
        CreateFolderOf(target);
        QString reason;
        Report(CopyFileReplacing(s_, target, reason), s_ + " successfully copied to " + target,
               "Copy failed from " + s_ + " to " + target, reason);
    }

    void MoveFile() {
        const QString target = FileTarget(s_, d_);
        CreateFolderOf(target);
        // QFile::rename never replaces an existing target and copies across file systems.
        QString reason = RenameObstacle(s_, target);
        QFile source(s_);
        const bool moved = reason.isEmpty() && source.rename(target);
        if (!moved && reason.isEmpty()) reason = source.errorString();
        Report(moved, s_ + " successfully moved to " + target, "Move failed from " + s_ + " to " + target,
               reason);
    }

    void DeleteDirectory() {
        // An empty field in the path must not turn into the whole file system.
        if (QDir::cleanPath(s_) == QLatin1String("/")) {
            Report(false, {}, s_ + " failed to delete", QStringLiteral("The root folder is never deleted."));
            return;
        }
        Report(ShellDelete(s_), s_ + " successfully deleted", s_ + " failed to delete");
    }

    // Failures of the operation itself are logged but leave the task successful.
    void Report(bool ok, const QString& success, const QString& failure, const QString& reason = {}) {
        agent_.AddLog(ok ? success : failure);
        if (!ok && !reason.isEmpty()) agent_.AddLog(reason);
    }

    TAgentRun& agent_;
    const QString s_;
    const QString d_;
};

class TWorkFiles final : public TAgent {
public:
    bool Execute(TAgentRun& run, const QDomElement& record, QString&) override {
        TWorkFilesSettings settings;
        settings.Read(run.TaskNode);
        const QString s = ExpandFields(run.TaskNode, settings.File1, record);
        const QString d = ExpandFields(run.TaskNode, settings.File2, record);
        if (settings.Operation.isEmpty()) {
            run.AddLog(QStringLiteral("No operation specified."));
            return false;
        }
        WorkFilesRun(run, s, d).Run(settings.Operation);
        return true;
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
    static const TAgentType type{"Work with Files and Folders", 36, {}, false, 36, true,
                                 [] { return std::make_unique<TWorkFiles>(); }, TWorkFilesSettings::Describe()};
    return type;
}
