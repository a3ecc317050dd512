/*
 * Tests the Export Data agent on several fronts: PadValue's cutting and padding, text export in
 * delimited and fixed-length forms, when lines reach the file, a write failing midway, missing
 * paths and folders, Access targets, and inserting into a table of each data source. The
 * ExportData fixture builds a process whose parent declares id, name and city. It drives the child
 * agent itself through Prepare, one Execute per record and Finish, each wrapped in RunContained,
 * and then reads the log. ExportToTable adds a registered "Db" source and a fresh xe_people table.
 */
#include "agents/data/exportdata.h"

#include "core/database.h"
#include "core/datasources.h"
#include "db_targets.h"
#include "core/helpers.h"
#include "platform/home.h"
#include "test_support.h"
#include "test_home.h"

#include <QDate>
#include <QDomDocument>
#include <csignal>
#include <sys/resource.h>
#include <gtest/gtest.h>

using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// A column of a text file, or a source field mapped to a table column.
TExportField Col(const QString& name, const QString& header, int length = 0, const QString& pad = {}, bool left = true) {
    TExportField f;
    f.Name = name;
    f.Header = header;
    f.Length = length;
    f.PadChar = pad;
    f.LeftPad = left;
    return f;
}
TExportField Map(const QString& source, const QString& dest) {
    TExportField f;
    f.Name = source;
    f.Dest = dest;
    return f;
}

TEST(ExportPadding, CutsOrPadsToTheLength) {
    const struct {
        const char* name;
        const char* text;
        int length;
        bool left;
        const char* pad;
        const char* expected;
    } rows[] = {
        {"longer value is cut", "ABCDEF", 4, true, "", "ABCD"},
        {"left pad with 0", "AB", 4, true, "0", "00AB"},
        {"right pad, empty pad is a blank", "AB", 4, false, "", "AB  "},
        {"length 0 keeps the value", "ABCDEF", 0, true, "0", "ABCDEF"},
        {"exact length unchanged", "ABCD", 4, true, "0", "ABCD"},
        {"a longer pad overshoots", "A", 3, true, "xy", "xyxyA"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The pad is added once for each missing character. For example, "A" lacks 2 characters of
        // length 3, so "xy" goes in twice and the result is "xyxyA", five characters long. Length
        // 0 disables both cutting and padding.
        EXPECT_EQ(PadValue(r.text, r.length, r.left, r.pad), QString(r.expected));
    }
}

// A process whose first task hands on records with the fields id, name and city to an
// Export Data sub-task.
class ExportData : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        ASSERT_TRUE(doc_.setContent(QStringLiteral(
            "<processes><process><agents><agent type=\"Execute a SQL Statement\"><fields>"
            "<field name=\"id\"/><field name=\"name\"/><field name=\"city\"/></fields><agents>"
            "<agent type=\"Export Data\"/></agents></agent></agents></process></processes>")));
        task_ = doc_.elementsByTagName("agent").at(1).toElement();
        out_ = home_.filePath("out.txt");
    }

    QDomElement Record(const QStringList& values) {
        QDomElement rec = doc_.createElement("rec");
        rec.appendChild(doc_.createTextNode(ResultsBuilder::RecordLine(values)));
        return rec;
    }
    void Configure(TExportDataSettings s, const std::vector<TExportField>& fields) {
        // A text export with no path writes to out_. Sources other than text files keep their own
        // path.
        if (s.Path.isEmpty() && s.Source == TextFileSource) s.Path = out_;
        s.Write(task_);
        // The last argument is true for every source other than a text file, which selects the
        // table-mapping form of the field list.
        WriteExportFields(task_, fields, s.Source != TextFileSource);
    }
    // Prepare, Execute per record, Finish, as the engine runs a sub-task.
    struct Outcome {
        bool prepared = false;
        bool ok = false;
        QString log;
    };
    Outcome Run(const std::vector<QStringList>& records, bool finish = true) {
        std::unique_ptr<TAgent> agent = ExportDataType().Create();
        TAgentRun run;
        run.TaskNode = task_;
        Outcome o;
        // ok starts from Prepare's result. Each Execute and Finish call comes before "&& o.ok", so
        // every step still runs after an earlier failure, and any single failure leaves ok false.
        o.prepared = RunContained(run, [&] { return agent->Prepare(run); });
        o.ok = o.prepared;
        for (const QStringList& values : records) {
            const QDomElement rec = Record(values);
            QString results;
            o.ok = RunContained(run, [&] { return agent->Execute(run, rec, results); }) && o.ok;
        }
        // Passing finish false models a run that stops before Finish.
        if (finish) o.ok = RunContained(run, [&] { return agent->Finish(run); }) && o.ok;
        o.log = run.LogText;
        return o;
    }

    testsupport::TestHome home_;
    QDomDocument doc_;
    QDomElement task_;
    QString out_;
};

