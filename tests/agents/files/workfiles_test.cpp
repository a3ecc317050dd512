/*
 * Runs the work files task with an operation and two paths, file1 and file2, and checks its log,
 * its outcome and the files left on disk. The table test gives each row files to create first and
 * the paths expected afterwards, where Folder marks a folder, Absent a path that must not exist
 * and any other text a file's content; "@" in any path stands for the scratch folder. Two more
 * tests check that a copy keeps the source's permissions and modification time, and that both
 * paths can take fields from a parent record.
 */
#include "agents/files/workfiles.h"

#include "file_agent_fixture.h"

#include <QFileInfo>

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

class WorkFilesTest : public FileAgentTest {};

// Marks an expected folder in the table; any other text is a file's content.
const char* const Folder = "<folder>";
// Marks an expected path that must not exist after the run.
const char* const Absent = "<absent>";

TEST_F(WorkFilesTest, OperationsLogTheirOutcomeAndChangeTheFiles) {
    struct Row {
        const char* name;
        QString operation;
        QString file1;
        QString file2;
        QMap<QString, QByteArray> before; // files to create first
        bool ok;
        QString log;
        QMap<QString, QString> after; // path -> content, Folder or Absent
    };
    const QMap<QString, QByteArray> source = {{"@/src/a.txt", "A"}};
    const QMap<QString, QByteArray> tree = {{"@/tree/a.txt", "A"}, {"@/tree/sub/b.txt", "B"}};
    QMap<QString, QByteArray> treeAndSource = tree;
    // Both the tree and the source, so a folder can be renamed onto an existing src/.
    treeAndSource.insert(source);
    // Notable rows: a destination ending in "/" is a folder, created if missing, and the file
    // keeps its name; a move onto an existing file fails and keeps both; a rename takes a bare
    // name within the file's folder; deleting a missing file succeeds with an empty log; deleting
    // a folder as a file fails with the system's "Is a directory"; creating an existing folder
    // succeeds; operation names are case-sensitive.
    const Row rows[] = {
        {"copy into a missing folder given with a trailing slash",
         "Copy a File",
         "@/src/a.txt",
         "@/out/sub/",
         source,
         true,
         "@/src/a.txt successfully copied to @/out/sub/a.txt",
         {{"@/out/sub/a.txt", "A"}, {"@/src/a.txt", "A"}}},
        {"copy to a file name replaces that file",
         "Copy a File",
         "@/src/a.txt",
         "@/out/b.txt",
         {{"@/src/a.txt", "new"}, {"@/out/b.txt", "old"}},
         true,
         "@/src/a.txt successfully copied to @/out/b.txt",
         {{"@/out/b.txt", "new"}}},
        {"copy of a missing file fails the task",
         "Copy a File",
         "@/none.txt",
         "@/out/",
         {},
         false,
         "Copy failed from @/none.txt to @/out/none.txt\r\nCannot read \"@/none.txt\": No such file or directory",
         {{"@/out/none.txt", Absent}}},
        {"copy without a destination",
         "Copy a File",
         "@/src/a.txt",
         "",
         source,
         false,
         "No destination path specified.",
         {}},
        {"copy to a name without a folder",
         "Copy a File",
         "@/src/a.txt",
         "b.txt",
         source,
         false,
         "Destination path \"b.txt\" has no folder part.",
         {}},
        {"move into a new folder",
         "Move a File",
         "@/src/a.txt",
         "@/out/",
         source,
         true,
         "@/src/a.txt successfully moved to @/out/a.txt",
         {{"@/out/a.txt", "A"}, {"@/src/a.txt", Absent}}},
        {"move onto an existing file keeps both",
         "Move a File",
         "@/src/a.txt",
         "@/out/b.txt",
         {{"@/src/a.txt", "A"}, {"@/out/b.txt", "B"}},
         false,
         "Move failed from @/src/a.txt to @/out/b.txt\r\n\"@/out/b.txt\" already exists.",
         {{"@/src/a.txt", "A"}, {"@/out/b.txt", "B"}}},
        {"rename within the file's folder",
         "Rename a File",
         "@/src/a.txt",
         "b.txt",
         source,
         true,
         "@/src/a.txt successfully renamed to @/src/b.txt",
         {{"@/src/b.txt", "A"}, {"@/src/a.txt", Absent}}},
        {"rename of a missing file",
         "Rename a File",
         "@/src/none.txt",
         "b.txt",
         {},
         false,
         "Rename failed from @/src/none.txt to @/src/b.txt\r\n\"@/src/none.txt\" does not exist.",
         {}},
        {"delete a file", "Delete a File", "@/src/a.txt", "", source, true, "", {{"@/src/a.txt", Absent}}},
        {"delete of a missing file logs nothing", "Delete a File", "@/none.txt", "", {}, true, "", {}},
        {"delete of a file that cannot be removed",
         "Delete a File",
         "@/tree",
         "",
         tree,
         false,
         "@/tree failed to delete\r\nIs a directory",
         {{"@/tree/a.txt", "A"}}},
        {"copy a folder with its subfolders",
         "Copy a Directory",
         "@/tree",
         "@/copy",
         tree,
         true,
         "@/tree successfully copied to @/copy",
         {{"@/copy/sub/b.txt", "B"}, {"@/tree/a.txt", "A"}}},
        {"copy of a missing folder",
         "Copy a Directory",
         "@/none",
         "@/copy",
         {},
         false,
         "Copy failed from @/none to @/copy\r\n\"@/none\" does not exist.",
         {{"@/copy", Absent}}},
        {"create nested folders",
         "Create a Directory",
         "@/new/a/b",
         "",
         {},
         true,
         "@/new/a/b successfully created",
         {{"@/new/a/b", Folder}}},
        {"create an existing folder",
         "Create a Directory",
         "@/tree",
         "",
         tree,
         true,
         "@/tree successfully created",
         {{"@/tree/a.txt", "A"}}},
        {"create over a file",
         "Create a Directory",
         "@/src/a.txt",
         "",
         source,
         false,
         "@/src/a.txt failed to create",
         {{"@/src/a.txt", "A"}}},
        {"delete a folder with its contents",
         "Delete a Directory",
         "@/tree",
         "",
         tree,
         true,
         "@/tree successfully deleted",
         {{"@/tree", Absent}}},
        {"delete of a missing folder",
         "Delete a Directory",
         "@/none",
         "",
         {},
         false,
         "@/none failed to delete\r\n\"@/none\" does not exist.",
         {}},
        {"move a folder",
         "Move a Directory",
         "@/tree",
         "@/moved",
         tree,
         true,
         "@/tree successfully moved to @/moved",
         {{"@/moved/sub/b.txt", "B"}, {"@/tree", Absent}}},
        {"move of a missing folder",
         "Move a Directory",
         "@/none",
         "@/moved",
         {},
         false,
         "@/none failed to move to @/moved\r\n\"@/none\" does not exist.",
         {}},
        {"rename a folder to the path given",
         "Rename a Directory",
         "@/tree",
         "@/renamed",
         tree,
         true,
         "@/tree successfully renamed to @/renamed",
         {{"@/renamed/sub/b.txt", "B"}, {"@/tree", Absent}}},
        {"rename a folder onto an existing one",
         "Rename a Directory",
         "@/tree",
         "@/src",
         treeAndSource,
         false,
         "@/tree failed to rename to @/src\r\n\"@/src\" already exists.",
         {{"@/tree/a.txt", "A"}}},
        {"an unknown operation fails and names it",
         "Copy a file",
         "@/src/a.txt",
         "@/out/",
         source,
         false,
         "Unknown operation \"Copy a file\".",
         {{"@/out", Absent}}},
        {"no operation",
         "",
         "@/src/a.txt",
         "@/out/",
         source,
         false,
         "No operation specified.",
         {{"@/out", Absent}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // All top folders any row uses are removed first, so a row sees only its own files.
        for (const char* path : {"src", "out", "tree", "copy", "new", "moved", "renamed"})
            QDir(P(path)).removeRecursively();
        for (auto it = row.before.begin(); it != row.before.end(); ++it)
            WriteFile(At(it.key()), it.value());

        // Rows with an empty file2 pass the empty string, since At leaves text without "@"
        // unchanged.
        const auto out = Run(WorkFilesType(), 
            Task({{"operation", row.operation}, {"file1", At(row.file1)}, {"file2", At(row.file2)}}));
        EXPECT_EQ(out.ok, row.ok);
        EXPECT_EQ(out.log, At(row.log));
        // No operation returns records, so no child task ever runs for them.
        EXPECT_TRUE(out.results.isEmpty());
        for (auto it = row.after.begin(); it != row.after.end(); ++it) {
            SCOPED_TRACE(it.key().toStdString());
            const QFileInfo info(At(it.key()));
            // An Absent path must not exist; a Folder one must be a folder; otherwise the file's
            // bytes must equal the text.
            if (it.value() == Absent)
                EXPECT_FALSE(info.exists());
            else if (it.value() == Folder)
                EXPECT_TRUE(info.isDir());
            else
                EXPECT_EQ(ReadFile(info.filePath()), it.value().toUtf8());
        }
    }
}

// The source is made executable and given an older time, so a copy that ignored either would
// differ.
TEST_F(WorkFilesTest, CopyKeepsTheSourcesPermissionsAndTime) {
    WriteFile(P("src/run.sh"), "#!/bin/sh\n");
    QFile::setPermissions(P("src/run.sh"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QDateTime stamp = QDateTime::fromString("2020-05-06T07:08:10", Qt::ISODate);
    {
        // Setting the time needs an open handle; append leaves the content as written.
        QFile f(P("src/run.sh"));
        ASSERT_TRUE(f.open(QIODevice::Append));
        ASSERT_TRUE(f.setFileTime(stamp, QFileDevice::FileModificationTime));
    }
    const auto out = Run(WorkFilesType(), 
        Task({{"operation", "Copy a File"}, {"file1", P("src/run.sh")}, {"file2", P("out/")}}));
    ASSERT_TRUE(out.ok) << out.log.toStdString();
    const QFileInfo copy(P("out/run.sh"));
    // The mask keeps the user, group and other flags of Qt's permission set and leaves out the
    // owner flags.
    EXPECT_EQ(copy.permissions() & 0x0FFF, QFileInfo(P("src/run.sh")).permissions() & 0x0FFF);
    EXPECT_EQ(copy.lastModified(), stamp);
}

TEST_F(WorkFilesTest, PathsTakeFieldsFromTheParentRecord) {
    WriteFile(P("in/report.csv"), "1,2\n");
    // Only the parent's fields matter here; the record below gives their values in the same order.
    QDomElement monitor = Task({{"type", "Monitor a File or Directory"}});
    AddFields(monitor, {"FileNameOnly", "FullPath"});
    const QDomElement task =
        Task({{"operation", "Move a File"}, {"file1", "{FullPath}"}, {"file2", P("done/{FileNameOnly}.old")}},
             monitor);
    // {FullPath} becomes the source path and {FileNameOnly} the name, so the move target is
    // done/report.csv.old.
    const auto out = Run(WorkFilesType(), task, Record({"report.csv", P("in/report.csv")}));
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.log, P("in/report.csv") + " successfully moved to " + P("done/report.csv.old"));
    // The folder done/ did not exist; the move created it.
    EXPECT_EQ(ReadFile(P("done/report.csv.old")), "1,2\n");
}

} // namespace
