/*
 * Runs the ZIP task with libzip in one of two modes. It either adds the files a wildcard mask
 * matches to an archive, creating the archive when absent, or extracts a whole archive into a
 * folder. Execute reads the settings, expands fields in the paths and calls Zip or Unzip; their
 * errors leave as TAgentError exceptions. The Archive wrapper owns the libzip handle, so an
 * archive changes only through a successful Close and is otherwise discarded. Extraction first
 * checks every entry name, then creates folders one level at a time and compares resolved paths
 * with the output folder.
 */
#include "agents/files/zipfiles.h"

#include "agents/files/fileagent.h"
#include "agents/files/filepaths.h"
#include "core/docnames.h"
#include "core/helpers.h"
#include "core/substitution.h"
#include "platform/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <zip.h>

namespace {

const QString OperationAttr = QStringLiteral("operation");
const QString FilesToZipAttr = QStringLiteral("filestozip");
const QString ZipFileAttr = QStringLiteral("zipfile");
const QString OutputAttr = QStringLiteral("output");

QString ErrorText(zip_error_t* error) {
    return QString::fromUtf8(zip_error_strerror(error));
}

// Owns an open archive; one that is never closed successfully is discarded unchanged.
class Archive {
public:
    // libzip reports an open failure as a bare code. It is turned into text through a temporary
    // zip_error_t, which is released with zip_error_fini before the throw.
    Archive(const QString& path, int flags) : path_(path) {
        int code = 0;
        handle_ = zip_open(QFile::encodeName(path).constData(), flags, &code);
        if (!handle_) {
            zip_error_t error;
            zip_error_init_with_code(&error, code);
            const QString reason = ErrorText(&error);
            zip_error_fini(&error);
            throw TAgentError{QStringLiteral("Cannot open ZIP file %1: %2").arg(Quoted(path), reason)};
        }
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;
    // Runs with the handle still set when Close was never called or threw; zip_discard then frees
    // it without writing.
    ~Archive() {
        if (handle_) zip_discard(handle_);
    }

    zip_t* get() const { return handle_; }
    // Reads the handle's most recent error, so it is meaningful only right after a failed libzip
    // call on this archive.
    QString LastError() const { return QString::fromUtf8(zip_strerror(handle_)); }

    // libzip writes the new archive to a temporary file beside the old one and renames it
    // into place only when complete, so a failure here leaves the old archive as it was.
    void Close() {
        if (zip_close(handle_) != 0)
            throw TAgentError{
                QStringLiteral("Cannot write ZIP file %1: %2").arg(Quoted(path_), LastError())};
        // Cleared only after success, so the destructor does not touch a handle that zip_close has
        // already freed.
        handle_ = nullptr;
    }

private:
    QString path_;
    zip_t* handle_ = nullptr;
};

// The end-of-central-directory record of an archive without entries.
void CreateEmptyArchive(const QString& path) {
    QByteArray empty("PK\x05\x06");
    empty.append(18, '\0');
    QString error;
    // WriteFileAtomically reports failure through error, which becomes the exception text.
    if (!WriteFileAtomically(path, empty, &error)) throw TAgentError{error};
}

// Entries are named by the file's full path without the leading "/", so extracting the
// archive elsewhere recreates the folders under the output folder.
QString EntryName(const QString& path) {
    // absoluteFilePath resolves a relative path against the current folder, and cleanPath removes
    // "." and ".." parts. For example, "/home/u/../u/a.txt" becomes the entry "home/u/a.txt".
    QString name = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (name.startsWith(u'/'))
        name.remove(0, 1);
    return name;
}

void AddFile(Archive& archive, const QString& archivePath, const QString& path) {
    const QByteArray entry = EntryName(path).toUtf8();
    // Start 0 and length -1 take the whole file. If zip_source_file fails, index stays -1 and the
    // throw below reports the archive's last error.
    zip_source_t* source = zip_source_file(archive.get(), QFile::encodeName(path).constData(), 0, -1);
    zip_int64_t index = -1;
    if (source) {
        // ZIP_FL_OVERWRITE replaces an entry of the same name, so zipping a file again updates it
        // instead of adding a duplicate. The source passes to the archive only on success, which
        // is why it is freed here on failure.
        index = zip_file_add(archive.get(), entry.constData(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        if (index < 0) zip_source_free(source);
    }
    // Empty files are stored uncompressed; others use deflate at level 9. The || short-circuits,
    // so compression is never set for a failed add.
    const bool empty = QFileInfo(path).size() == 0;
    if (index < 0 || zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index),
                                              empty ? ZIP_CM_STORE : ZIP_CM_DEFLATE, empty ? 0 : 9) != 0)
        throw TAgentError{QStringLiteral("Cannot add %1 to ZIP file %2: %3")
                                 .arg(Quoted(path), Quoted(archivePath), archive.LastError())};
}

void Zip(const QString& archivePath, const QString& mask) {
    // zip_open without ZIP_CREATE fails on a missing file, so a new archive starts as the empty
    // one written here.
    if (!QFileInfo::exists(archivePath)) CreateEmptyArchive(archivePath);
    Archive archive(archivePath, 0);
    const QString folder = FolderPart(mask);
    // The archive may lie in the folder it collects; it never goes into itself.
    const QString self = QFileInfo(archivePath).canonicalFilePath();
    // Each matched name is appended directly to the mask's folder part to form its path.
    for (const QString& name : MatchingFiles(folder, NamePart(mask))) {
        const QString path = folder + name;
        if (QFileInfo(path).canonicalFilePath() != self) AddFile(archive, archivePath, path);
    }
    // The archive file is not changed before this call. An exception from AddFile leaves the
    // Archive destructor to discard every addition.
    archive.Close();
}

// True when the entry name stays inside the folder it is extracted to: relative, and no
// part climbs out.
bool IsContained(const QString& name) {
    // "a/b.txt" and "a/./b" pass, while "/etc/x", "../x" and "a/../../x" fail. "a/../b" is refused
    // too, because any ".." part counts.
    if (name.startsWith(u'/')) return false;
    const QStringList parts = name.split(u'/');
    return !parts.contains(QStringLiteral(".."));
}

bool IsInside(const QString& path, const QString& folder) {
    // Adding the slash keeps a sibling with a longer name out. With folder "/out", "/out/a" is
    // inside but "/outside/a" is not.
    return path == folder || path.startsWith(folder.endsWith(u'/') ? folder : folder + u'/');
}

struct Entry {
    zip_uint64_t index;
    QString name;
};

// Every entry is checked before anything is written, so a refused archive writes nothing.
std::vector<Entry> CheckedEntries(Archive& archive, const QString& archivePath) {
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)));
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        zip_stat_t st;
        if (zip_stat_index(archive.get(), i, 0, &st) != 0)
            throw TAgentError{QStringLiteral("Cannot read entry %1 of ZIP file %2: %3")
                                     .arg(i + 1)
                                     .arg(Quoted(archivePath), archive.LastError())};
        // An entry whose name libzip does not report becomes an empty name and is refused with the
        // outside-folder message.
        const QString name = (st.valid & ZIP_STAT_NAME) ? QString::fromUtf8(st.name) : QString();
        if (name.isEmpty() || !IsContained(name))
            throw TAgentError{
                QStringLiteral("ZIP file %1: entry %2 would be written outside the output folder; "
                               "nothing was extracted.")
                    .arg(Quoted(archivePath), Quoted(name))};
        // Only stored and deflated entries are accepted; an entry whose method libzip does not
        // report counts as unsupported.
        const bool supported = (st.valid & ZIP_STAT_COMP_METHOD) &&
                               (st.comp_method == ZIP_CM_STORE || st.comp_method == ZIP_CM_DEFLATE);
        const bool encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        if (!supported || encrypted) throw TAgentError{"Cannot process this file: " + name + " "};
        entries.push_back({i, name});
    }
    return entries;
}

