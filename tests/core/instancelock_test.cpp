#include "core/instancelock.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

// Two locks on one home: the second is refused and learns who holds it; after the first
// lets go, the home is free again.
TEST(InstanceLock, OneHolderPerHomeWhoIsNamed) {
    QTemporaryDir home;
    EXPECT_FALSE(TInstanceLock::Holder(home.path()).held); // never locked: no file yet

    TInstanceLock first;
    QString error;
    ASSERT_TRUE(first.Acquire(home.path(), "desktop", &error)) << error.toStdString();
    EXPECT_TRUE(first.Held());
    const TInstanceLock::Owner owner = TInstanceLock::Holder(home.path());
    EXPECT_TRUE(owner.held);
    EXPECT_EQ(owner.pid, qint64(::getpid()));
    EXPECT_EQ(owner.mode, "desktop");
    EXPECT_EQ(TInstanceLock::Describe(owner),
              QString("Another Corvane (desktop, process %1)").arg(::getpid()));

    TInstanceLock second;
    EXPECT_FALSE(second.Acquire(home.path(), "headless", &error));
    EXPECT_TRUE(error.isEmpty()) << error.toStdString(); // taken, not broken
    EXPECT_FALSE(second.Held());

    first.Release();
    EXPECT_FALSE(TInstanceLock::Holder(home.path()).held);
    ASSERT_TRUE(second.Acquire(home.path(), "headless", &error)) << error.toStdString();
    EXPECT_EQ(TInstanceLock::Holder(home.path()).mode, "headless");
}

// A program that a run started (and that may outlive us) must not keep the home locked.
TEST(InstanceLock, ProgramsStartedMeanwhileDoNotKeepTheLock) {
    QTemporaryDir home;
    QProcess child;
    {
        TInstanceLock lock;
        QString error;
        ASSERT_TRUE(lock.Acquire(home.path(), "headless", &error)) << error.toStdString();
        child.start("/bin/sleep", {"30"});
        ASSERT_TRUE(child.waitForStarted(10000));
    }
    EXPECT_FALSE(TInstanceLock::Holder(home.path()).held);
    child.kill();
    child.waitForFinished(10000);
}

TEST(InstanceLock, AFolderThatCannotHoldTheLockFileIsNamed) {
    TInstanceLock lock;
    QString error;
    EXPECT_FALSE(lock.Acquire("/no/such/folder", "headless", &error));
    EXPECT_TRUE(error.startsWith("Cannot open the lock file \"/no/such/folder/instance.lock\": "))
        << error.toStdString();
}
