#include "platform/shellops.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace {

// Files (never folders) that a mask matches, in directory order.
QStringList MatchFiles(const QString& mask) {
    const QFileInfo info(mask);
    QDir dir = info.dir();
    QStringList result;
    const QFileInfoList list =
        dir.entryInfoList({info.fileName()}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& f : list) result << f.absoluteFilePath();
    return result;
}

bool CopyFileReplacing(const QString& from, const QString& to) {
    if (QFileInfo(to).isDir()) return false;
    QDir().mkpath(QFileInfo(to).absolutePath());
    if (QFile::exists(to) && !QFile::remove(to)) return false;
    return QFile::copy(from, to);
}

bool CopyTree(const QString& from, const QString& to) {
    if (!QDir().mkpath(to)) return false;
    bool ok = true;
    QDir src(from);
    for (const QFileInfo& e : src.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = to + "/" + e.fileName();
        if (e.isDir() && !e.isSymLink())
            ok = CopyTree(e.absoluteFilePath(), target) && ok;
        else
            ok = CopyFileReplacing(e.absoluteFilePath(), target) && ok;
    }
    return ok;
}

// Where one source lands: inside an existing destination folder, else at the destination.
QString TargetFor(const QString& source, const QString& destination, bool intoFolder) {
    if (intoFolder || QFileInfo(destination).isDir()) return QDir(destination).filePath(QFileInfo(source).fileName());
    return destination;
}

bool MoveOne(const QString& source, const QString& target) {
    const QFileInfo info(source);
    QDir().mkpath(QFileInfo(target).absolutePath());
    if (info.isDir() && !info.isSymLink()) {
        if (!QFileInfo::exists(target) && QDir().rename(source, target)) return true;
        // Across file systems or into an existing folder: copy, then remove the source.
        return CopyTree(source, target) && QDir(source).removeRecursively();
    }
    if (QFileInfo::exists(target) && !QFile::remove(target)) return false;
    if (QFile::rename(source, target)) return true;
    return QFile::copy(source, target) && QFile::remove(source);
}

} // namespace

bool HasWildcards(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    return name.contains('*') || name.contains('?');
}

bool ShellCopy(const QString& source, const QString& destination) {
    if (source.isEmpty() || destination.isEmpty()) return false;
    if (HasWildcards(source)) {
        const QStringList files = MatchFiles(source);
        if (files.isEmpty() || !QDir().mkpath(destination)) return false;
        bool ok = true;
        for (const QString& f : files) ok = CopyFileReplacing(f, TargetFor(f, destination, true)) && ok;
        return ok;
    }
    const QFileInfo info(source);
    if (!info.exists()) return false;
    const QString target = TargetFor(source, destination, false);
    if (info.isDir()) return CopyTree(info.absoluteFilePath(), target);
    return CopyFileReplacing(source, target);
}

bool ShellMove(const QString& source, const QString& destination) {
    if (source.isEmpty() || destination.isEmpty()) return false;
    if (HasWildcards(source)) {
        const QStringList files = MatchFiles(source);
        if (files.isEmpty() || !QDir().mkpath(destination)) return false;
        bool ok = true;
        for (const QString& f : files) ok = MoveOne(f, TargetFor(f, destination, true)) && ok;
        return ok;
    }
    if (!QFileInfo::exists(source)) return false;
    return MoveOne(source, TargetFor(source, destination, false));
}

bool ShellDelete(const QString& path) {
    if (path.isEmpty()) return false;
    if (HasWildcards(path)) {
        const QStringList files = MatchFiles(path);
        bool ok = !files.isEmpty();
        for (const QString& f : files) ok = QFile::remove(f) && ok;
        return ok;
    }
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink()) return QDir(path).removeRecursively();
    if (!info.exists() && !info.isSymLink()) return false;
    return QFile::remove(path);
}