// The second person has embedded quotes and an empty city, which exercises qualifiers inside
// values and empty values.
const std::vector<QStringList> People = {{"1", "Ann", "Oslo"}, {"2", "Bob \"B\"", ""}};

TEST_F(ExportData, TextFiles) {
    TExportDataSettings quoted;
    TExportDataSettings bare;
    bare.Qualifier = "";
    TExportDataSettings tabs;
    // As the expected texts below show, index 0 is a tab and index 5 uses OtherSymbol; the default
    // is ";" with a double-quote qualifier.
    tabs.Delimiter = 0;
    TExportDataSettings other;
    other.Delimiter = 5;
    other.OtherSymbol = "||";
    other.Qualifier = "'";
    TExportDataSettings fixed;
    fixed.Delimited = false;
    // The name column has no header, so the header line holds only Id and City, yet every record
    // still has three values. Embedded quotes are written as they are, not doubled.
    const std::vector<TExportField> three = {Col("id", "Id"), Col("name", ""), Col("city", "City")};
    const std::vector<TExportField> firstEmpty = {Col("city", "City"), Col("id", "Id")};
    // Traces the fixed form. The header is padded to the right: "N" to 3, "Name" to 6, and the
    // empty header to 2 blanks. For the values, id "1" is left-padded with "0" to "001", "Ann" is
    // right-padded to 6, and "Oslo" is cut to "Os". In the second record, Bob "B" (7 characters)
    // is cut to 6 and the empty city becomes 2 blanks.
    const std::vector<TExportField> columns = {Col("id", "N", 3, "0", true), Col("name", "Name", 6, "", false),
                                               Col("city", "", 2, "", true)};
    const struct {
        const char* name;
        TExportDataSettings settings;
        std::vector<TExportField> fields;
        const char* expected;
    } rows[] = {
        {"empty header drops the column from the header only, qualifier kept inside values", quoted, three,
         "\"Id\";\"City\"\r\n\"1\";\"Ann\";\"Oslo\"\r\n\"2\";\"Bob \"B\"\";\"\"\r\n"},
        {"empty qualifier: none, and an empty first value keeps its delimiter", bare, firstEmpty,
         "City;Id\r\nOslo;1\r\n;2\r\n"},
        {"tab", tabs, {Col("id", "Id"), Col("city", "")}, "\"Id\"\r\n\"1\"\t\"Oslo\"\r\n\"2\"\t\"\"\r\n"},
        {"other symbol", other, {Col("id", ""), Col("name", "")}, "'1'||'Ann'\r\n'2'||'Bob \"B\"'\r\n"},
        {"fixed length: header padded right, values by their own rule", fixed, columns,
         "N  Name    \r\n001Ann   Os\r\n002Bob \"B  \r\n"},
        {"a field named like a date token exports the date", bare, {Col("M", "")},
         "" /* checked below */},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Configure(r.settings, r.fields);
        const Outcome o = Run(People);
        EXPECT_TRUE(o.ok) << o.log.toStdString();
        QString expected = r.expected;
        // An empty expectation marks the date-token row. Each of the two records exports the
        // current month number, and no header line is written because the header is empty.
        if (expected.isEmpty()) expected = QString("%1\r\n").arg(QDate::currentDate().month()).repeated(2);
        EXPECT_EQ(QString::fromUtf8(ReadFile(out_)), expected);
        // The count in the log is the number of records offered, here 2.
        EXPECT_EQ(o.log, "2 record(s) successfully exported to " + out_);
    }
}

