#include "platform/shellops.h"

#include "platform/files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

QString Quote(const QString& path) { return u'"' + path + u'"'; }

// Keeps the first reason: it is the one that explains the rest.
void Note(QString* error, const QString& reason) {
    if (error && error->isEmpty()) *error = reason;
}

// Files (never folders) that a mask matches, in directory order.
QStringList MatchFiles(const QString& mask) {
    const QFileInfo info(mask);
    QDir dir = info.dir();
    QStringList result;
    const QFileInfoList list =
        dir.entryInfoList({info.fileName()}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& f : list)
        if (!IsTemporaryName(f.fileName())) result << f.absoluteFilePath();
    return result;
}

// The old target stays until the new copy is complete; a copy onto itself is refused.
bool CopyFileReplacing(const QString& from, const QString& to, QString* error) {
    if (QFileInfo(to).isDir()) {
        Note(error, QStringLiteral("Cannot copy %1 over the folder %2.").arg(Quote(from), Quote(to)));
        return false;
    }
    if (!QDir().mkpath(QFileInfo(to).absolutePath())) {
        Note(error, QStringLiteral("Cannot create the folder %1.").arg(Quote(QFileInfo(to).absolutePath())));
        return false;
    }
    QString reason;
    if (CopyFileAtomically(from, to, reason)) return true;
    Note(error, reason);
    return false;
}

// Copies file by file, each replaced atomically; old files the source lacks are left alone.
bool CopyTree(const QString& from, const QString& to, QString* error) {
    if (!QDir().mkpath(to)) {
        Note(error, QStringLiteral("Cannot create the folder %1.").arg(Quote(to)));
        return false;
    }
    bool ok = true;
    QDir src(from);
    for (const QFileInfo& e : src.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (IsTemporaryName(e.fileName())) continue;
        const QString target = to + "/" + e.fileName();
        if (e.isDir() && !e.isSymLink())
            ok = CopyTree(e.absoluteFilePath(), target, error) && ok;
        else
            ok = CopyFileReplacing(e.absoluteFilePath(), target, error) && ok;
    }
    return ok;
}

// A folder copied or moved into itself would copy its own copies without end.
bool RefuseIntoItself(const QString& source, const QString& target, const char* verb, QString* error) {
    if (!IsSameOrInside(target, source)) return false;
    Note(error, QStringLiteral("Cannot %1 the folder %2 into itself (%3); nothing was written.")
                    .arg(QLatin1String(verb), Quote(source), Quote(target)));
    return true;
}

// Where one source lands: inside an existing destination folder, else at the destination.
QString TargetFor(const QString& source, const QString& destination, bool intoFolder) {
    if (intoFolder || QFileInfo(destination).isDir()) return QDir(destination).filePath(QFileInfo(source).fileName());
    return destination;
}

bool MoveOne(const QString& source, const QString& target, QString* error) {
    const QFileInfo info(source);
    if (IsSameFile(source, target)) {
        Note(error, QStringLiteral("%1 and %2 are the same file; nothing was moved.").arg(Quote(source), Quote(target)));
        return false;
    }
    if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
        Note(error, QStringLiteral("Cannot create the folder %1.").arg(Quote(QFileInfo(target).absolutePath())));
        return false;
    }
    if (info.isDir() && !info.isSymLink()) {
        if (RefuseIntoItself(source, target, "move", error)) return false;
        if (!QFileInfo::exists(target) && QDir().rename(source, target)) return true;
        // Across file systems or into an existing folder: copy, then remove the source.
        return CopyTree(source, target, error) && QDir(source).removeRecursively();
    }
    // rename() replaces the target in one step; only across file systems is it copied.
    if (std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0) return true;
    if (errno != EXDEV) {
        Note(error, QStringLiteral("Cannot move %1 to %2: %3")
                        .arg(Quote(source), Quote(target), QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    if (!CopyFileReplacing(source, target, error)) return false;
    if (QFile::remove(source)) return true;
    Note(error, QStringLiteral("Cannot remove %1 after copying it.").arg(Quote(source)));
    return false;
}

} // namespace

bool HasWildcards(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    return name.contains('*') || name.contains('?');
}

namespace {

// Applies op(file, target) to what source names: each file a wildcard mask matches, with its
// target inside the destination folder, or the one file or folder with its target.
template <typename Op>
bool EachSource(const QString& source, const QString& destination, QString* error, Op op) {
    if (source.isEmpty() || destination.isEmpty()) {
        Note(error, QStringLiteral("No source or destination specified."));
        return false;
    }
    if (HasWildcards(source)) {
        const QStringList files = MatchFiles(source);
        if (files.isEmpty()) {
            Note(error, QStringLiteral("No file matches %1.").arg(Quote(source)));
            return false;
        }
        if (!QDir().mkpath(destination)) {
            Note(error, QStringLiteral("Cannot create the folder %1.").arg(Quote(destination)));
            return false;
        }
        bool ok = true;
        for (const QString& f : files) ok = op(f, TargetFor(f, destination, true)) && ok;
        return ok;
    }
    if (!QFileInfo::exists(source)) {
        Note(error, QStringLiteral("%1 does not exist.").arg(Quote(source)));
        return false;
    }
    return op(source, TargetFor(source, destination, false));
}

} // namespace

bool ShellCopy(const QString& source, const QString& destination, QString* error) {
    return EachSource(source, destination, error, [error](const QString& from, const QString& to) {
        const QFileInfo info(from);
        if (!info.isDir()) return CopyFileReplacing(from, to, error);
        if (RefuseIntoItself(info.absoluteFilePath(), to, "copy", error)) return false;
        return CopyTree(info.absoluteFilePath(), to, error);
    });
}

bool ShellMove(const QString& source, const QString& destination, QString* error) {
    return EachSource(source, destination, error,
                      [error](const QString& from, const QString& to) { return MoveOne(from, to, error); });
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
