#pragma once
#include <QByteArray>
#include <QString>

#include <sys/types.h>

// Writes a whole file through a temporary file in the same folder and a rename, so the
// old content stays intact when anything fails. On failure returns false and, when
// given, sets *error to a text naming the file and the reason. A rewritten file keeps
// its mode; a new one gets newMode less the umask.
bool WriteFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr,
                         mode_t newMode = 0666);

// Reads a whole file; false with *error naming the file and the reason. Only regular
// files are read (a FIFO would block, a device never ends), up to maxSize bytes.
bool ReadWholeFile(const QString& path, QByteArray& data, QString* error = nullptr,
                   qint64 maxSize = qint64(1) << 30);

// A file written beside its target under a temporary name and renamed over it only when
// complete and flushed, so a full disk, an error or a kill never leaves a partial target.
// Every write is checked. The temporary name holds the writer's process id, so a later
// writer can tell stale ones (RemoveStaleTemporaries) from those still being written.
class TAtomicFile {
public:
    // A target that is a link is written where it leads, unless replaceLinks: then the link
    // itself is replaced (extracted files must never be written through a planted link).
    explicit TAtomicFile(QString target, bool replaceLinks = false);
    ~TAtomicFile();                     // removes the temporary file unless committed
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    // A new file gets mode less the umask; an existing target's mode is kept.
    bool Open(QString& error, mode_t mode = 0666);
    void SetMode(mode_t mode);          // exactly this mode, umask aside
    bool Write(const char* data, qint64 size, QString& error);
    bool Write(const QByteArray& data, QString& error) { return Write(data.constData(), data.size(), error); }
    bool Commit(QString& error);
    void Cancel();
    const QString& TemporaryPath() const { return temp_; }

private:
    QString target_;
    QString temp_;
    int fd_ = -1;
};

// An exclusive lock on a lock file, held until destroyed; other threads and processes that
// lock the same path wait. Without a lock (the file cannot be opened) Held() is false.
class TFileLock {
public:
    explicit TFileLock(const QString& path);
    ~TFileLock();
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;
    bool Held() const { return fd_ >= 0; }
    const QString& Error() const { return error_; }

private:
    int fd_ = -1;
    QString error_;
};

// True when the temporary name was made by TAtomicFile (for any target).
bool IsTemporaryName(const QString& fileName);
// Removes the temporary files in folder whose writing process is gone; returns how many.
int RemoveStaleTemporaries(const QString& folder);

// Copies a regular file through a TAtomicFile; keeps the source's mode and modification
// time. Fails, touching nothing, when source and target are the same file.
bool CopyFileAtomically(const QString& source, const QString& target, QString& error);

// True when both paths name one existing file or folder (same device and inode).
bool IsSameFile(const QString& a, const QString& b);
// The path with links resolved, for a path that need not exist yet: the nearest existing
// ancestor is resolved and the rest appended.
QString ResolvedPath(const QString& path);
// True when path is folder itself or lies anywhere below it (links resolved).
bool IsSameOrInside(const QString& path, const QString& folder);
