/*
 * Tests the Import Data agent. First it checks SplitDelimitedLine and SplitFixedLine on their own.
 * Then it runs whole imports through RunAgent, which turn file lines or table rows into result
 * records. The ImportData fixture builds a process whose parent declares ID and File around an
 * Import Data task, and Configure writes the settings and field list onto that task, with a flag
 * for database fields. ImportTable adds data source "Db" holding a three-row xi_people table, and
 * checks filters that take the parent's fields as well as failures to open a table or source.
 */
#include "agents/data/importdata.h"

#include "agent_runner.h"
#include "core/database.h"
#include "core/datasources.h"
#include "db_targets.h"
#include "platform/home.h"
#include "test_support.h"
#include "test_home.h"

#include <QDomDocument>
#include <gtest/gtest.h>

using testsupport::WriteFile;

namespace {

// Start and Length count characters from 1 and matter only for fixed-length lines; delimited tests
// pass just the name.
TImportField F(const QString& name, int start = 1, int length = 1) {
    TImportField f;
    f.Name = name;
    f.Start = start;
    f.Length = length;
    return f;
}

// Converted to QStringList so that EXPECT_EQ can print both sides on failure.
QStringList Values(const std::vector<QString>& v) { return QStringList(v.begin(), v.end()); }

TEST(ImportLines, DelimitedSplitting) {
    const struct {
        const char* name;
        const char* line;
        const char* delimiter;
        const char* qualifier;
        QStringList expected;
    } rows[] = {
        {"qualifiers are removed but protect no delimiter", "a;\"b;c\";d", ";", "\"", {"a", "b", "c", "d"}},
        {"a trailing delimiter adds no value", "a;b;", ";", "\"", {"a", "b"}},
        {"a leading delimiter gives an empty first value", ";a", ";", "\"", {"", "a"}},
        {"empty values inside stay", "a;;b", ";", "\"", {"a", "", "b"}},
        {"qualifier anywhere in a value", "x\"y\"z;\"\"", ";", "\"", {"xyz", ""}},
        {"empty qualifier keeps quotes", "\"a\",b", ",", "", {"\"a\"", "b"}},
        {"no delimiter: the whole line", "a;b", "", "\"", {"a;b"}},
        {"delimiter of several characters", "a||b||", "||", "", {"a", "b"}},
        {"empty line has no value", "", ";", "\"", {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<QString> values;
        // Qualifiers are removed but do not shield delimiters. For example, a;"b;c";d splits at
        // all three semicolons into a, b, c and d. A trailing delimiter ends the line without
        // adding an empty value.
        SplitDelimitedLine(QString(r.line), r.delimiter, r.qualifier, values);
        EXPECT_EQ(Values(values), r.expected);
    }
}

TEST(ImportLines, FixedFieldsKeepTheirPlaceAtTheLineEnd) {
    const std::vector<TImportField> fields = {F("a", 1, 2), F("b", 5, 1), F("c", 4, 3), F("d", 9, 2)};
    std::vector<QString> values;
    // Traces "AB'D'", five characters. a covers 1 and 2 and gives "AB". b is character 5, a lone
    // qualifier, so it gives "". c covers 4 to 5, "D'", giving "D". d starts at 9, past the end,
    // so it gives "".
    SplitFixedLine(u"AB'D'", fields, "'", values);
    // b starts at the last character; c runs past the end; d starts beyond it.
    EXPECT_EQ(Values(values), (QStringList{"AB", "", "D", ""}));
    SplitFixedLine(u"ABCDE", fields, "", values);
    // The same vector is reused and again holds four values, so each call replaces its contents
    // rather than appending.
    EXPECT_EQ(Values(values), (QStringList{"AB", "E", "DE", ""}));
    SplitFixedLine(u"", fields, "", values);
    // An empty line gives no values at all, not four empty ones.
    EXPECT_TRUE(values.empty());
}

// The record lines of a results document.
QStringList Recs(const QString& results) {
    // Unlike a select with no match, an import may return no text, which here means no records.
    if (results.isEmpty()) return {};
    QDomDocument doc;
    if (!doc.setContent(results)) return {"not a document: " + results};
    QStringList lines;
    const QDomNodeList recs = doc.elementsByTagName("rec");
    for (int i = 0; i < recs.size(); ++i)
        lines << recs.at(i).toElement().text();
    return lines;
}

// This same line form is used both for parent records and for the expected result records.
QString Line(const QStringList& values) { return ResultsBuilder::RecordLine(values); }

class ImportData : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        ASSERT_TRUE(doc_.setContent(QStringLiteral(
            "<processes><process><agents><agent type=\"Execute a SQL Statement\"><fields>"
            "<field name=\"ID\"/><field name=\"File\"/></fields><agents>"
            "<agent type=\"Import Data\"/></agents></agent></agents></process></processes>")));
        task_ = doc_.elementsByTagName("agent").at(1).toElement();
        path_ = home_.filePath("in.txt");
    }

    QDomElement Record(const QStringList& values) {
        QDomElement rec = doc_.createElement("rec");
        rec.appendChild(doc_.createTextNode(Line(values)));
        return rec;
    }
    void Configure(const TImportDataSettings& s, const std::vector<TImportField>& fields, bool database = false) {
        s.Write(task_);
        WriteImportFields(task_, fields, database);
    }

    testsupport::TestHome home_;
    QDomDocument doc_;
    QDomElement task_;
    QString path_;
};

TEST_F(ImportData, StartAndEndLines) {
    WriteFile(path_, "h\r\n1\r\n2\r\n3\r\n4"); // the last line without a line break
    const struct {
        const char* name;
        int start;
        int end;
        QStringList expected;
    } rows[] = {
        {"start 2 skips a header", 2, 0, {"1", "2", "3", "4"}},
        {"end alone", 0, 3, {"h", "1", "2"}},
        {"start and end: lines from start to end only", 2, 4, {"1", "2", "3"}},
        {"end beyond the file", 3, 99, {"2", "3", "4"}},
        {"start beyond the file", 9, 0, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TImportDataSettings s;
        s.Path = path_;
        s.Start = r.start;
        s.End = r.end;
        Configure(s, {F("v")});
        const AgentOutcome out = RunAgent(ImportDataType(), task_);
        EXPECT_TRUE(out.ok);
        QStringList expected;
        for (const QString& v : r.expected) expected << Line({v});
        EXPECT_EQ(Recs(out.results), expected);
        // The log is the same whatever the number of records.
        EXPECT_EQ(out.log, "Data successfully imported from " + path_);
    }
}

TEST_F(ImportData, TextFileRecords) {
    // The path takes the parent's fields; values are escaped for XML and keep every character.
    WriteFile(home_.filePath("in-7.csv"), "\"a&b\",<c>\n\xc3\xa9t\xc3\xa9,\n\r\n,\n");
    TImportDataSettings s;
    s.Path = home_.filePath("in-{ID}.csv");
    s.Delimiter = 2;
    Configure(s, {F("x"), F("y")});
    const AgentOutcome out = RunAgent(ImportDataType(), task_, Record({"7", "f"}));
    EXPECT_TRUE(out.ok) << out.log.toStdString();
    // The trailing comma adds nothing, so "été," gives one value. The CRLF line is empty and gives
    // no record. The last line "," gives one empty value.
    EXPECT_EQ(Recs(out.results), (QStringList{Line({"a&b", "<c>"}), Line({"été"}), Line({""})}));

    s.Delimited = false;
    s.Path = path_;
    WriteFile(path_, "0012Ann\r\n0003Bo\r\n\r\n");
    Configure(s, {F("id", 1, 4), F("name", 5, 3)});
    const AgentOutcome fixed = RunAgent(ImportDataType(), task_);
    // The empty third line gives no record, and "Bo" is shorter than its 3-character field.
    EXPECT_EQ(Recs(fixed.results), (QStringList{Line({"0012", "Ann"}), Line({"0003", "Bo"})}));
}

TEST_F(ImportData, EmptyOrMissingFile) {
    for (const QByteArray& content : {QByteArray(), QByteArray(";\r\n\r\n;;")}) {
        SCOPED_TRACE(content.toStdString());
        WriteFile(path_, content);
        TImportDataSettings s;
        s.Path = path_;
        s.Delimiter = 4; // none: an empty line gives no value
        Configure(s, {F("v")});
        const AgentOutcome out = RunAgent(ImportDataType(), task_);
        EXPECT_TRUE(out.ok);
        // The content ";\r\n\r\n;;" has three lines. With no delimiter, ";" and ";;" are each one
        // whole value, and the empty line is dropped, which leaves 2 records.
        EXPECT_EQ(Recs(out.results).size(), content.isEmpty() ? 0 : 2);
        EXPECT_EQ(out.log, "Data successfully imported from " + path_);
    }
    TImportDataSettings s;
    s.Path = home_.filePath("missing.txt");
    Configure(s, {F("v")});
    const AgentOutcome out = RunAgent(ImportDataType(), task_);
    EXPECT_FALSE(out.ok);
    // A missing file fails the task, with the full path in the log.
    EXPECT_EQ(out.log, "File " + s.Path + " not found.");
}

TEST_F(ImportData, LargeFileIsReadInPiecesWithoutLosingACharacter) {
    // Over a megabyte of two-byte characters, so lines and characters cross the read blocks.
    QByteArray content;
    const int lines = 60000;
    for (int i = 1; i <= lines; ++i)
        content += "\xc3\xa9\xc3\xa9;" + QByteArray::number(i) + "\n";
    WriteFile(path_, content);
    TImportDataSettings s;
    s.Path = path_;
    Configure(s, {F("e"), F("n")});
    const AgentOutcome out = RunAgent(ImportDataType(), task_);
    const QStringList recs = Recs(out.results);
    ASSERT_EQ(recs.size(), lines);
    // ASSERT stops at the first mismatch instead of reporting thousands.
    for (int i = 0; i < lines; ++i)
        ASSERT_EQ(recs[i], Line({"éé", QString::number(i + 1)}));
}

TEST_F(ImportData, AccessFilesNeedTheMdbToolsDriver) {
    TImportDataSettings s;
    s.Source = MsAccessSource;
    // The file name carries the text ";DRIVER=x". On the first run the log is only the not-found
    // message for that full name.
    s.Path = home_.filePath("db;DRIVER=x.mdb");
    s.Tables = "t";
    Configure(s, {F("a")}, true);
    AgentOutcome out = RunAgent(ImportDataType(), task_);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.log, "File " + s.Path + " not found.");

    WriteFile(s.Path, "not an Access file");
    out = RunAgent(ImportDataType(), task_);
    EXPECT_FALSE(out.ok);
    // Once the file exists but is not an Access file, the connection itself fails.
    EXPECT_TRUE(out.log.startsWith("Unable to establish a database connection.\r\n")) << out.log.toStdString();
    EXPECT_TRUE(out.log.contains("MDBTools")) << out.log.toStdString(); // the driver, or its package
}

// Tables of a data source: SQLite always, PostgreSQL when the test script started it.
class ImportTable : public ImportData, public ::testing::WithParamInterface<DbTarget> {
protected:
    void SetUp() override {
        ImportData::SetUp();
        DataSource s;
        std::string skip;
        if (!TargetDataSource(GetParam(), "Db", home_.filePath("test.db"), s, skip)) GTEST_SKIP() << skip;
        ASSERT_TRUE(DataSourceStore().Add(s));
        DbConnection db;
        ASSERT_TRUE(OpenDataSource("Db", db));
        // Recreated on every setup so that each parameter starts from the same three rows.
        for (const char* sql : {"drop table if exists xi_people", "create table xi_people (id integer, name varchar(40))",
                                "insert into xi_people values (1, 'Ann')", "insert into xi_people values (2, 'O''Hara')",
                                "insert into xi_people values (3, 'Cy')"}) {
            DbQuery q(db);
            q.SetSql(sql);
            q.Execute();
        }
    }
    TImportDataSettings Table(const QString& filter) {
        TImportDataSettings s;
        s.Source = DataSourceSource;
        s.Profile = "Db";
        s.Tables = "xi_people";
        s.DataFilter = filter;
        return s;
    }
};

TEST_P(ImportTable, FilterTakesTheParentsFields) {
    const struct {
        const char* name;
        const char* filter;
        QStringList parent;
        QStringList expected;
    } rows[] = {
        {"no filter", "", {}, {Line({"Ann", "1"}), Line({"O'Hara", "2"}), Line({"Cy", "3"})}},
        {"number from the parent", "id > {ID} order by id", {"1", ""}, {Line({"O'Hara", "2"}), Line({"Cy", "3"})}},
        {"quoted value is escaped", "name = '{File}'", {"0", "O'Hara"}, {Line({"O'Hara", "2"})}},
        {"a value cannot end its literal", "name = '{File}'", {"0", "x' or 'a'='a"}, {}},
        {"nothing matches", "id > 10", {}, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Fields are listed as name then ID, so each record holds the name before the id.
        Configure(Table(r.filter), {F("name"), F("ID")}, true);
        // Rows with no parent values run without a parent record, which leaves {ID} and {File}
        // with nothing to take.
        const AgentOutcome out = RunAgent(ImportDataType(), task_, r.parent.isEmpty() ? QDomElement() : Record(r.parent));
        EXPECT_TRUE(out.ok) << out.log.toStdString();
        // The quote inside "x' or 'a'='a" stays inside the literal, so that row matches no name.
        EXPECT_EQ(Recs(out.results), r.expected);
        // For table sources the log says "database" rather than naming a file.
        EXPECT_EQ(out.log, "Data successfully imported from database");
    }
}

TEST_P(ImportTable, AFailedReadFailsTheTask) {
    const struct {
        const char* name;
        const char* table;
        const char* filter;
        const char* column;
        const char* reason;
    } rows[] = {
        {"missing column", "xi_people", "", "nosuchcolumn", "nosuchcolumn"},
        {"missing table", "xi_nosuch", "", "id", "xi_nosuch"},
        {"filter the database rejects", "xi_people", "nosuchcolumn > 1", "id", "nosuchcolumn"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TImportDataSettings s = Table(r.filter);
        s.Tables = r.table;
        Configure(s, {F("id"), F(r.column)}, true);
        const AgentOutcome out = RunAgent(ImportDataType(), task_);
        EXPECT_FALSE(out.ok);
        // The log's first line names the table, and the database's reason follows it.
        EXPECT_TRUE(out.log.startsWith(QString("Unable to open table ") + r.table + "\r\n")) << out.log.toStdString();
        EXPECT_TRUE(out.log.contains(r.reason)) << out.log.toStdString();
        // A failed read returns no records at all.
        EXPECT_TRUE(out.results.isEmpty());
    }

    TImportDataSettings s = Table("");
    s.Profile = "Nowhere";
    Configure(s, {F("id")}, true);
    const AgentOutcome out = RunAgent(ImportDataType(), task_);
    EXPECT_FALSE(out.ok);
    // An unknown profile fails with the data source's name in the log.
    EXPECT_EQ(out.log, "Data Source \"Nowhere\" not found.");
}

// The table suite covers SQLite and PostgreSQL only.
INSTANTIATE_TEST_SUITE_P(Databases, ImportTable, ::testing::Values(SqliteTarget, PostgresTarget), DbTargetName);

} // namespace
