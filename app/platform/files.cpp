/*
 * Replaces files so that a crash leaves either the old content or the complete new content, and
 * provides path helpers for POSIX systems. TAtomicFile writes into a hidden temporary beside the
 * target whose name holds the process id, fsyncs it and renames it over the target; Cancel or the
 * destructor removes an unfinished one. Each Open first clears the folder of temporaries left by
 * dead processes, at most once a minute per folder. CopyFileAtomically and WriteFileAtomically
 * call Open, Write and Commit in that order. TFileLock takes an flock-based exclusive lock, and
 * ResolvedPath, IsSameOrInside and IsSameFile compare paths after resolving links.
 */
#include "platform/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// The strerror text is decoded with the local 8-bit codec, as the system reports it.
QString SystemError(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

QString Quote(const QString& path) { return u'"' + path + u'"'; }

// ".<name>.<pid>-<n>.corvane-tmp": hidden, and the writer's id can be read back. The
// cipher library names its own ".nest.<pid>-<hex>.corvane-tmp".
const QRegularExpression& TemporaryPattern() {
    // Group 1 captures the pid that RemoveStaleTemporaries probes. The part after the dash accepts
    // digits and a to f, which covers both the decimal counter of TAtomicFile::Open and a hex
    // suffix. Example: ".report.txt.4120-7.corvane-tmp" yields pid 4120.
    static const QRegularExpression re(QStringLiteral("^\\..*\\.(\\d+)-[0-9a-f]+\\.corvane-tmp$"));
    return re;
}

// Cleans a folder of stale temporary files at most once a minute, so copying many files
// into one folder does not list it for every file.
void CleanFolderNow(const QString& folder) {
    // The map is shared by all threads, and the mutex guards every access to it.
    static QMutex mutex;
    static QHash<QString, qint64> cleaned;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    {
        QMutexLocker lock(&mutex);
        qint64& last = cleaned[folder];
        // operator[] inserts 0 for a new folder, so the first call always cleans. Example: last
        // 1000 and now 50000 returns early; now 62000 cleans and stores 62000.
        if (last != 0 && now - last < 60000) return;
        last = now;
        // Clearing the whole map bounds its size; the cost is one extra cleaning of each folder.
        if (cleaned.size() > 10000) cleaned.clear();
    }
    // The listing runs outside the lock, so threads writing into other folders are not held up.
    RemoveStaleTemporaries(folder);
}

} // namespace

TAtomicFile::TAtomicFile(QString target, bool replaceLinks) : target_(std::move(target)) {
    // Resolving the link makes the rename replace the file it leads to, not the link itself. For a
    // dangling link canonicalFilePath is empty, and the link path is kept.
    if (!replaceLinks && QFileInfo(target_).isSymLink()) {
        const QString resolved = QFileInfo(target_).canonicalFilePath();
        if (!resolved.isEmpty()) target_ = resolved;
    }
}

TAtomicFile::~TAtomicFile() { Cancel(); }