TEST_F(ExportData, NoRecordsWritesTheHeaderAndAFailedRunLeavesTheFileAlone) {
    // With no records, Finish still writes the header line.
    Configure({}, {Col("id", "Id"), Col("name", "Name")});
    const Outcome none = Run({});
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(ReadFile(out_), "\"Id\";\"Name\"\r\n");

    WriteFile(out_, "old\r\n");
    // All records are executed but Finish is skipped.
    const Outcome unfinished = Run(People, false);
    EXPECT_TRUE(unfinished.ok);
    EXPECT_EQ(ReadFile(out_), "old\r\n"); // lines reach the file only when Finish runs
    EXPECT_EQ(QDir(home_.path()).entryList(QDir::Files), QStringList{"out.txt"}); // no leftovers
}

TEST_F(ExportData, AWriteFailingMidwayIsLoggedOnceAndFailsTheRest) {
    // A file size limit makes a write past it fail (EFBIG) like a full disk would.
    struct ::rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ is ignored so that passing the limit makes write fail instead of ending the process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct ::rlimit limited = saved;
    // Each record exports one qualified 1000-character name plus CRLF, about 1004 bytes, so the
    // limit of 300000 is passed after roughly 298 records.
    limited.rlim_cur = 300000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);

    Configure({}, {Col("name", "")});
    const std::vector<QStringList> records(1000, QStringList{"1", QString(1000, QLatin1Char('x')), ""});
    const Outcome o = Run(records);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(o.prepared);
    EXPECT_FALSE(o.ok);
    // "Cannot write" appears once, even though the remaining records are still offered and fail.
    EXPECT_EQ(o.log.count("Cannot write"), 1) << o.log.left(500).toStdString();
    EXPECT_TRUE(o.log.contains(out_)) << o.log.left(500).toStdString();
    EXPECT_FALSE(o.log.contains("successfully exported"));
    // The target did not exist before, so nothing is created for it when the run fails.
    EXPECT_FALSE(QFile::exists(out_));
    EXPECT_EQ(QDir(home_.path()).entryList(QDir::Files), QStringList{}); // no temporary left
}

TEST_F(ExportData, MissingPathOrFolderFailsAndSaysWhere) {
    TExportDataSettings s;
    // A path made only of a field the parent lacks makes Prepare itself fail.
    s.Path = "{NoSuchField}";
    Configure(s, {Col("id", "")});
    Outcome o = Run(People);
    EXPECT_FALSE(o.prepared);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.log, "No output file specified.");

    // A missing folder gets past Prepare and fails later, with the log naming the path.
    s.Path = home_.filePath("no/such/folder/out.txt");
    Configure(s, {Col("id", "")});
    o = Run(People);
    EXPECT_FALSE(o.ok);
    EXPECT_TRUE(o.log.contains(s.Path)) << o.log.toStdString();
}

TEST_F(ExportData, AccessFilesCannotBeWrittenHere) {
    TExportDataSettings s;
    s.Source = MsAccessSource;
    s.Path = home_.filePath("db.mdb");
    s.Tables = "t";
    Configure(s, {Map("id", "id")});
    const Outcome o = Run(People);
    EXPECT_FALSE(o.ok);
    // The connection to the Access file fails, and the check below shows no file was created at
    // that path.
    EXPECT_TRUE(o.log.startsWith("Unable to establish a database connection.\r\nAccess database \"" + s.Path))
        << o.log.toStdString();
    EXPECT_FALSE(QFile::exists(s.Path));
}

