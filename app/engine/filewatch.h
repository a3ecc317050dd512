#pragma once
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

// Tells when a file has changed on disk: written in place, or replaced by a rename (how
// most editors and the program itself save). The folder is watched too, because a watch
// on the file itself ends when the file is replaced. Bursts of changes (a save in several
// writes) give one changed() once the file has been quiet for a moment; a change of the
// folder that leaves the file as it was (another file written beside it) gives none.
class TFileWatch final : public QObject {
    Q_OBJECT
public:
    explicit TFileWatch(const QString& path, int quietMs = 300, QObject* parent = nullptr);

    // Watches another file; what it holds now counts as seen.
    void SetPath(const QString& path);
    const QString& Path() const { return path_; }

signals:
    void changed();

private:
    struct Identity {
        bool exists = false;
        quint64 device = 0, inode = 0;
        qint64 size = 0, mtimeNs = 0, ctimeNs = 0;
        bool operator==(const Identity&) const = default;
    };
    static Identity Stat(const QString& path);
    void Rewatch();
    void Check();

    QString path_;
    Identity seen_;
    QFileSystemWatcher watcher_;
    QTimer quiet_;
};
