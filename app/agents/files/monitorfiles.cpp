/*
 * Watches a file or a folder mask by comparing snapshots taken through the SD_ functions. Execute
 * builds the mask from the settings, with fields expanded for each record. The first run only
 * takes a snapshot. Later runs detect changes against the current snapshot, turn each change-list
 * line into a result record through ChangeRecords, and take the next snapshot. CreateFirstSnapshot
 * lets the configuration dialog take that first snapshot from the path as typed, and the settings
 * are read afresh from the task node on every run.
 */
#include "agents/files/monitorfiles.h"

#include "agents/files/fileagent.h"
#include "agents/files/filepaths.h"
#include "agents/monitorsnapshot.h"
#include "core/docnames.h"
#include "core/helpers.h"
#include "core/scheduler_dates.h"
#include "core/settings.h"
#include "core/substitution.h"
#include "platform/files.h"

#include "snapdiff.h"

#include <QDateTime>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>

namespace {

const QString FileModeAttr = QStringLiteral("file");
const QString PathAttr = QStringLiteral("path");

// The snapshot's age field: local time packed in the MS-DOS date and time format.
QString ModifiedText(const QString& age) {
    // The date is in the high 16 bits and the time in the low 16; seconds are stored halved, so
    // only even seconds come back. An unparsable age gives 0, whose month 0 makes the day invalid
    // and the text empty.
    const auto packed = static_cast<quint32>(age.toInt());
    const quint32 date = packed >> 16;
    const quint32 time = packed & 0xFFFF;
    const QDate day(static_cast<int>((date >> 9) + 1980), static_cast<int>((date >> 5) & 0x0F),
                    static_cast<int>(date & 0x1F));
    const QTime clock(static_cast<int>(time >> 11), static_cast<int>((time >> 5) & 0x3F),
                      static_cast<int>((time & 0x1F) * 2));
    if (!day.isValid()) return {};
    // A time of exactly midnight is shown as the date alone.
    if (!clock.isValid() || clock == QTime(0, 0)) return DocDateText(day);
    return DocDateText(day) + QLatin1Char(' ') + DocTimeText(clock);
}

// Maps the mark that opens a change-list line to its record filter; any other mark gives an empty
// filter.
QString FilterOf(QChar mark) {
    switch (mark.unicode()) {
    case u'N':
        return QStringLiteral("new");
    case u'C':
        return QStringLiteral("changed");
    case u'D':
        return QStringLiteral("deleted");
    default:
        return {};
    }
}

// Whatever is not the user's path is an unexpected error; its reason follows.
[[noreturn]] void Unexpected(const QString& reason) {
    // Raises TAgentError with a fixed title and the given reason, so callers abort the run through
    // it rather than by returning false.
    throw TAgentError{QStringLiteral("Unexpected Error"), reason};
}

void CreateSnapshot(const QByteArray& masks, const QString& snapshot) {
    if (SD_CreateSnapShot(masks.constData(), QFile::encodeName(snapshot).constData()) != SD_OK)
        Unexpected(QString::fromUtf8(SD_LastError()));
}

// One record per change-list line: file name, full path, modified, size.
QString ChangeRecords(const QString& changes) {
    ResultsBuilder results;
    // Lines are split at CR LF, and empty ones, such as the one after the last break, are skipped.
    for (const QString& line : changes.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        const QString entry = line.mid(2); // after "N=", "C=" or "D="
        const QString fullPath = ExtractQuotedField(entry, 1, QStringLiteral("\""));
        results.AddRecord({NamePart(fullPath), fullPath,
                           ModifiedText(ExtractQuotedField(entry, 2, QStringLiteral("\""))),
                           ExtractQuotedField(entry, 3, QStringLiteral("\""))},
                          FilterOf(line.at(0)));
    }
    return results.ToString();
}

class TMonitorFiles final : public TSnapshotMonitor {
public:
    bool Execute(TAgentRun& run, const QDomElement& record, QString& results) override {
        TMonitorFilesSettings settings;
        settings.Read(run.TaskNode);
        QString path;
        if (!settings.FileMode) {
            QString typed = settings.Path;
            if (typed.isEmpty()) Unexpected(QStringLiteral("No path specified."));
            // Adding "/" before expansion makes FolderPart take the whole folder, even when a
            // field fills in its last piece; a path with a mask keeps its name part.
            if (!HasMaskWildcards(typed) && !typed.endsWith(u'/')) typed += u'/';
            path = ExpandFields(run.TaskNode, typed, record);
            const QString folder = FolderPart(path);
            // An empty folder part means the working folder; a missing folder logs and fails the
            // run without touching the snapshot.
            if (!QFileInfo(folder.isEmpty() ? QStringLiteral(".") : folder).isDir()) {
                run.AddLog("Directory " + path + " does not exist");
                return false;
            }
            // A plain folder gets "*.*", which MatchesMask lets match every name.
            if (!HasMaskWildcards(path)) path += QLatin1String("*.*");
        } else {
            path = ExpandFields(run.TaskNode, settings.Path, record);
            if (!QFileInfo(path).isFile()) {
                run.AddLog("File " + path + " does not exist");
                return false;
            }
        }
        const QByteArray masks = path.toUtf8();
        // Two runs of this task at once would both report the same changes: one detects and
        // rotates the snapshot while the other waits, then sees only what came after.
        const QString guid = GetAttr(run.TaskNode, DocNames::Guid);
        if (guid.isEmpty()) Unexpected(QStringLiteral("The task has no guid to name its snapshot file."));
        TMonitorSnapshot& state = OpenSnapshot(guid, settings.Redeliver);
        const QString snapshot = state.Current();
        // With no current snapshot there is nothing to compare with, so this run only records the
        // state and produces no records.
        if (!QFileInfo::exists(snapshot)) {
            CreateSnapshot(masks, snapshot);
            run.AddLog("Snapshot created, no changes detected in " + path);
            CloseSnapshot();
            return true;
        }
        char* changes = SD_DetectChanges(masks.constData(), QFile::encodeName(snapshot).constData());
        if (!changes) Unexpected(QString::fromUtf8(SD_LastError()));
        // The text is copied into a QString before SD_FreeText releases it.
        const QString text = QString::fromUtf8(changes);
        SD_FreeText(changes);
        const QString records = ChangeRecords(text);
        run.AddLog((text.isEmpty() ? "No changes detected in " : "Changes detected in ") + path);
        // The next snapshot is taken after detection, so the following run reports only what
        // changes from now on.
        CreateSnapshot(masks, state.Next());
        SnapshotDetected();
        results = records;
        return true;
    }
};

} // namespace

