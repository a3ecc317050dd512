/*
 * Tests ShellCopy, ShellMove and ShellDelete on a small tree in a temporary folder. Each call
 * takes a source, which may be a folder, a file or a wildcard mask, plus a destination and an
 * optional QString for the error text, and returns whether it succeeded. The tests show how the
 * target folder is chosen and that masks match files only. They also check that copies or moves
 * onto their own source are refused before anything changes.
 */
#include "platform/shellops.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {
// Builds src/a.txt, src/b.log and src/sub/c.txt under a fresh temporary folder and relies on
// WriteFile to create the folders. The folder is removed when the Tree goes out of scope.
struct Tree {
    QTemporaryDir dir;
    QString P(const QString& rel) const { return dir.filePath(rel); }
    Tree() {
        WriteFile(P("src/a.txt"), "A");
        WriteFile(P("src/b.log"), "B");
        WriteFile(P("src/sub/c.txt"), "C");
    }
};
} // namespace

TEST(ShellOps, CopyFolderIntoExistingFolderOrAsNewName) {
    Tree t;
    QDir().mkpath(t.P("dest"));
    // An existing destination folder receives the source folder inside it, as dest/src. A
    // destination that does not exist becomes the copy itself, as with copy.
    ASSERT_TRUE(ShellCopy(t.P("src"), t.P("dest")));
    EXPECT_EQ(ReadFile(t.P("dest/src/sub/c.txt")), "C");
    ASSERT_TRUE(ShellCopy(t.P("src"), t.P("copy")));
    EXPECT_EQ(ReadFile(t.P("copy/a.txt")), "A");
    // Copying again replaces files.
    WriteFile(t.P("src/a.txt"), "A2");
    ASSERT_TRUE(ShellCopy(t.P("src"), t.P("dest")));
    EXPECT_EQ(ReadFile(t.P("dest/src/a.txt")), "A2");
}

TEST(ShellOps, MaskMatchesFilesOnly) {
    Tree t;
    ASSERT_TRUE(ShellCopy(t.P("src/*"), t.P("out")));
    EXPECT_TRUE(QFile::exists(t.P("out/a.txt")));
    EXPECT_TRUE(QFile::exists(t.P("out/b.log")));
    EXPECT_FALSE(QFile::exists(t.P("out/sub")));
    // Deleting by mask removes matching files in src only; c.txt in sub stays.
    ASSERT_TRUE(ShellDelete(t.P("src/*.txt")));
    EXPECT_FALSE(QFile::exists(t.P("src/a.txt")));
    EXPECT_TRUE(QFile::exists(t.P("src/b.log")));
    EXPECT_TRUE(QFile::exists(t.P("src/sub/c.txt")));
    EXPECT_FALSE(ShellCopy(t.P("src/*.none"), t.P("out"))); // nothing matched
}

TEST(ShellOps, MoveAndDeleteFolders) {
    Tree t;
    ASSERT_TRUE(ShellMove(t.P("src"), t.P("moved")));
    EXPECT_FALSE(QFile::exists(t.P("src")));
    EXPECT_EQ(ReadFile(t.P("moved/sub/c.txt")), "C");
    // Moving a mask into a name that does not exist creates that folder.
    ASSERT_TRUE(ShellMove(t.P("moved/*.txt"), t.P("txt")));
    EXPECT_EQ(ReadFile(t.P("txt/a.txt")), "A");
    ASSERT_TRUE(ShellDelete(t.P("moved")));
    EXPECT_FALSE(QFile::exists(t.P("moved")));
    // Deleting or moving something that does not exist returns false.
    EXPECT_FALSE(ShellDelete(t.P("moved")));
    EXPECT_FALSE(ShellMove(t.P("nothing"), t.P("x")));
}

// Copies and moves onto the very files they read, or into the folder they copy, must
// refuse before anything is deleted or written.
TEST(ShellOps, SameFileAndIntoItselfAreRefusedAndNothingIsLost) {
    struct Row {
        const char* name;
        bool move;
        QString source;
        QString destination;
        const char* reason; // part of the error text
    };
    const Row rows[] = {
        {"copy a mask into its own folder", false, "src/*.txt", "src", "same file"},
        {"move a mask into its own folder", true, "src/*.txt", "src", "same file"},
        {"copy a file onto itself", false, "src/a.txt", "src/a.txt", "same file"},
        {"copy a file onto itself through a link", false, "src/a.txt", "link/a.txt", "same file"},
        {"move a file onto itself", true, "src/a.txt", "src/a.txt", "same file"},
        {"copy a folder onto itself", false, "src", "src", "into itself"},
        {"copy a folder into its subfolder", false, "src", "src/sub", "into itself"},
        {"copy a folder to a new name below itself", false, "src", "src/sub/deeper/copy", "into itself"},
        {"copy a folder into itself through a link", false, "src", "link/sub", "into itself"},
        {"move a folder into its subfolder", true, "src", "src/sub/inner", "into itself"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Tree t;
        // A symbolic link to src lets rows reach the same files through a path that differs in
        // text.
        ASSERT_TRUE(QFile::link(t.P("src"), t.P("link")));
        QString error;
        const bool ok = row.move ? ShellMove(t.P(row.source), t.P(row.destination), &error)
                                 : ShellCopy(t.P(row.source), t.P(row.destination), &error);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(error.contains(row.reason)) << error.toStdString();
        EXPECT_EQ(ReadFile(t.P("src/a.txt")), "A");
        EXPECT_EQ(ReadFile(t.P("src/b.log")), "B");
        EXPECT_EQ(ReadFile(t.P("src/sub/c.txt")), "C");
        // Listing with Hidden and comparing the whole list catches any leftover or partial entry
        // in src, not only changed contents.
        EXPECT_EQ(QDir(t.P("src")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  (QStringList{"a.txt", "b.log", "sub"}));
        EXPECT_EQ(QDir(t.P("src/sub")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"c.txt"});
    }
}

// A replaced file keeps its content until the new one is whole; a copy over an existing
// target leaves no temporary file, and the target gets the source's mode.
TEST(ShellOps, CopyReplacesWholeFilesAndLeavesNoTemporaries) {
    Tree t;
    WriteFile(t.P("dest/src/a.txt"), "old");
    // The source gets an owner-only mode, so the copy's mode can be checked against it.
    QFile::setPermissions(t.P("src/a.txt"), QFile::ReadOwner | QFile::WriteOwner);
    ASSERT_TRUE(ShellCopy(t.P("src"), t.P("dest")));
    EXPECT_EQ(ReadFile(t.P("dest/src/a.txt")), "A");
    const auto mode = QFile::permissions(t.P("dest/src/a.txt"));
    EXPECT_TRUE(mode & QFile::ReadOwner);
    EXPECT_FALSE(mode & (QFile::ReadGroup | QFile::ReadOther));
    // Listing files with Hidden shows only the two real files, so no temporary copy is left
    // behind.
    EXPECT_EQ(QDir(t.P("dest/src")).entryList(QDir::Files | QDir::Hidden), (QStringList{"a.txt", "b.log"}));
}
