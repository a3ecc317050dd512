#include "agents/files/updatefile.h"

#include "agents/files/fileagent.h"
#include "core/docnames.h"
#include "core/helpers.h"
#include "core/substitution.h"
#include "platform/files.h"

#include <QFile>

namespace {

const QString OperationAttr = QStringLiteral("operation");
const QString FileNameAttr = QStringLiteral("filename");
const QString ContentsElement = QStringLiteral("contents");
const QString CreateOperation = QStringLiteral("Create a new file");

bool AppendToFile(const QString& path, const QByteArray& data, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(data) != data.size() ||
        !file.flush()) {
        error = QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

class TUpdateFile final : public TAgent {
public:
    bool Execute(TAgentRun& run, const QDomElement& record, QString&) override {
        TUpdateFileSettings settings;
        settings.Read(run.TaskNode);
        const QString path = ExpandFields(run.TaskNode, settings.FileName, record);
        if (path.isEmpty()) {
            run.AddLog(QStringLiteral("No filename specified."));
            return false;
        }
        const QByteArray data =
            (ExpandFields(run.TaskNode, settings.Contents, record) + QLatin1String("\r\n")).toUtf8();
        QString error;
        // A new file replaces the old one only once it is complete.
        const bool written = settings.Operation == CreateOperation ? WriteFileAtomically(path, data, &error)
                                                                   : AppendToFile(path, data, error);
        if (!written) run.AddLog(error);
        return written;
    }
};

} // namespace

void TUpdateFileSettings::Read(const QDomElement& task) {
    *this = {};
    OperationSet = task.hasAttribute(OperationAttr);
    ReadSetting(task, OperationAttr, Operation);
    ReadSetting(task, FileNameAttr, FileName);
    ReadElementSetting(task, ContentsElement, Contents);
}

void TUpdateFileSettings::Write(QDomElement& task) const {
    WriteSetting(task, OperationAttr, Operation);
    WriteSetting(task, FileNameAttr, FileName);
    WriteElementSetting(task, ContentsElement, Contents);
}

std::vector<TSettingInfo> TUpdateFileSettings::Describe() {
    const TUpdateFileSettings d;
    return {
        {OperationAttr, "\"Create a new file\" replaces the file; any other value adds to its end", d.Operation},
        {FileNameAttr, "The file to write; fields allowed", d.FileName, true},
        {"<" + ContentsElement + ">", "Element: the text written (lines joined by @+@), followed by a line end; fields allowed",
         d.Contents},
    };
}

const TAgentType& UpdateFileType() {
    static const TAgentType type{"Update a File", 35, {}, false, 35, true,
                                 [] { return std::make_unique<TUpdateFile>(); }, TUpdateFileSettings::Describe()};
    return type;
}