void ExtractFile(Archive& archive, const QString& archivePath, const Entry& entry, const QString& target) {
    // The new file replaces a link by rename, never writing through it; the old file stays
    // until the new one is complete.
    TAtomicFile out(target, /*replaceLinks*/ true);
    QString error;
    if (!out.Open(error)) throw TAgentError{error};
    zip_file_t* file = zip_fopen_index(archive.get(), entry.index, 0);
    if (!file)
        throw TAgentError{QStringLiteral("Cannot extract %1 from ZIP file %2: %3")
                                 .arg(Quoted(entry.name), Quoted(archivePath), archive.LastError())};
    // Data moves in 64 KiB chunks (1 << 16 bytes), so memory use does not grow with the entry's
    // size.
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    zip_int64_t n = 0;
    bool written = true;
    // zip_fread returns 0 at the end of the entry and a negative value on a read error. A failed
    // write ends the loop with written false.
    while ((n = zip_fread(file, buffer.data(), static_cast<zip_uint64_t>(buffer.size()))) > 0)
        if (!(written = out.Write(buffer.constData(), n, error))) break;
    // The read error text is taken before zip_fclose frees the file it belongs to.
    const QString readError = n < 0 ? QString::fromUtf8(zip_file_strerror(file)) : QString();
    zip_fclose(file);
    // A write failure is reported ahead of a read failure, and Commit runs only when both reading
    // and writing succeeded.
    if (!written) throw TAgentError{error};
    if (n < 0)
        throw TAgentError{QStringLiteral("Cannot extract %1 from ZIP file %2: %3")
                                 .arg(Quoted(entry.name), Quoted(archivePath), readError)};
    if (!out.Commit(error)) throw TAgentError{error};
}

