/*
 * Exercises the INI wrapper ProfileFile and the Registry built on it, using files in a temporary
 * folder. Section and key names must match without regard to case, and every read must see the
 * file as it is at that moment. Writes must change only the affected line and keep the order and
 * comments of the rest. Registry keeps separate roots inside one shared file.
 */
#include "platform/profile.h"
#include "platform/registry.h"
#include "test_support.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using testsupport::ReadFile;
using testsupport::WriteFile;

TEST(ProfileFile, ReadsWithoutRegardToCaseAndSeesOutsideEdits) {
    QTemporaryDir dir;
    const QString path = dir.filePath("config.ini");
    // A lower-case section, a comment line and blanks around '=' must all be handled.
    WriteFile(path, "; comment\n[settings]\nConfiguration=/a/b.ccd\nRPIPort = 8000\n");
    ProfileFile ini(path);
    EXPECT_EQ(ini.ReadString("Settings", "configuration"), "/a/b.ccd");
    // rpiport matches RPIPort, and the blanks around 8000 are dropped; a missing key returns the
    // default.
    EXPECT_EQ(ini.ReadInteger("SETTINGS", "rpiport", 7750), 8000);
    EXPECT_EQ(ini.ReadInteger("Settings", "missing", 7750), 7750);
    // Another program edits the file: the next read sees it.
    WriteFile(path, "[Settings]\nRPIPort=9000\n");
    EXPECT_EQ(ini.ReadInteger("Settings", "RPIPort", 0), 9000);
}

TEST(ProfileFile, WritesKeepEveryOtherLineInOrder) {
    QTemporaryDir dir;
    const QString path = dir.filePath("globals.ini");
    WriteFile(path, "; keep me\n[Globals]\nb=2\na=1\n\n[Other]\nx=y\n");
    ProfileFile ini(path);
    ASSERT_TRUE(ini.WriteString("GLOBALS", "A", "one"));
    ASSERT_TRUE(ini.WriteString("Globals", "c", "3"));
    // Key A updates the existing line a in place and keeps its spelling. The new key c goes after
    // the section's last key, before the blank line.
    EXPECT_EQ(ReadFile(path), QByteArray("; keep me\n[Globals]\nb=2\na=one\nc=3\n\n[Other]\nx=y\n"));
    EXPECT_EQ(ini.ReadSection("globals"), (QStringList{"b", "a", "c"}));
    ASSERT_TRUE(ini.DeleteKey("Globals", "b"));
    ASSERT_TRUE(ini.EraseSection("other"));
    // Erasing Other removes its header and its keys but keeps the blank line before it.
    EXPECT_EQ(ReadFile(path), QByteArray("; keep me\n[Globals]\na=one\nc=3\n\n"));
    // A section that does not exist yet is created on the first write.
    ASSERT_TRUE(ini.WriteString("New", "k", "v"));
    EXPECT_EQ(ini.ReadString("new", "K"), "v");
}

TEST(ProfileFile, MissingFileReadsEmptyAndFailedWriteLeavesFileIntact) {
    QTemporaryDir dir;
    ProfileFile missing(dir.filePath("none.ini"));
    EXPECT_TRUE(missing.ReadSection("Globals").isEmpty());
    EXPECT_EQ(missing.ReadString("Globals", "x", "def"), "def");

    ProfileFile nowhere(dir.filePath("no/such/folder/x.ini"));
    // Missing folders are not created, so the write fails and ErrorText names the file.
    EXPECT_FALSE(nowhere.WriteString("S", "k", "v"));
    EXPECT_TRUE(nowhere.ErrorText().contains("x.ini"));
}

TEST(Registry, KeysValuesAndSubKeysLiveInOneFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("registry.ini");
    Registry lm(Registry::LocalMachine, path);
    Registry cu(Registry::CurrentUser, path);
    const QString ds = QString(Registry::ProgramKey) + "\\DataSources";
    ASSERT_TRUE(lm.WriteString(ds + "\\Sales", "Protocol", "postgresql"));
    ASSERT_TRUE(lm.WriteString(ds + "\\HR", "Protocol", "sqlite"));
    ASSERT_TRUE(cu.WriteString(QString(Registry::ProgramKey) + "\\DefaultMail", "Host", "mail"));
    // SubKeys lists the direct children in the order they were written, not sorted.
    EXPECT_EQ(lm.SubKeys(ds), (QStringList{"Sales", "HR"}));
    EXPECT_TRUE(lm.KeyExists(ds));
    // Same file, other root: a key written through LocalMachine is not visible through
    // CurrentUser.
    EXPECT_FALSE(cu.KeyExists(ds));
    EXPECT_EQ(lm.ReadString(ds + "\\sales", "protocol"), "postgresql");
    ASSERT_TRUE(lm.DeleteKey(ds + "\\Sales"));
    EXPECT_EQ(lm.SubKeys(ds), QStringList{"HR"});
    EXPECT_EQ(cu.ReadString(QString(Registry::ProgramKey) + "\\DefaultMail", "Host"), "mail");
}
