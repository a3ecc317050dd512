/*
 * Checks InitProgramHome against real directories under a temporary folder. A first start fills an
 * empty home with config.ini, config.ccd, blank.ccd and Data, and the settings readers then report
 * paths inside that home. A second start must keep the user's document and pick up their edited
 * settings. Bad settings, or a home that cannot be created, make it return false with an error
 * naming the file or path. A fresh home and its contents must carry owner-only permissions.
 */
#include "core/settings.h"
#include "platform/home.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testsupport::ReadFile;
using testsupport::WriteFile;

TEST(ProgramHome, FirstStartCreatesEverythingAndKeepsExistingFiles) {
    QTemporaryDir dir;
    const QString home = dir.filePath("home");
    QString error;
    // ASSERT rather than EXPECT, because every check below reads files and settings that only a
    // successful start provides.
    ASSERT_TRUE(InitProgramHome(home, &error)) << error.toStdString();
    for (const char* f : {"config.ini", "config.ccd", "blank.ccd", "Data"}) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(QFile::exists(home + "/" + f));
    }
    // The settings readers take no argument, so InitProgramHome leaves the loaded settings in
    // shared state that these calls read. The values here are the ones a freshly written
    // config.ini yields.
    EXPECT_EQ(ReadConfigPathSetting(), home + "/config.ccd");
    EXPECT_EQ(RPIPort(), 7750);
    EXPECT_EQ(PasswordKey(), "wq2hm7");
    EXPECT_EQ(DataDir(), home + "/Data/");

    // A second start keeps the user's document and settings.
    WriteFile(home + "/config.ccd", "<processes><process name=\"mine\"/></processes>");
    // Section and key are written in lower case here, yet RPIPort() must report 8123, so these
    // names are matched without regard to case.
    WriteFile(home + "/config.ini", "[settings]\nrpiport=8123\nConfiguration=/gone/elsewhere.ccd\n");
    ASSERT_TRUE(InitProgramHome(home, &error)) << error.toStdString();
    EXPECT_EQ(ReadFile(home + "/config.ccd"), "<processes><process name=\"mine\"/></processes>");
    EXPECT_EQ(RPIPort(), 8123);
    // A configured document that does not exist falls back to config.ccd.
    EXPECT_EQ(ReadConfigPathSetting(), home + "/config.ccd");
}

TEST(ProgramHome, BadSettingsAndUnusableHomesNameTheFile) {
    QTemporaryDir dir;
    struct Row {
        const char* name;
        QByteArray ini;
        const char* expected;
    } rows[] = {
        {"garbage line", "[Settings]\nRPIPort=7750\nthis is not a setting\n", "config.ini, line 3: not a setting"},
        {"bad port", "[Settings]\nRPIPort=seventy\n", "RPIPort \"seventy\" is not a TCP port number"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row gets its own home under the temporary folder, so one row's config.ini never
        // affects the next.
        const QString home = dir.filePath(r.name);
        WriteFile(home + "/config.ini", r.ini);
        QString error;
        EXPECT_FALSE(InitProgramHome(home, &error));
        EXPECT_TRUE(error.contains(r.expected)) << error.toStdString();
        // A failed start must leave the user's file byte for byte as it was, so the bad line can
        // still be found and corrected.
        EXPECT_EQ(ReadFile(home + "/config.ini"), r.ini); // left as it was
    }
    // A home below a plain file cannot be created.
    WriteFile(dir.filePath("file"), "x");
    QString error;
    EXPECT_FALSE(InitProgramHome(dir.filePath("file/home"), &error));
    EXPECT_TRUE(error.contains("file/home")) << error.toStdString();
}

// The home holds stored passwords: a fresh one is its owner's alone.
TEST(ProgramHome, FreshHomeIsPrivate) {
    QTemporaryDir dir;
    const QString home = dir.filePath("home");
    QString error;
    ASSERT_TRUE(InitProgramHome(home, &error)) << error.toStdString();
    const struct {
        const char* name;
        QFile::Permissions mode;
    } rows[] = {
        {"", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner},
        {"/Data", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner},
        {"/config.ini", QFile::ReadOwner | QFile::WriteOwner},
        {"/config.ccd", QFile::ReadOwner | QFile::WriteOwner},
        {"/blank.ccd", QFile::ReadOwner | QFile::WriteOwner},
    };
    // QFile::permissions also reports bits for the current user. Masking to owner, group and other
    // leaves only the file mode, which is what the rows give.
    const auto ownerGroupOther = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                 QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                                 QFile::ExeOther;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(QFile::permissions(home + row.name) & ownerGroupOther, row.mode);
    }
}