bool TAtomicFile::Open(QString& error, mode_t mode) {
    static std::atomic<unsigned> counter{0};
    const QFileInfo info(target_);
    struct stat existing {};
    bool keep = false;
    const QByteArray targetName = QFile::encodeName(target_);
    // lstat sees a link as a link, so a link target counts as absent and keeps the given mode. An
    // existing folder, FIFO or device is refused.
    if (::lstat(targetName.constData(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
        if (!S_ISREG(existing.st_mode)) {
            error = QStringLiteral("Cannot write %1: it is not a regular file.").arg(Quote(target_));
            return false;
        }
        keep = true;
        // All permission bits, including setuid, setgid and sticky, are taken over. The fchmod
        // below applies them exactly, because the mode given to open is reduced by the umask.
        mode = existing.st_mode & 07777;
    }
    CleanFolderNow(info.absolutePath());
    // O_EXCL makes creation fail when the name exists. Only EEXIST retries with the next counter;
    // any other error stops at once. After 100 collisions fd_ is still negative.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Part of the name only: the whole may already be as long as a name can be.
        temp_ = info.absolutePath() + QStringLiteral("/.%1.%2-%3.corvane-tmp")
                                          .arg(info.fileName().left(100))
                                          .arg(::getpid())
                                          .arg(counter.fetch_add(1));
        fd_ = ::open(QFile::encodeName(temp_).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd_ >= 0 || errno != EEXIST) break;
    }
    if (fd_ < 0) {
        error = QStringLiteral("Cannot write %1: %2").arg(Quote(target_), SystemError(errno));
        temp_.clear();
        return false;
    }
    if (keep) ::fchmod(fd_, mode);
    return true;
}

void TAtomicFile::SetMode(mode_t mode) {
    if (fd_ >= 0) ::fchmod(fd_, mode);
}

bool TAtomicFile::Write(const char* data, qint64 size, QString& error) {
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, static_cast<size_t>(size));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so it is reported as ENOSPC. Every failure cancels
            // and removes the temporary, so a later Commit fails with "not open".
            error = QStringLiteral("Cannot write %1: %2").arg(Quote(target_), SystemError(n < 0 ? errno : ENOSPC));
            Cancel();
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool TAtomicFile::Commit(QString& error) {
    if (fd_ < 0) {
        error = QStringLiteral("Cannot write %1: the file is not open.").arg(Quote(target_));
        return false;
    }
    // Data first on disk, then the name: a crash leaves the old file or the whole new one.
    if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
        const int code = errno;
        // fd_ is cleared before Cancel, so Cancel does not close the descriptor a second time.
        fd_ = -1;
        error = QStringLiteral("Cannot write %1: %2").arg(Quote(target_), SystemError(code));
        Cancel();
        return false;
    }
    fd_ = -1;
    // The temporary is in the target's folder, so the rename stays within one filesystem and
    // replaces the target in one step.
    if (::rename(QFile::encodeName(temp_).constData(), QFile::encodeName(target_).constData()) != 0) {
        error = QStringLiteral("Cannot write %1: %2").arg(Quote(target_), SystemError(errno));
        Cancel();
        return false;
    }
    // Clearing temp_ marks the commit, so the destructor's Cancel leaves the new target alone.
    temp_.clear();
    return true;
}

void TAtomicFile::Cancel() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.isEmpty()) ::unlink(QFile::encodeName(temp_).constData());
    temp_.clear();
}

TFileLock::TFileLock(const QString& path) {
    // The lock file is created if absent, with owner-only permissions, and is never deleted here.
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Each open has its own lock, so two threads of this process exclude each other too.
    while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
        // Interrupted waits retry. Any other flock error closes the file, leaving Held() false and
        // errno in the message.
        if (errno == EINTR) continue;
        ::close(fd_);
        fd_ = -1;
    }
    if (fd_ < 0) error_ = QStringLiteral("Cannot lock %1: %2").arg(Quote(path), SystemError(errno));
}

TFileLock::~TFileLock() {
    if (fd_ >= 0) ::close(fd_); // releases the lock
}

bool IsTemporaryName(const QString& fileName) { return TemporaryPattern().match(fileName).hasMatch(); }

