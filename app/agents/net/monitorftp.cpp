/*
 * Watches an FTP server for files that appear, change or vanish between runs of a task. Execute
 * connects with the task's FTP settings and hands over to Compare, which keeps one listing
 * snapshot per task through the TSnapshotMonitor base. The first run only stores a listing. Later
 * runs compare the server against the stored listing, turn each difference into a record, and
 * store the listing just compared as the next snapshot. TMonitorFtpSettings carries the task
 * attributes here and in the configuration dialog.
 */
#include "agents/net/monitorftp.h"

#include "agents/monitorsnapshot.h"
#include "agents/net/ftp.h"
#include "core/docnames.h"
#include "core/helpers.h"
#include "core/settings.h"
#include "core/substitution.h"
#include "platform/files.h"

#include <QFileInfo>

namespace {

const QString MonitorAttr = QStringLiteral("monitor");
const QString FileModeAttr = QStringLiteral("file");

// Maps the mark that leads each change line to the record's filter name; any mark other than N or
// C counts as a deletion.
QString FilterOf(QChar mark) {
    switch (mark.unicode()) {
    case u'N':
        return QStringLiteral("new");
    case u'C':
        return QStringLiteral("changed");
    default:
        return QStringLiteral("deleted");
    }
}

class TMonitorFTP final : public TSnapshotMonitor {
public:
    // Field references in the settings are expanded against the incoming record before connecting.
    // Either exception kind ends the run as a failure with two log lines.
    bool Execute(TAgentRun& run, const QDomElement& record, QString& results) override {
        TMonitorFtpSettings settings;
        settings.Read(run.TaskNode);
        TFTP ftp;
        ApplyFtpSettings(settings.Ftp, run.TaskNode, record, ftp);
        if (!ftp.Connect()) {
            run.AddLog(QStringLiteral("Connection failed."));
            run.AddLog(ftp.LastMessage);
            return false;
        }
        try {
            return Compare(run, settings, record, ftp, results);
        } catch (const std::exception& e) {
            run.AddLog(QStringLiteral("Unexpected Error"));
            run.AddLog(QString::fromLocal8Bit(e.what()));
        } catch (const TAgentError& e) {
            run.AddLog(QStringLiteral("Unexpected Error"));
            run.AddLog(e.message);
        }
        return false;
    }

private:
    bool Compare(TAgentRun& run, const TMonitorFtpSettings& settings, const QDomElement& record, TFTP& ftp,
                 QString& results) {
        // Snapshots are kept per task GUID; Current is the listing last stored, Next the file a
        // successful run writes.
        TMonitorSnapshot& state = OpenSnapshot(GetAttr(run.TaskNode, DocNames::Guid), settings.Redeliver);
        const QString snapshot = state.Current();
        // In directory mode, and in file mode when the name expands to nothing, the root "/" is
        // listed.
        QString entry = settings.FileMode ? ExpandFields(run.TaskNode, settings.Monitor, record) : QString();
        if (entry.isEmpty()) entry = QStringLiteral("/");

        // With no stored listing there is nothing to compare, so the run stores one and reports no
        // records.
        if (!QFileInfo::exists(snapshot)) {
            if (!ftp.WriteListing(snapshot, {entry})) {
                run.AddLog(ftp.LastMessage);
                return false;
            }
            run.AddLog(QStringLiteral("Created first snap shot. No changes detected."));
            CloseSnapshot();
            return true;
        }
        QStringList changes, current;
        if (!ftp.CompareListing(snapshot, {entry}, changes, &current)) {
            run.AddLog(ftp.LastMessage);
            return false;
        }
        ResultsBuilder builder;
        // Each change line is led by a mark and one more character; mid(2) skips both, leaving the
        // listing values.
        for (const QString& change : changes)
            builder.AddRecord(ListingValues(change.mid(2)), FilterOf(change.at(0)));
        run.AddLog(changes.isEmpty() ? QStringLiteral("No changes detected.")
                                     : QStringLiteral("Changes detected."));

        QString error;
        QString text;
        // The listing just compared becomes the snapshot: a second listing could hold a
        // change that was never reported.
        for (const QString& line : current)
            text += line + QStringLiteral("\r\n");
        // The snapshot is written with CR LF line ends. SnapshotDetected runs only after it is in
        // place, and the results are handed back last.
        if (!WriteFileAtomically(state.Next(), text.toUtf8(), &error)) {
            run.AddLog(error);
            return false;
        }
        SnapshotDetected();
        ftp.Disconnect();
        results = builder.ToString();
        return true;
    }
};

} // namespace

// Starts from the defaults (FileMode true, Redeliver false) so nothing from an earlier read
// carries over.
void TMonitorFtpSettings::Read(const QDomElement& task) {
    *this = {};
    Ftp.Read(task);
    ReadSetting(task, MonitorAttr, Monitor);
    ReadSetting(task, FileModeAttr, FileMode);
    ReadSetting(task, RedeliverAttr, Redeliver);
}

void TMonitorFtpSettings::Write(QDomElement& task) const {
    Ftp.Write(task);
    WriteSetting(task, MonitorAttr, Monitor);
    WriteSetting(task, FileModeAttr, FileMode);
    WriteSetting(task, RedeliverAttr, Redeliver);
}

// The defaults shown come from a default-constructed object, appended after the shared FTP
// entries.
std::vector<TSettingInfo> TMonitorFtpSettings::Describe() {
    const TMonitorFtpSettings d;
    std::vector<TSettingInfo> settings = TFtpSettings::Describe(true);
    settings.push_back(
        {MonitorAttr, "File mode: the name watched; every file whose name contains it counts; fields allowed",
         d.Monitor});
    settings.push_back({FileModeAttr, "True watches a file name, False the whole initial directory",
                        SettingDefault(d.FileMode)});
    settings.push_back(RedeliverSetting(d.Redeliver));
    return settings;
}

// Built once, on the first call; its factory makes a new TMonitorFTP each time.
const TAgentType& MonitorFtpType() {
    static const TAgentType type{"Monitor an FTP Server",
                                 23,
                                 FileChangeOutcomes,
                                 false,
                                 20,
                                 true,
                                 [] { return std::make_unique<TMonitorFTP>(); },
                                 TMonitorFtpSettings::Describe()};
    return type;
}

void WriteMonitorFtpFields(QDomElement task) {
    WriteFieldNames(task, {"FileNameOnly", "Size", "Modified"});
}
