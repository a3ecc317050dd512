/*
 * Turns raw watcher events into one debounced changed(): each file or folder event restarts a
 * single-shot quiet timer, and only when it fires does Check stat the file and compare device,
 * inode, size and both timestamps with the identity last seen. SetPath clears the watch list and
 * records the file's present identity, so only later changes count.
 */
#include "engine/filewatch.h"

#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

TFileWatch::TFileWatch(const QString& path, int quietMs, QObject* parent) : QObject(parent) {
    quiet_.setSingleShot(true);
    quiet_.setInterval(quietMs);
    connect(&quiet_, &QTimer::timeout, this, &TFileWatch::Check);
    // A burst of events keeps restarting the timer, so Check runs once, quietMs after the last
    // event.
    connect(&watcher_, &QFileSystemWatcher::fileChanged, &quiet_, qOverload<>(&QTimer::start));
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, &quiet_, qOverload<>(&QTimer::start));
    SetPath(path);
}

void TFileWatch::SetPath(const QString& path) {
    if (!watcher_.files().isEmpty()) watcher_.removePaths(watcher_.files());
    if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
    path_ = path;
    seen_ = Stat(path_);
    Rewatch();
}

TFileWatch::Identity TFileWatch::Stat(const QString& path) {
    struct stat st {};
    // A missing or unreadable file gives a default Identity with exists false, so a delete
    // followed by a recreate compares unequal.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return {true,
            quint64(st.st_dev),
            quint64(st.st_ino),
            qint64(st.st_size),
            qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// A replaced file drops out of the watch list; the new one is added again.
void TFileWatch::Rewatch() {
    const QString folder = QFileInfo(path_).absolutePath();
    if (!watcher_.directories().contains(folder)) watcher_.addPath(folder);
    if (QFileInfo::exists(path_) && !watcher_.files().contains(path_)) watcher_.addPath(path_);
}

void TFileWatch::Check() {
    Rewatch();
    const Identity now = Stat(path_);
    if (now == seen_) return;
    seen_ = now;
    // A file that is gone (mid-save, or deleted) is no document to load; its return is.
    if (now.exists) emit changed();
}
