/*
 * Runs the monitor task against a folder, a mask or a single file and checks its log, its result
 * records and its state files under Data/, which are named after the task's guid (".dat" for the
 * snapshot, ".bak" and ".next" beside it). The first run only takes a snapshot; each later run
 * compares the disk with it and returns "rec" elements whose filter attribute is new, changed or
 * deleted and whose text holds four quoted values. Records parses those results, Check runs a task
 * with given settings, and State names a state file. Tests that reuse the guid reset the snapshot
 * by removing ".dat".
 */
#include "agents/files/monitorfiles.h"

#include "agents/files/updatefile.h"
#include "core/helpers.h"
#include "file_agent_fixture.h"

#include <QFileInfo>
#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <thread>

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// Every monitor task here carries this guid, so all of them read and write the same state files.
const QString Guid = "{0A1B2C3D-0000-4000-8000-00000000ABCD}";

// One parsed result record: its filter attribute and its four quoted values in field order.
struct Rec {
    QString filter;
    QStringList values;
    bool operator==(const Rec&) const = default;
};

// Lets gtest print a Rec in failure messages instead of its raw bytes.
void PrintTo(const Rec& r, std::ostream* os) {
    *os << r.filter.toStdString() << ": " << r.values.join(" | ").toStdString();
}

// Parses a results string into Recs, reading each "rec" under the root's "records" element; a
// string that is not XML, such as empty results, fails the calling test through EXPECT_TRUE.
std::vector<Rec> Records(const QString& results) {
    std::vector<Rec> recs;
    QDomDocument doc;
    EXPECT_TRUE(doc.setContent(results)) << results.toStdString();
    const QDomElement records = doc.documentElement().firstChildElement("records");
    for (QDomElement rec = records.firstChildElement("rec"); !rec.isNull();
         rec = rec.nextSiblingElement("rec")) {
        QStringList values;
        // ExtractQuotedField is called with 1 to 4, so values holds file name, full path, modified
        // time and size, the order the child task test names as fields.
        for (int i = 1; i <= 4; ++i)
            values << ExtractQuotedField(rec.text(), i);
        recs.push_back({rec.attribute("filter"), values});
    }
    return recs;
}

class MonitorFilesTest : public FileAgentTest {
protected:
    // "False" is folder mode, so path is a folder or a mask unless a caller passes another mode.
    Outcome Check(const QString& path, const QString& fileMode = "False") {
        return Run(MonitorFilesType(), Task({{"guid", Guid}, {"file", fileMode}, {"path", path}}));
    }
    // Writing a file stamps it with the current time, so the wanted time is set afterwards on a
    // handle opened for append, which leaves the content as written.
    void WriteStamped(const QString& relative, const QByteArray& data, const QDateTime& modified) {
        WriteFile(P(relative), data);
        QFile f(P(relative));
        ASSERT_TRUE(f.open(QIODevice::Append));
        ASSERT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    QString State(const char* extension) const { return P("Data/" + Guid + extension); }
};

const QDateTime March4 = QDateTime(QDate(2021, 3, 4), QTime(5, 6, 8));
const QString Absent = "<absent>";

TEST_F(MonitorFilesTest, FirstRunTakesTheSnapshotThenChangesBecomeRecords) {
    WriteStamped("in/a.txt", "aaa", March4);
    WriteStamped("in/b.txt", "bbbb", March4);
    WriteFile(P("in/.hidden"), "h");

    // The first run has nothing to compare with: it succeeds with empty results and "*.*" added to
    // the folder in its log.
    const auto first = Check(P("in"));
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.log, "Snapshot created, no changes detected in " + P("in/*.*"));
    EXPECT_TRUE(first.results.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(State(".dat")));

    // An unchanged folder still gives a results document, only one without records.
    const auto quiet = Check(P("in"));
    EXPECT_TRUE(quiet.ok);
    EXPECT_EQ(quiet.log, "No changes detected in " + P("in/*.*"));
    EXPECT_TRUE(Records(quiet.results).empty());

    // Kept to show that the change run moves the snapshot it compared with to ".bak".
    const QByteArray snapshotBefore = ReadFile(State(".dat"));
    // Three kinds of change: a new file, a.txt grown from 3 to 5 bytes with a new time, and b.txt
    // removed.
    WriteStamped("in/new.txt", "fresh!", QDateTime(QDate(2022, 12, 31), QTime(0, 0)));
    WriteStamped("in/a.txt", "aaaaa", QDateTime(QDate(2021, 3, 4), QTime(23, 59, 58)));
    QFile::remove(P("in/b.txt"));

