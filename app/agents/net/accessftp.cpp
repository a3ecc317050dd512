/*
 * Runs one FTP file or directory operation per record, over one connection that is opened for the
 * whole task. Prepare reads the task's settings and connects. Execute expands the two names
 * against each record and picks the call by the operation's position in AccessFtpOperations.
 * Finish disconnects. The settings struct reads, writes and documents the task attributes that the
 * dialog edits.
 */
#include "agents/net/accessftp.h"

#include "agents/net/ftp.h"
#include "core/docnames.h"
#include "core/substitution.h"

namespace {

// These are attribute names on the task element; the runner and the dialog both reach them only
// through TAccessFtpSettings.
const QString OperationAttr = QStringLiteral("operation");
const QString File1Attr = QStringLiteral("file1");
const QString File2Attr = QStringLiteral("file2");

class TAccessFTP final : public TAgent {
public:
    bool Prepare(TAgentRun& run) override {
        settings_.Read(run.TaskNode);
        ftp_ = std::make_unique<TFTP>();
        // No record yet: only global fields and date tokens expand here.
        ApplyFtpSettings(settings_.Ftp, run.TaskNode, {}, *ftp_);
        // A failed connection is logged here; Execute then finds no connection and fails each
        // record with its own message.
        if (ftp_->Connect()) return true;
        run.AddLog(ftp_->LastMessage);
        return false;
    }

    bool Execute(TAgentRun& run, const QDomElement& record, QString&) override {
        if (!ftp_ || !ftp_->Connected()) {
            run.AddLog(QStringLiteral("Connection failed."));
            return false;
        }
        // The current record's fields expand on every execution, so each record can name different
        // files.
        const QString file1 = ExpandFields(run.TaskNode, settings_.File1, record);
        const QString file2 = ExpandFields(run.TaskNode, settings_.File2, record);
        const QString& op = settings_.Operation;
        const QStringList& ops = AccessFtpOperations();
        bool ok = false;
        // The case numbers are positions in AccessFtpOperations. Reordering that list changes
        // which call each name reaches, here, in AccessFtpHasSecondName and in the dialog's table.
        switch (ops.indexOf(op)) {
        case 0:
            ok = ftp_->DownloadFile(file1, file2);
            break;
        case 1:
            // Upload takes the remote name first, so file2 is the remote file and file1 the local
            // one, as the setting descriptions say.
            ok = ftp_->UploadFile(file2, file1);
            break;
        case 2:
            ok = ftp_->DeleteFile(file1);
            break;
        case 3:
            ok = ftp_->RenameFile(file1, file2);
            break;
        case 4:
            ok = ftp_->MakeDirectory(file1);
            break;
        case 5:
            ok = ftp_->DownloadDirectory(file1, file2);
            break;
        case 6:
            ok = ftp_->UploadDirectory(file1);
            break;
        case 7:
            ok = ftp_->RemoveDirectory(file1);
            break;
        default:
            // Nothing to do is still a failure, and it says why.
            run.AddLog(op.isEmpty() ? QStringLiteral("No FTP operation is selected.")
                                    : QStringLiteral("Unknown FTP operation \"%1\".").arg(op));
            return false;
        }
        // The client's message is logged on success and on failure alike.
        run.AddLog(ftp_->LastMessage);
        return ok;
    }

    // Always succeeds. It disconnects even after a failed Prepare, and does nothing when Prepare
    // never created a client.
    bool Finish(TAgentRun&) override {
        if (ftp_) ftp_->Disconnect();
        ftp_.reset();
        return true;
    }

private:
    TAccessFtpSettings settings_;
    std::unique_ptr<TFTP> ftp_;
};

} // namespace

const QStringList& AccessFtpOperations() {
    static const QStringList ops = {"Download a file",    "Upload a file",      "Delete a file",
                                    "Rename a file",      "Create a directory", "Download a directory",
                                    "Upload a directory", "Remove a directory"};
    return ops;
}

// Positions 0, 1, 3 and 5 are download a file, upload a file, rename and download a directory. An
// unknown name gives -1 and so false.
bool AccessFtpHasSecondName(const QString& operation) {
    const auto i = AccessFtpOperations().indexOf(operation);
    return i == 0 || i == 1 || i == 3 || i == 5;
}

void TAccessFtpSettings::Read(const QDomElement& task) {
    *this = {};
    Ftp.Read(task);
    ReadSetting(task, OperationAttr, Operation);
    ReadSetting(task, File1Attr, File1);
    ReadSetting(task, File2Attr, File2);
}

void TAccessFtpSettings::Write(QDomElement& task) const {
    Ftp.Write(task);
    WriteSetting(task, OperationAttr, Operation);
    WriteSetting(task, File1Attr, File1);
    WriteSetting(task, File2Attr, File2);
}

std::vector<TSettingInfo> TAccessFtpSettings::Describe() {
    // A default-constructed instance supplies each setting's documented default.
    const TAccessFtpSettings d;
    std::vector<TSettingInfo> settings = TFtpSettings::Describe();
    settings.push_back({OperationAttr,
                        "Download a file, Upload a file, Delete a file, Rename a file, Create a directory, "
                        "Download a directory, Upload a directory or Remove a directory",
                        d.Operation, true});
    settings.push_back(
        {File1Attr,
         "First name: the remote file (download, delete), local file (upload), old name (rename), "
         "remote directory (create, download, remove) or local folder (upload); fields allowed",
         d.File1});
    settings.push_back({File2Attr,
                        "Second name: the local file (download), remote file (upload; empty lets the server "
                        "choose), new name (rename) or local folder (download a directory); fields allowed",
                        d.File2});
    return settings;
}

const TAgentType& AccessFtpType() {
    static const TAgentType type{
        "Access an FTP Server",        14, {}, false, 5, true, [] { return std::make_unique<TAccessFTP>(); },
        TAccessFtpSettings::Describe()};
    return type;
}
