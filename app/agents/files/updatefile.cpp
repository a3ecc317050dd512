#include "agents/files/updatefile.h"

#include "agents/files/fileagent.h"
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

} // namespace

TUpdateFile::TUpdateFile() {
    Caption = QStringLiteral("Update a File");
    ImageIndex = 35;
}

bool TUpdateFile::Execute(const QDomElement& record, QString&) {
    return RunLogged(*this, [&] {
        const QString path = ExpandFields(TaskNode, GetAttr(TaskNode, FileNameAttr), record);
        if (path.isEmpty()) {
            AddLog(QStringLiteral("No filename specified."));
            return false;
        }
        const QString contents = DecodeLines(FindChild(TaskNode, ContentsElement).text());
        const QByteArray data = (ExpandFields(TaskNode, contents, record) + QLatin1String("\r\n")).toUtf8();
        QString error;
        // A new file replaces the old one only once it is complete.
        const bool written = GetAttr(TaskNode, OperationAttr, CreateOperation) == CreateOperation
                                 ? WriteFileAtomically(path, data, &error)
                                 : AppendToFile(path, data, error);
        if (!written) AddLog(error);
        return written;
    });
}