    const auto changed = Check(P("in"));
    EXPECT_TRUE(changed.ok);
    EXPECT_EQ(changed.log, "Changes detected in " + P("in/*.*"));
    // New files first, then changed and deleted in the snapshot's (directory) order; a
    // deleted file keeps its last known values; midnight leaves out the time.
    std::vector<Rec> records = Records(changed.results);
    ASSERT_EQ(records.size(), 3u);
    // Size "6" is the length of "fresh!"; the time is midnight, so only the date is shown.
    EXPECT_EQ(records[0], (Rec{"new", {"new.txt", P("in/new.txt"), "31 Dec 2022", "6"}}));
    // Changed and deleted records follow directory order, so they are sorted before comparing.
    std::sort(records.begin() + 1, records.end(),
              [](const Rec& a, const Rec& b) { return a.values < b.values; });
    EXPECT_EQ(records[1], (Rec{"changed", {"a.txt", P("in/a.txt"), "4 Mar 2021 23:59:58", "5"}}));
    // b.txt no longer exists, so its name, time and size of 4 can only come from the old snapshot.
    EXPECT_EQ(records[2], (Rec{"deleted", {"b.txt", P("in/b.txt"), "4 Mar 2021 05:06:08", "4"}}));
    EXPECT_EQ(ReadFile(State(".bak")), snapshotBefore);
    // A fourth run sees no change: each change is reported once.
    EXPECT_EQ(Records(Check(P("in")).results), std::vector<Rec>());
}

