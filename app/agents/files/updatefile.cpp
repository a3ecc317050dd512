/*
 * Writes a task's text, with fields filled in from the record and a CR LF added, to a file.
 * Execute chooses by the exact operation text: "Create a new file" hands the bytes to
 * WriteFileAtomically, and any other value appends through AppendToFile. AppendToFile uses POSIX
 * calls so that it can undo a partial append.
 */
#include "agents/files/updatefile.h"

#include "agents/files/fileagent.h"
#include "core/docnames.h"
#include "core/helpers.h"
#include "core/substitution.h"
#include "platform/files.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString OperationAttr = QStringLiteral("operation");
const QString FileNameAttr = QStringLiteral("filename");
const QString ContentsElement = QStringLiteral("contents");
const QString CreateOperation = QStringLiteral("Create a new file");

// Appends the whole record or nothing: a short or failed write cuts the file back to its
// previous length. Only regular files are appended to (a FIFO would block the run).
bool AppendToFile(const QString& path, const QByteArray& data, QString& error) {
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK keeps the open from waiting on a FIFO, and the fstat check then refuses anything
    // but a regular file. A new file is created with mode 0666 less the umask.
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = QStringLiteral("Cannot write \"%1\": %2")
                    .arg(path, fd < 0 ? QString::fromLocal8Bit(std::strerror(errno))
                                      : QStringLiteral("it is not a regular file"));
        if (fd >= 0) ::close(fd);
        return false;
    }
    // The length before writing is where ftruncate cuts the file back to on failure.
    const off_t before = st.st_size;
    const char* p = data.constData();
    qint64 left = data.size();
    int code = 0;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        // An interrupted write is retried with the same bytes.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes would loop forever, so it is reported as a full disk.
            code = n < 0 ? errno : ENOSPC;
            break;
        }
        p += n;
        left -= n;
    }
    // fsync makes delayed write errors show up here, before success is reported.
    if (code == 0 && ::fsync(fd) != 0) code = errno;
    if (code != 0) (void)::ftruncate(fd, before);
    // An error from close counts only when nothing failed earlier, so the first cause is the one
    // reported.
    if (::close(fd) != 0 && code == 0) code = errno;
    if (code != 0) {
        error = QStringLiteral("Cannot write \"%1\": %2").arg(path, QString::fromLocal8Bit(std::strerror(code)));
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
        // The path is checked after expansion, so a field that fills in nothing also fails the
        // run.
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
    // OperationSet tells the dialog whether to preselect the stored operation; it comes from the
    // attribute itself.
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
    // Built once on the first call and shared.
    static const TAgentType type{"Update a File", 35, {}, false, 35, true,
                                 [] { return std::make_unique<TUpdateFile>(); }, TUpdateFileSettings::Describe()};
    return type;
}
