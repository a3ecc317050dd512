#pragma once
#include <QString>

// One program home has one scheduler and one remote server. The instance that runs them
// holds an exclusive flock on the home's lock file for as long as it runs them; the file
// says who holds it ("pid mode"). The kernel drops the lock when that program ends, however
// it ends, so a lock is never left behind.
class TInstanceLock {
public:
    // Who holds a home's lock.
    struct Owner {
        bool held = false;
        qint64 pid = 0; // 0 when held but not yet written
        QString mode;   // "desktop" or "headless"
    };

    TInstanceLock() = default;
    ~TInstanceLock() { Release(); }
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    // Takes the lock of the home folder for this program in the given mode. False when
    // another instance holds it (*error empty) or the lock file cannot be used (*error
    // names the file and the reason).
    bool Acquire(const QString& home, const QString& mode, QString* error);
    void Release();
    bool Held() const { return fd_ >= 0; }

    // Whether an instance holds the home's lock, and which; never takes it.
    static Owner Holder(const QString& home);
    // "Another Corvane (headless, process 1234)": who holds the lock, for messages.
    static QString Describe(const Owner& owner);
    static QString LockPath(const QString& home);

private:
    int fd_ = -1;
};
