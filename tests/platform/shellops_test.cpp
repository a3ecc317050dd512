#include "platform/shellops.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {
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
    ASSERT_TRUE(ShellMove(t.P("moved/*.txt"), t.P("txt")));
    EXPECT_EQ(ReadFile(t.P("txt/a.txt")), "A");
    ASSERT_TRUE(ShellDelete(t.P("moved")));
    EXPECT_FALSE(QFile::exists(t.P("moved")));
    EXPECT_FALSE(ShellDelete(t.P("moved")));
    EXPECT_FALSE(ShellMove(t.P("nothing"), t.P("x")));
}