// Creates the folders of an entry one level at a time below root, refusing a link or a
// file on the way before anything is created through it.
void CreateEntryFolders(const QString& root, const QString& relative, const QString& archivePath,
                        const QString& entryName) {
    QString path = root;
    // relative begins with "/" because root was cut from its front, and SkipEmptyParts drops the
    // resulting empty part.
    for (const QString& part : relative.split(u'/', Qt::SkipEmptyParts)) {
        path += u'/' + part;
        const QFileInfo info(path);
        // Checked before isDir, because QFileInfo::isDir follows links and would accept a link to
        // a folder.
        if (info.isSymLink())
            throw TAgentError{
                QStringLiteral("ZIP file %1: entry %2 would be written outside the output folder, through "
                               "the link %3.")
                    .arg(Quoted(archivePath), Quoted(entryName), Quoted(path))};
        if (info.isDir()) continue;
        // A non-folder already at the path, or a failed mkdir, stops extraction.
        if (info.exists() || !QDir().mkdir(path))
            throw TAgentError{QStringLiteral("Cannot create the folder %1.").arg(Quoted(path))};
    }
}

void Unzip(const QString& archivePath, const QString& output) {
    // With ZIP_RDONLY the archive is only read, so the destructor's discard leaves it unchanged.
    Archive archive(archivePath, ZIP_RDONLY);
    const std::vector<Entry> entries = CheckedEntries(archive, archivePath);
    if (!QDir().mkpath(output))
        throw TAgentError{QStringLiteral("Cannot create the output folder %1.").arg(Quoted(output))};
    // Canonicalising resolves links in the output path itself, so later checks compare real paths;
    // if output is a link, root is its target.
    const QString root = QFileInfo(output).canonicalFilePath();
    for (const Entry& entry : entries) {
        // For root "/out" and entry "a/b/c.txt", target is "/out/a/b/c.txt", folder is "/out/a/b"
        // and the relative part is "/a/b", so "/out/a" and then "/out/a/b" are created. For
        // "a/b/", cleanPath drops the trailing slash and the folder is the target itself.
        const QString target = root + u'/' + QDir::cleanPath(entry.name);
        const bool isFolder = entry.name.endsWith(u'/');
        const QString folder = isFolder ? target : QFileInfo(target).path();
        CreateEntryFolders(root, folder.mid(root.size()), archivePath, entry.name);
        // A link already in the output folder could lead elsewhere.
        if (!IsInside(QFileInfo(folder).canonicalFilePath(), root))
            throw TAgentError{
                QStringLiteral("ZIP file %1: entry %2 would be written outside the output folder.")
                    .arg(Quoted(archivePath), Quoted(entry.name))};
        if (!isFolder) ExtractFile(archive, archivePath, entry, target);
    }
}