int RemoveStaleTemporaries(const QString& folder) {
    int removed = 0;
    const QStringList names = QDir(folder).entryList({QStringLiteral(".*.corvane-tmp")},
                                                     QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const auto match = TemporaryPattern().match(name);
        if (!match.hasMatch()) continue;
        const pid_t pid = static_cast<pid_t>(match.captured(1).toLongLong());
        // Our own process may still be writing it; another live process certainly is.
        if (pid == ::getpid() || pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        if (QFile::remove(QDir(folder).filePath(name))) ++removed;
    }
    return removed;
}

bool IsSameFile(const QString& a, const QString& b) {
    struct stat first {}, second {};
    return ::stat(QFile::encodeName(a).constData(), &first) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

QString ResolvedPath(const QString& path) {
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList rest;
    // Example: for "/srv/out/new/file.txt" where only "/srv/out" exists, rest becomes [new,
    // file.txt]. The result is the canonical form of /srv/out followed by "/new/file.txt".
    while (!QFileInfo::exists(existing) && existing != QLatin1String("/")) {
        rest.prepend(QFileInfo(existing).fileName());
        existing = QFileInfo(existing).path();
    }
    QString resolved = QFileInfo(existing).canonicalFilePath();
    if (resolved.isEmpty()) resolved = existing;
    // The slash test avoids "//" when the resolved ancestor is the root.
    for (const QString& part : rest) resolved += (resolved.endsWith(u'/') ? QString() : QStringLiteral("/")) + part;
    return resolved;
}

bool IsSameOrInside(const QString& path, const QString& folder) {
    const QString p = ResolvedPath(path);
    QString f = ResolvedPath(folder);
    if (p == f) return true;
    // The trailing slash keeps "/data2/x" from counting as inside "/data". Equal paths were
    // handled above.
    if (!f.endsWith(u'/')) f += u'/';
    return p.startsWith(f);
}

bool CopyFileAtomically(const QString& source, const QString& target, QString& error) {
    // Device and inode catch a link or a second path to the same file, which a plain string
    // compare would miss.
    if (IsSameFile(source, target)) {
        error = QStringLiteral("%1 and %2 are the same file; nothing was copied.").arg(Quote(source), Quote(target));
        return false;
    }
    const QByteArray sourceName = QFile::encodeName(source);
    // O_NONBLOCK keeps open from waiting on a FIFO with no writer; fstat then rejects anything
    // that is not a regular file.
    const int in = ::open(sourceName.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (in < 0 || ::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = QStringLiteral("Cannot read %1: %2")
                    .arg(Quote(source), in < 0 ? SystemError(errno) : QStringLiteral("it is not a regular file."));
        if (in >= 0) ::close(in);
        return false;
    }
    TAtomicFile out(target);
    if (!out.Open(error)) {
        ::close(in);
        return false;
    }
    // The source's mode overrides the kept mode of an existing target, so the copy gets exactly
    // the source's permission bits.
    out.SetMode(st.st_mode & 07777);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), static_cast<size_t>(buffer.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = QStringLiteral("Cannot read %1: %2").arg(Quote(source), SystemError(errno));
            ::close(in);
            return false;
        }
        if (n == 0) break;
        // A failed Write has already cancelled out, so only the source descriptor is left to
        // close.
        if (!out.Write(buffer.constData(), n, error)) {
            ::close(in);
            return false;
        }
    }
    ::close(in);
    if (!out.Commit(error)) return false;
    // The times are set after the rename, on the final name, and a failure there is ignored.
    // Nanoseconds are cut to microseconds; for example 123456789 ns becomes 123456 µs.
    const struct timeval times[2] = {{st.st_atim.tv_sec, st.st_atim.tv_nsec / 1000},
                                     {st.st_mtim.tv_sec, st.st_mtim.tv_nsec / 1000}};
    ::utimes(QFile::encodeName(target).constData(), times);
    return true;
}

bool WriteFileAtomically(const QString& path, const QByteArray& data, QString* error, mode_t newMode) {
    QString reason;
    TAtomicFile f(path);
    // Short-circuit order: Write runs only after a successful Open, and Commit only after all data
    // is written. f's destructor removes the temporary after any failure.
    const bool ok = f.Open(reason, newMode) && f.Write(data, reason) && f.Commit(reason);
    if (!ok && error) *error = reason;
    return ok;
}

bool ReadWholeFile(const QString& path, QByteArray& data, QString* error, qint64 maxSize) {
    QFile f(path);
    const QFileInfo info(path);
    QString reason;
    // A missing path passes the first two tests, since its size reads as 0, and then fails at open
    // with Qt's error string.
    if (info.exists() && !info.isFile())
        reason = QStringLiteral("it is not a regular file");
    else if (info.size() > maxSize)
        reason = QStringLiteral("it is larger than %1 bytes").arg(maxSize);
    else if (!f.open(QIODevice::ReadOnly))
        reason = f.errorString();
    if (!reason.isEmpty()) {
        if (error) *error = QString("Cannot read \"%1\": %2").arg(path, reason);
        return false;
    }
    data = f.readAll();
    return true;
}