void TMonitorFilesSettings::Read(const QDomElement& task) {
    *this = {};
    ReadSetting(task, FileModeAttr, FileMode);
    ReadSetting(task, PathAttr, Path);
    ReadSetting(task, RedeliverAttr, Redeliver);
}

void TMonitorFilesSettings::Write(QDomElement& task) const {
    WriteSetting(task, FileModeAttr, FileMode);
    WriteSetting(task, PathAttr, Path);
    WriteSetting(task, RedeliverAttr, Redeliver);
}

std::vector<TSettingInfo> TMonitorFilesSettings::Describe() {
    const TMonitorFilesSettings d;
    return {
        {FileModeAttr,
         "True watches one file, False a folder (all files, or those a mask with * and ? matches)",
         SettingDefault(d.FileMode)},
        {PathAttr, "The file, or the folder with an optional mask; fields allowed", d.Path, true},
        RedeliverSetting(d.Redeliver),
    };
}

const TAgentType& MonitorFilesType() {
    // Built once, on the first call, and shared by every later call.
    static const TAgentType type{"Monitor a File or Directory",
                                 22,
                                 FileChangeOutcomes,
                                 false,
                                 19,
                                 true,
                                 [] { return std::make_unique<TMonitorFiles>(); },
                                 TMonitorFilesSettings::Describe()};
    return type;
}

void WriteMonitorFilesFields(QDomElement task) {
    // The order of the values in ChangeRecords.
    WriteFieldNames(task, {"FileNameOnly", "FullPath", "Modified", "Size"})
        .lastChildElement()
        .setAttribute(QStringLiteral("type"), QStringLiteral("3"));
}

bool CreateFirstSnapshot(const QDomElement& task, QString* error) {
    const QString guid = GetAttr(task, DocNames::Guid);
    if (guid.isEmpty()) {
        *error = QStringLiteral("The task has no guid to name its snapshot file.");
        return false;
    }
    const QString snapshot = SnapshotPath(guid);
    TMonitorFilesSettings settings;
    settings.Read(task);
    QString path = settings.Path;
    if (!settings.FileMode && !path.isEmpty() && !HasMaskWildcards(path))
        path += path.endsWith(u'/') ? QStringLiteral("*.*") : QStringLiteral("/*.*");
    if (SD_CreateSnapShot(path.toUtf8().constData(), QFile::encodeName(snapshot).constData()) == SD_OK)
        return true;
    // A snapshot of an earlier path would turn into false changes at the first run.
    *error = QStringLiteral("Cannot take the first snapshot of %1: %2")
                 .arg(Quoted(path), QString::fromUtf8(SD_LastError()));
    QFile::remove(snapshot);
    return false;
}
