/*
 * Tests the stored-password helpers. The checks cover the round trip of EncryptPassword and
 * DecryptPassword with its edge cases, and StoredPasswordMatches with a changed program key. A
 * last check covers file encryption through the NE_ calls: done under NestLock with a key of its
 * own, it must not disturb password decryption running at the same time on another thread.
 */
#include "core/passwords.h"
#include "core/settings.h"

#include "nest.h"
#include "test_support.h"

#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

// Empty text stays empty both ways. One character turns into four characters ending in "==", the
// padding Base64 gives a single byte. The same text always encrypts to the same stored text. Input
// that is not Base64 decrypts to an empty string.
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

// A worker thread encrypts and decrypts 40 files under a task key while the main thread keeps
// decrypting a stored password. A wrong password would mean the file key was in force during a
// password read.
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
            // The lock spans setting the key and both file calls, so the key stays set for the
            // whole encrypt-then-decrypt pair.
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

// The check remote starts use: right and wrong texts, also when the stored text was checked
// before, and a stored text that the program key no longer opens.
TEST(StoredPasswords, MatchesOnlyTheRightTextAndForgetsAnOldKey) {
    const QString stored = EncryptPassword("s3cret");
    const struct {
        const char* name;
        const char* given;
        bool matches;
    } rows[] = {
        {"right", "s3cret", true},       {"right again, remembered", "s3cret", true},
        {"other letter case", "S3cret", false}, {"prefix", "s3cre", false},
        {"longer", "s3cret!", false},    {"empty", "", false},
    };
    // The second "right" row checks a stored text that already matched once. Letter case,
    // prefixes, longer texts and empty text must all fail.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(StoredPasswordMatches(stored, row.given), row.matches);
    }
    // Under another program key the earlier stored text no longer matches, so a remembered success
    // does not outlive the key. Text encrypted under the new key does match, and going back to the
    // default key makes the old text match again.
    SetProgramKey("another key");
    EXPECT_FALSE(StoredPasswordMatches(stored, "s3cret"));
    EXPECT_TRUE(StoredPasswordMatches(EncryptPassword("s3cret"), "s3cret"));
    SetProgramKey(Settings::DefaultPasswordKey);
    EXPECT_TRUE(StoredPasswordMatches(stored, "s3cret"));
}
