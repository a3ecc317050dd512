#include "core/instancelock.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const char* LockFileName = "instance.lock";

QString Reason() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The "pid mode" text of the lock file; empty while its holder has not written it yet.
QString ReadOwnerText(int fd) {
    char buffer[128];
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    return n > 0 ? QString::fromLatin1(buffer, int(n)).trimmed() : QString();
}

} // namespace

QString TInstanceLock::LockPath(const QString& home) {
    return QDir(home).filePath(QString::fromLatin1(LockFileName));
}

bool TInstanceLock::Acquire(const QString& home, const QString& mode, QString* error) {
    Release();
    if (error) error->clear();
    const QString path = LockPath(home);
    // Close-on-exec: programs that runs start must not keep the home locked after we end.
    const QByteArray name = QFile::encodeName(path);
    int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A home that became read-only still has its lock file; a lock works on it, the line not.
    const bool writable = fd >= 0;
    if (fd < 0) fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = QString("Cannot open the lock file \"%1\": %2.").arg(path, Reason());
        return false;
    }
    // Holder() takes a shared lock for an instant; a few tries tell that from a real owner.
    for (int attempt = 0;; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
        if (errno != EWOULDBLOCK || attempt == 4) {
            if (errno != EWOULDBLOCK && error)
                *error = QString("Cannot lock the file \"%1\": %2.").arg(path, Reason());
            ::close(fd);
            return false;
        }
        QThread::msleep(20);
    }
    const QByteArray text = QByteArray::number(qint64(::getpid())) + ' ' + mode.toLatin1() + '\n';
    if (writable &&
        (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.constData(), size_t(text.size()), 0) != text.size())) {
        if (error) *error = QString("Cannot write the lock file \"%1\": %2.").arg(path, Reason());
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void TInstanceLock::Release() {
    if (fd_ < 0) return;
    // The file stays: removing it would let a newcomer lock a fresh file while another
    // still waits on the old one.
    [[maybe_unused]] const int cleared = ::ftruncate(fd_, 0);
    ::close(fd_);
    fd_ = -1;
}

TInstanceLock::Owner TInstanceLock::Holder(const QString& home) {
    Owner owner;
    const int fd = ::open(QFile::encodeName(LockPath(home)).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return owner; // never locked
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
        ::close(fd);
        return owner;
    }
    owner.held = true;
    // The holder writes its line right after locking; give it a moment.
    QString text = ReadOwnerText(fd);
    for (int i = 0; i < 10 && text.isEmpty(); ++i) {
        QThread::msleep(10);
        text = ReadOwnerText(fd);
    }
    ::close(fd);
    owner.pid = text.section(' ', 0, 0).toLongLong();
    owner.mode = text.section(' ', 1, 1);
    return owner;
}

QString TInstanceLock::Describe(const Owner& owner) {
    QStringList what;
    if (!owner.mode.isEmpty()) what << owner.mode;
    if (owner.pid > 0) what << QString("process %1").arg(owner.pid);
    return what.isEmpty() ? QString("Another Corvane") : QString("Another Corvane (%1)").arg(what.join(", "));
}
