/*
 * Runs the HTTP Post/Get task once per record. Execute reads the settings, fills the record's
 * field references, and sends a Get, a form Post or a file Post through one THttpClient kept for
 * the whole run. Report then saves the answer with SaveResponse and logs the outcome.
 * TPostGetHttpSettings maps the settings to task attributes and a "data" child element, and
 * PostGetHttpType registers the agent together with its setting descriptions.
 */
#include "agents/net/postgethttp.h"

#include "agents/net/httpclient.h"
#include "core/docnames.h"
#include "core/helpers.h"
#include "core/passwords.h"
#include "core/substitution.h"
#include "platform/files.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

const QString UrlAttr = QStringLiteral("url");
const QString MethodAttr = QStringLiteral("method");
const QString ResponseAttr = QStringLiteral("response");
const QString UserIdAttr = QStringLiteral("userid");
const QString PasswordAttr = QStringLiteral("password");
const QString SubmitFileAttr = QStringLiteral("submitfile");
const QString ReplaceFieldsAttr = QStringLiteral("replacefields");
const QString DataElement = QStringLiteral("data");

// Writes the answer through a temporary file in the same folder and a rename, so a reader
// never sees half an answer and a failed write keeps the old file. Unlike the document saves
// it does not wait for the disk (fsync): a task may save thousands of answers in a run.
bool SaveResponse(const QString& path, const QByteArray& data, QString* error) {
    // The temporary name adds ".~" and eight hex digits of a random 32-bit number to the target,
    // as in "out.txt.~0a1b2c3d". NewOnly makes the open fail rather than share a file that already
    // exists.
    QFile tmp(path +
              QStringLiteral(".~%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
    if (!tmp.open(QIODevice::WriteOnly | QIODevice::NewOnly) || tmp.write(data) != data.size() ||
        !tmp.flush()) {
        *error = QStringLiteral("Cannot write \"%1\": %2").arg(path, tmp.errorString());
        // On any write failure the partial temporary file is deleted and the target is left
        // untouched.
        tmp.remove();
        return false;
    }
    tmp.close();
    // The names are passed in the file system's encoding, and a failed rename is reported from
    // errno.
    if (std::rename(QFile::encodeName(tmp.fileName()).constData(), QFile::encodeName(path).constData()) !=
        0) {
        *error =
            QStringLiteral("Cannot write \"%1\": %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        tmp.remove();
        return false;
    }
    return true;
}

class TPostGetHttp final : public TAgent {
public:
    bool Execute(TAgentRun& run, const QDomElement& record, QString&) override {
        // Settings are read again for every record, from this run's task node.
        TPostGetHttpSettings s;
        s.Read(run.TaskNode);
        const auto expand = [&](const QString& text) { return ExpandFields(run.TaskNode, text, record); };
        // Trimming after filling means a field that expands to blanks counts as no URL.
        const QString url = expand(s.Url).trimmed();
        if (url.isEmpty()) {
            run.AddLog(QStringLiteral("Invalid or no URL specified."));
            return false;
        }
        // One client per task run: the records of a run reuse its connection.
        if (!http_) http_ = std::make_unique<THttpClient>();
        http_->SetCredentials(expand(s.UserId), expand(DecryptPassword(s.Password)));
        const QString response = expand(s.Response);
        const QString data = expand(s.Data);

        // Method must equal one of the three names exactly; any other text, including a different
        // case, reaches the error at the end.
        if (s.Method == HttpMethods::Get) {
            // A Get passes responseRequired false, so it may run without a response file; both
            // Posts pass true.
            const THttpResult r = http_->Get(BuildGetAddress(url, data));
            return Report(run, r, response, false, QStringLiteral("HTTP Get Successful"),
                          QStringLiteral("HTTP Get Failed"));
        }
        if (s.Method == HttpMethods::Post) {
            const THttpResult r = http_->PostForm(url, ParseFormFields(data));
            return Report(run, r, response, true, QStringLiteral("HTTP Post Successful"),
                          QStringLiteral("HTTP Post Failed"));
        }
        if (s.Method == HttpMethods::PostFile) {
            QString path = expand(s.SubmitFile);
            // The filled copy keeps the file's name, in a folder of its own so runs at the
            // same time do not overwrite each other's copy; it goes when the request is done.
            QTemporaryDir copyDir(GetTempDir() + QStringLiteral("corvane-post-XXXXXX"));
            if (s.ReplaceFields) {
                QByteArray text;
                QString error;
                const QString copy = copyDir.path() + "/" + QFileInfo(path).fileName();
                // isValid is checked first, so error stays empty when the folder could not be
                // made, and that picks the temporary-folder message below.
                if (!copyDir.isValid() || !ReadWholeFile(path, text, &error) ||
                    !WriteFileAtomically(copy, expand(QString::fromUtf8(text)).toUtf8(), &error)) {
                    run.AddLog(QStringLiteral("Unexpected Error"));
                    run.AddLog(
                        error.isEmpty()
                            ? QStringLiteral("Cannot create a temporary folder in %1.").arg(GetTempDir())
                            : error);
                    return false;
                }
                // From here on, the request sends the filled copy instead of the original.
                path = copy;
            }
            const THttpResult r = http_->PostFile(url, path);
            return Report(run, r, response, true, QStringLiteral("File successfully posted."),
                          QStringLiteral("HTTP Post File Failed"));
        }
        run.AddLog(QStringLiteral("Unknown request method \"%1\": nothing was sent.").arg(s.Method));
        return false;
    }

private:
    // Saves the answer and logs the outcome: success, or the failure line and its reason.
    static bool Report(TAgentRun& run, const THttpResult& r, const QString& response, bool responseRequired,
                       const QString& success, const QString& failure) {
        // error starts as the request's own error text. On success, SaveResponse fills it only
        // when the write fails, so one non-empty check covers both cases.
        QString error = r.error;
        if (r.ok) {
            // A Post without a response file counts as failed even though the request was sent.
            if (!response.isEmpty())
                SaveResponse(response, r.body, &error);
            else if (responseRequired)
                error = QStringLiteral("No file to save the response in is specified.");
        }
        if (!error.isEmpty()) {
            run.AddLog(failure);
            run.AddLog(error);
            return false;
        }
        run.AddLog(success);
        return true;
    }

    std::unique_ptr<THttpClient> http_;
};

} // namespace

void TPostGetHttpSettings::Read(const QDomElement& task) {
    *this = {};
    // Resetting to defaults first stops values from an earlier read surviving a missing attribute.
    ReadSetting(task, UrlAttr, Url);
    ReadSetting(task, MethodAttr, Method);
    ReadSetting(task, ResponseAttr, Response);
    ReadSetting(task, UserIdAttr, UserId);
    ReadSetting(task, PasswordAttr, Password);
    ReadSetting(task, SubmitFileAttr, SubmitFile);
    // Presence is recorded apart from the value, so the dialog can tell a task that never set it
    // from one set to false.
    ReplaceFieldsSet = task.hasAttribute(ReplaceFieldsAttr);
    ReadSetting(task, ReplaceFieldsAttr, ReplaceFields);
    ReadElementSetting(task, DataElement, Data);
}

void TPostGetHttpSettings::Write(QDomElement& task) const {
    // ReplaceFieldsSet has no attribute of its own; it exists only as the result of Read.
    WriteSetting(task, UrlAttr, Url);
    WriteSetting(task, ResponseAttr, Response);
    WriteSetting(task, UserIdAttr, UserId);
    WriteSetting(task, PasswordAttr, Password);
    WriteSetting(task, MethodAttr, Method);
    WriteSetting(task, SubmitFileAttr, SubmitFile);
    WriteSetting(task, ReplaceFieldsAttr, ReplaceFields);
    WriteElementSetting(task, DataElement, Data);
}

std::vector<TSettingInfo> TPostGetHttpSettings::Describe() {
    // d supplies the default value shown in each entry.
    const TPostGetHttpSettings d;
    return {
        {UrlAttr, "The address, with http:// or https://; fields allowed", d.Url, true},
        {MethodAttr, "\"Get\", \"Post\" or \"Post File (Submit File)\"", d.Method, true},
        {ResponseAttr, "The file that receives the answer (a Post needs one); fields allowed", d.Response},
        {UserIdAttr, "User name for server authentication; fields allowed", d.UserId},
        {PasswordAttr, "Password for server authentication, stored encrypted", d.Password, false, true},
        {SubmitFileAttr, "Post File: the file sent as multipart/form-data; fields allowed", d.SubmitFile},
        {ReplaceFieldsAttr, "Post File: True sends a copy with the file's field references filled",
         SettingDefault(d.ReplaceFields)},
        {"<" + DataElement + ">",
         "Element: Get query items or Post form fields, one name=value a line (lines joined by @+@); fields "
         "allowed",
         d.Data},
    };
}

const TAgentType& PostGetHttpType() {
    // Built once, on the first call. Each call of the factory gives a new TPostGetHttp with its
    // own http_.
    static const TAgentType type{"HTTP Post/Get",
                                 30,
                                 {},
                                 false,
                                 28,
                                 true,
                                 [] { return std::make_unique<TPostGetHttp>(); },
                                 TPostGetHttpSettings::Describe()};
    return type;
}