TEST_F(MonitorFilesTest, PathsAndModes) {
    struct Row {
        const char* name;
        QString fileMode;
        QString path;
        QString firstLog;
        QStringList changed; // reported by the second run after every file got new content
    };
    // The slash row shows "*.*" appended without a doubled slash; the mask row reports only .txt
    // files; without a file setting a path naming a file is still watched as that file.
    const Row rows[] = {
        {"a folder given with its slash",
         "False",
         "@/in/",
         "Snapshot created, no changes detected in @/in/*.*",
         {"a.txt", "b.csv"}},
        {"a folder mask",
         "False",
         "@/in/*.txt",
         "Snapshot created, no changes detected in @/in/*.txt",
         {"a.txt"}},
        {"a single file",
         "True",
         "@/in/b.csv",
         "Snapshot created, no changes detected in @/in/b.csv",
         {"b.csv"}},
        {"file mode when the setting is absent",
         Absent,
         "@/in/a.txt",
         "Snapshot created, no changes detected in @/in/a.txt",
         {"a.txt"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Without ".dat" each row's first run is a fresh snapshot and not a comparison with the
        // previous row.
        QFile::remove(State(".dat"));
        WriteFile(P("in/a.txt"), "a");
        WriteFile(P("in/b.csv"), "b");
        QMap<QString, QString> attributes = {{"guid", Guid}, {"path", At(row.path)}};
        if (row.fileMode != Absent) attributes["file"] = row.fileMode;
        const auto first = Run(MonitorFilesType(), Task(attributes));
        EXPECT_TRUE(first.ok);
        EXPECT_EQ(first.log, At(row.firstLog));
        // Growing each file from 1 to 6 bytes marks every watched file as changed in the second
        // run.
        WriteFile(P("in/a.txt"), "longer");
        WriteFile(P("in/b.csv"), "longer");
        const auto second = Run(MonitorFilesType(), Task(attributes));
        QStringList changed;
        for (const Rec& rec : Records(second.results)) {
            EXPECT_EQ(rec.filter, "changed");
            changed << rec.values[0];
        }
        changed.sort();
        EXPECT_EQ(changed, row.changed);
    }
}

TEST_F(MonitorFilesTest, FailuresGiveTheirLogLines) {
    struct Row {
        const char* name;
        QMap<QString, QString> attributes;
        QString log;
    };
    // A folder gets a trailing slash in its log, a file does not; an empty path and a missing guid
    // are "Unexpected Error" followed by a CRLF and the reason.
    const Row rows[] = {
        {"missing folder",
         {{"guid", Guid}, {"file", "False"}, {"path", "@/none"}},
         "Directory @/none/ does not exist"},
        {"missing file",
         {{"guid", Guid}, {"file", "True"}, {"path", "@/none.txt"}},
         "File @/none.txt does not exist"},
        {"empty folder path",
         {{"guid", Guid}, {"file", "False"}, {"path", ""}},
         "Unexpected Error\r\nNo path specified."},
        {"no guid",
         {{"file", "False"}, {"path", "@/in"}},
         "Unexpected Error\r\nThe task has no guid to name its snapshot file."},
    };
    QDir().mkpath(P("in"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QMap<QString, QString> attributes;
        for (auto it = row.attributes.begin(); it != row.attributes.end(); ++it)
            attributes[it.key()] = At(it.value());
        const auto out = Run(MonitorFilesType(), Task(attributes));
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.log, At(row.log));
    }
    // No failing row may leave a snapshot behind.
    EXPECT_FALSE(QFileInfo::exists(State(".dat")));
}

TEST_F(MonitorFilesTest, AStateFileThatCannotBeWrittenIsAnUnexpectedError) {
    WriteFile(P("in/a.txt"), "a");
    // Without Data/ the state file cannot be created, so the run fails.
    ASSERT_TRUE(QDir(P("Data")).removeRecursively());
    const auto out = Check(P("in"));
    EXPECT_FALSE(out.ok);
    const QStringList lines = out.log.split("\r\n");
    ASSERT_EQ(lines.size(), 2) << out.log.toStdString();
    EXPECT_EQ(lines[0], "Unexpected Error");
    // The second log line must name the state file so the failing path can be found.
    EXPECT_TRUE(lines[1].contains(P("Data/" + Guid))) << lines[1].toStdString(); // the task's state file
}

TEST_F(MonitorFilesTest, ARunWhoseNewSnapshotCannotBeWrittenLeavesNoNextSnapshot) {
    WriteFile(P("in/a.txt"), "a");
    ASSERT_TRUE(Check(P("in")).ok);
    // A ".next" left over from an earlier killed run must not survive this run either.
    WriteFile(State(".next"), "left by a run that was killed");
    WriteFile(P("in/b.txt"), "b");
    // A file size limit makes writing the new snapshot fail (EFBIG) like a full disk would.
    struct ::rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write over the limit fails with EFBIG instead of ending the test
    // process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct ::rlimit limited = saved;
    // A 1-byte limit lets no snapshot be written; the limit and the handler are put back right
    // after the run so the checks below can write files.
    limited.rlim_cur = 1;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const auto out = Check(P("in"));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(out.log.contains("Unexpected Error\r\nCannot write the snapshot file")) << out.log.toStdString();
    // The failed run removes ".next", the stale one included.
    EXPECT_FALSE(QFileInfo::exists(State(".next")));
    // The old snapshot is still the one compared with: the change is reported at the next run.
    EXPECT_EQ(Records(Check(P("in")).results).size(), 1u);
}

TEST_F(MonitorFilesTest, ChildTasksReadTheFourFields) {
    // The monitor publishes four fields that its child's contents refer to by name.
    QDomElement monitor = Task({{"guid", Guid}, {"file", "False"}, {"path", P("in/*.txt")}});
    AddFields(monitor, {"FileNameOnly", "FullPath", "Modified", "Size"});
    QDomElement child =
        Task({{"operation", "Append to the end of an existing file"}, {"filename", P("list.txt")}}, monitor);
    child.appendChild(doc_.createElement("contents"))
        .appendChild(doc_.createTextNode("{FileNameOnly};{Size};{FullPath}"));

    QDir().mkpath(P("in"));
    // The folder is empty at the first run, so the snapshot holds no files and both files written
    // next are new.
    ASSERT_TRUE(Run(MonitorFilesType(), monitor).ok);
    WriteFile(P("in/one.txt"), "1");
    WriteFile(P("in/two.txt"), "22");
    const auto out = Run(MonitorFilesType(), monitor);
    QDomDocument results;
    ASSERT_TRUE(results.setContent(out.results));
    // Each record is handed to the child as its parent record, one run per record.
    for (QDomElement rec = results.documentElement().firstChildElement("records").firstChildElement("rec");
         !rec.isNull(); rec = rec.nextSiblingElement("rec"))
        EXPECT_TRUE(Run(UpdateFileType(), child, rec).ok);
    QStringList lines = QString::fromUtf8(ReadFile(P("list.txt"))).split("\r\n");
    lines.sort();
    // Each appended record ends in CRLF, so splitting leaves one empty last line; sizes 1 and 2
    // come from "1" and "22".
    EXPECT_EQ(lines, QStringList({"", "one.txt;1;" + P("in/one.txt"), "two.txt;2;" + P("in/two.txt")}));
}

} // namespace

// Runs of one monitor at the same time (remote starts, a schedule) share its snapshot:
// every new file is reported by exactly one of them.
TEST_F(MonitorFilesTest, ConcurrentRunsReportEachChangeOnce) {
    // The snapshot holds only first.txt, so the 300 files written next are all new.
    WriteFile(P("in/first.txt"), "x");
    ASSERT_TRUE(Check(P("in")).ok); // the snapshot
    constexpr int Files = 300;
    for (int i = 0; i < Files; ++i)
        WriteFile(P(QString("in/new%1.txt").arg(i)), "n");
    constexpr int Runs = 4;
    // All four tasks share the guid and so the snapshot; they are built before the threads start
    // because Task changes doc_.
    std::vector<QDomElement> tasks;
    for (int i = 0; i < Runs; ++i)
        tasks.push_back(Task({{"guid", Guid}, {"file", "False"}, {"path", P("in")}}));
    std::vector<Outcome> outcomes(Runs);
    std::vector<std::thread> threads;
    for (int i = 0; i < Runs; ++i)
        threads.emplace_back([&, i] { outcomes[size_t(i)] = Run(MonitorFilesType(), tasks[size_t(i)]); });
    for (std::thread& t : threads)
        t.join();
    QStringList reported;
    for (const Outcome& out : outcomes) {
        EXPECT_TRUE(out.ok) << out.log.toStdString();
        // A run that found nothing left to report may return empty results, which Records could
        // not parse.
        if (!out.results.isEmpty())
            for (const Rec& rec : Records(out.results))
                reported << rec.values[0];
    }
    // 300 names in all and 300 after removing duplicates: no file was missed or reported twice.
    EXPECT_EQ(reported.size(), Files);
    reported.removeDuplicates();
    EXPECT_EQ(reported.size(), Files);
}

// With redeliver, changes whose child tasks failed are reported again by the next run, and
// only then; without it a change is reported once whatever the children did.
TEST_F(MonitorFilesTest, RedeliverKeepsTheChangesOfARunWhoseChildrenFailed) {
    // againAtNextRun is how many records the run after a failed or successful one must return.
    const struct {
        const char* name;
        QString redeliver;
        bool childrenSucceeded;
        size_t againAtNextRun;
    } cases[] = {
        {"redeliver, a child failed", "True", false, 1},
        {"redeliver, children succeeded", "True", true, 0},
        {"default, a child failed", "", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(P("in")).removeRecursively();
        // Each case starts without a snapshot, so its first run below only takes one.
        QFile::remove(State(".dat"));
        WriteStamped("in/a.txt", "aaa", March4);
        QMap<QString, QString> attributes{{"guid", Guid}, {"file", "False"}, {"path", P("in")}};
        if (!c.redeliver.isEmpty()) attributes["redeliver"] = c.redeliver;
        const QDomElement task = Task(attributes);
        ASSERT_TRUE(Run(MonitorFilesType(), task).ok);

        WriteStamped("in/new.txt", "fresh", March4);
        // childrenSucceeded set to false is how a run whose child tasks failed is told to the
        // monitor.
        const auto first = Run(MonitorFilesType(), task, {}, c.childrenSucceeded);
        EXPECT_TRUE(first.ok);
        EXPECT_EQ(Records(first.results).size(), 1u);
        // Run with the default childrenSucceeded of true, so whatever it reports counts as
        // delivered.
        const auto again = Run(MonitorFilesType(), task);
        EXPECT_EQ(Records(again.results).size(), c.againAtNextRun) << again.log.toStdString();
        // No case may leave ".next" behind.
        EXPECT_FALSE(QFileInfo::exists(State(".next")));
        // A redelivered change is reported once more and then no longer.
        EXPECT_TRUE(Records(Run(MonitorFilesType(), task).results).empty());
    }
}
