#include "core/passwords.h"

#include "nest.h"
#include "test_support.h"

#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

TEST(StoredPasswords, RoundTripAndStoredForm) {
    EXPECT_EQ(EncryptPassword(""), "");
    EXPECT_EQ(DecryptPassword(""), "");
    const QString one = EncryptPassword("x");
    EXPECT_EQ(one.size(), 4);
    EXPECT_TRUE(one.endsWith("=="));
    EXPECT_EQ(EncryptPassword("secret"), EncryptPassword("secret"));
    for (const QString& s : {QString("secret"), QString("with space and ümlaut"), QString(200, 'a')}) {
        SCOPED_TRACE(s.toStdString());
        EXPECT_NE(EncryptPassword(s), s);
        EXPECT_EQ(DecryptPassword(EncryptPassword(s)), s);
    }
    EXPECT_EQ(DecryptPassword("%%% not base64 %%%"), "");
}

TEST(StoredPasswords, FileEncryptionWithItsOwnKeyDoesNotDisturbPasswordReads) {
    QTemporaryDir dir;
    const QString plain = dir.filePath("plain.bin");
    testsupport::WriteFile(plain, QByteArray(64 * 1024, 'p'));
    const QString stored = EncryptPassword("ftp-password");
    std::atomic<bool> stop{false};
    std::atomic<int> wrongPasswords{0}, failedFiles{0};

    std::thread files([&] {
        for (int i = 0; i < 40; ++i) {
            const QByteArray enc = dir.filePath(QString("enc%1").arg(i)).toUtf8();
            const QByteArray dec = dir.filePath(QString("dec%1").arg(i)).toUtf8();
            QMutexLocker lock(&NestLock());
            NE_SetKey("user key of the task");
            if (!NE_Encrypt(plain.toUtf8().constData(), enc.constData()) ||
                !NE_Decrypt(enc.constData(), dec.constData()) || testsupport::ReadFile(dec) != testsupport::ReadFile(plain))
                ++failedFiles;
        }
        stop = true;
    });
    while (!stop)
        if (DecryptPassword(stored) != "ftp-password") ++wrongPasswords;
    files.join();
    EXPECT_EQ(wrongPasswords, 0);
    EXPECT_EQ(failedFiles, 0);
}