class TZipFiles final : public TAgent {
public:
    // Missing settings are logged and return false, while archive and extraction errors are thrown
    // rather than returned.
    bool Execute(TAgentRun& run, const QDomElement& record, QString&) override {
        TZipFilesSettings settings;
        settings.Read(run.TaskNode);
        const QString archivePath = ExpandFields(run.TaskNode, settings.ZipFile, record);
        if (archivePath.isEmpty()) {
            run.AddLog(QStringLiteral("No ZIP filename specified."));
            return false;
        }
        // The operation is matched case-insensitively, and any value other than "ZIP" runs an
        // extraction.
        if (settings.Operation.toUpper() == QLatin1String("ZIP")) {
            const QString mask = ExpandFields(run.TaskNode, settings.FilesToZip, record);
            if (mask.isEmpty()) {
                run.AddLog(QStringLiteral("No ZIP task."));
                return false;
            }
            Zip(archivePath, mask);
            run.AddLog(mask + " successfully added to " + archivePath);
            return true;
        }
        const QString output = ExpandFields(run.TaskNode, settings.Output, record);
        if (output.isEmpty()) {
            run.AddLog(QStringLiteral("No output directory specified."));
            return false;
        }
        // Only extraction needs an existing archive, since Zip creates one.
        if (!QFileInfo(archivePath).isFile()) {
            run.AddLog("ZIP File " + archivePath + " does not exist.");
            return false;
        }
        Unzip(archivePath, output);
        run.AddLog(archivePath + " successfully extracted to " + output);
        return true;
    }
};

} // namespace

void TZipFilesSettings::Read(const QDomElement& task) {
    *this = {};
    ReadSetting(task, OperationAttr, Operation);
    ReadSetting(task, FilesToZipAttr, FilesToZip);
    ReadSetting(task, ZipFileAttr, ZipFile);
    ReadSetting(task, OutputAttr, Output);
}

void TZipFilesSettings::Write(QDomElement& task) const {
    WriteSetting(task, OperationAttr, Operation);
    WriteSetting(task, FilesToZipAttr, FilesToZip);
    WriteSetting(task, ZipFileAttr, ZipFile);
    WriteSetting(task, OutputAttr, Output);
}

std::vector<TSettingInfo> TZipFilesSettings::Describe() {
    // A default-built instance supplies the default value shown for each setting.
    const TZipFilesSettings d;
    return {
        {OperationAttr, "ZIP adds files to an archive, UNZIP extracts one", d.Operation, true},
        {FilesToZipAttr, "ZIP: the files to add, a path with the wildcards * and ?; fields allowed", d.FilesToZip},
        {ZipFileAttr, "The ZIP archive; fields allowed", d.ZipFile, true},
        {OutputAttr, "UNZIP: the folder to extract into; fields allowed", d.Output},
    };
}

const TAgentType& ZipFilesType() {
    // Built once, on the first call; the factory gives each run a new TZipFiles.
    static const TAgentType type{"Zip and Unzip files", 37, {}, false, 37, true,
                                 [] { return std::make_unique<TZipFiles>(); }, TZipFilesSettings::Describe()};
    return type;
}