// Into a table of a data source: SQLite always, PostgreSQL when the test script started it.
class ExportToTable : public ExportData, public ::testing::WithParamInterface<DbTarget> {
protected:
    void SetUp() override {
        ExportData::SetUp();
        DataSource s;
        std::string skip;
        // A server target that was not started skips the test.
        if (!TargetDataSource(GetParam(), "Db", home_.filePath("test.db"), s, skip)) GTEST_SKIP() << skip;
        ASSERT_TRUE(DataSourceStore().Add(s));
        ASSERT_TRUE(OpenDataSource("Db", db_));
        Exec("drop table if exists xe_people");
        // num is the primary key, so a repeated id can fail an insert later in the tests.
        Exec("create table xe_people (num integer primary key, who varchar(40), note varchar(40))");
    }
    void Exec(const QString& sql) {
        DbQuery q(db_);
        q.SetSql(sql);
        q.Execute();
    }
    QStringList Rows() {
        DbQuery q(db_);
        q.SetSql("select num, who, note from xe_people order by num");
        q.Open();
        QStringList out;
        for (; !q.Eof(); q.Next())
            out << q.Field(0).AsText() + "|" + q.Field(1).AsText() + "|" + (q.Field(2).IsNull() ? "NULL" : q.Field(2).AsText());
        return out;
    }
    TExportDataSettings Table(const QString& table) {
        TExportDataSettings s;
        s.Source = DataSourceSource;
        s.Profile = "Db";
        s.Tables = table;
        return s;
    }
    DbConnection db_;
};

TEST_P(ExportToTable, RowsAreInsertedOneByOne) {
    Configure(Table("xe_people"), {Map("id", "num"), Map("name", "who")});
    // An apostrophe and a second statement inside a value are stored as they are. note is not
    // mapped, so it stays null.
    const Outcome o = Run({{"1", "O'Hara", "x"}, {"2", "Bob'); drop table xe_people; --", ""}});
    EXPECT_TRUE(o.ok) << o.log.toStdString();
    // The log has one line for the data source and one with the record count for the table.
    EXPECT_EQ(o.log, "Data successfully exported to Db\r\n2 record(s) successfully exported to xe_people");
    EXPECT_EQ(Rows(), (QStringList{"1|O'Hara|NULL", "2|Bob'); drop table xe_people; --|NULL"}));
}

TEST_P(ExportToTable, FailuresAreLoggedWithTheirReason) {
    Configure(Table("xe_missing"), {Map("id", "num")});
    Outcome o = Run(People);
    EXPECT_FALSE(o.ok);
    // The data source line comes first, then the failure to open the missing table.
    EXPECT_TRUE(o.log.startsWith("Data successfully exported to Db\r\nCannot open xe_missing\r\n"))
        << o.log.toStdString();

    // A row that cannot be inserted fails; the others are still offered.
    Configure(Table("xe_people"), {Map("id", "num"), Map("name", "nocolumn")});
    o = Run(People);
    EXPECT_FALSE(o.ok);
    // Both records fail at the unknown column, so the reason is logged once per record.
    EXPECT_EQ(o.log.count("Cannot insert record."), 2) << o.log.toStdString();
    EXPECT_TRUE(o.log.contains("nocolumn"));

    Configure(Table("xe_people"), {Map("id", "num")});
    o = Run({{"1"}, {"1"}, {"3"}}); // the second breaks the key
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.log.count("Cannot insert record."), 1) << o.log.toStdString();
    // The duplicate is rejected, and the third record is still inserted after it.
    EXPECT_EQ(Rows(), (QStringList{"1||NULL", "3||NULL"}));
}

// This table suite runs against SQLite and PostgreSQL only.
INSTANTIATE_TEST_SUITE_P(Databases, ExportToTable, ::testing::Values(SqliteTarget, PostgresTarget), DbTargetName);

} // namespace
