/*
 * Tests ExpandFields and ExpandFieldNames, which replace {name} references in task text. The
 * fixture builds a process document with a Monitor Files agent that declares four fields and has a
 * child task, plus a separate top-level task. It also builds records whose comma-separated values
 * fill those fields by position, and a globals.ini in a temporary folder. The rows show date and
 * time tokens taken from the given clock, globals matched without regard to case and taking
 * precedence over a parent field of the same name, the parent monitor's record fields, and the
 * fallback for names that resolve to nothing. Values are inserted once and never expanded again,
 * and the globals file is read afresh on each call.
 */
#include "core/substitution.h"

#include "core/globals.h"
#include "core/passwords.h"
#include "platform/home.h"
#include "test_support.h"

#include <QDomDocument>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testsupport::WriteFile;

namespace {

// A monitor with four fields and one child task, next to a top-level task, and
// records of the monitor's results.
const char* documentXml = R"(<processes><process name="P"><agents>
  <agent type="Monitor Files" name="Watch">
    <fields><field name="FileNameOnly"/><field name="FullPath"/><field name="Modified"/><field name="Size"/></fields>
    <agents><agent type="Send Email" name="Mail"/></agents>
  </agent>
  <agent type="Run Program" name="Top"/>
</agents></process></processes>)";

// The first record fills all four fields and the second only two. The third holds reference-like
// text, showing that record values are not expanded again.
const char* recordsXml = R"(<data><records>
  <rec filter="New">\"a.txt\",\"C:\a.txt\",\"07/03/2004\",\"12\"</rec>
  <rec filter="New">\"b.txt\",\"C:\b.txt\"</rec>
  <rec filter="New">\"{secret}\",\"{FullPath}\"</rec>
</records></data>)";

class ExpandFieldsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(doc.setContent(QByteArray(documentXml)));
        ASSERT_TRUE(records.setContent(QByteArray(recordsXml)));
        // The path runs processes, process, agents, then the monitor agent. The monitor's own
        // agents hold the child task, and its next sibling is the top-level task.
        const QDomElement monitor =
            doc.documentElement().firstChildElement().firstChildElement().firstChildElement();
        child = monitor.firstChildElement("agents").firstChildElement();
        top = monitor.nextSiblingElement();
        const QDomElement rec = records.documentElement().firstChildElement().firstChildElement();
        fullRecord = rec;
        shortRecord = rec.nextSiblingElement();
        referenceRecord = shortRecord.nextSiblingElement();
        // The globals file stores this encrypted text under *secret, so {secret} must decrypt it
        // and {*secret} must give it unchanged. In the same file, loop refers to itself, a and b
        // refer to each other, and Modified shares its name with a monitor field.
        encryptedSecret = EncryptPassword("s3cr3t");
        WriteFile(globals.Path(), "[Globals]\nCompany=Tarnwell\nModified=never\n*secret=" +
                                      encryptedSecret.toUtf8() + "\nloop=<{loop}>\na={b}\nb={a}\n");
    }

    // Fixes the clock and the fixture's globals, so results depend neither on the real time nor on
    // the program home.
    QString Expand(const QDomElement& task, const QString& text, const QDomElement& record = {},
                   const QString& fallback = {}) {
        return ExpandFields(task, text, record, fallback, now, globals);
    }

    QTemporaryDir dir;
    GlobalFields globals{dir.filePath("globals.ini")};
    QDomDocument doc, records;
    QDomElement child, top, fullRecord, shortRecord, referenceRecord;
    QString encryptedSecret;
    // Every date token expands from this fixed moment, a Sunday. For example, {z} gives 45 and
    // {zz} pads it to 045.
    const QDateTime now{QDate(2004, 3, 7), QTime(9, 5, 2, 45)};
};

// A record shorter than the fields gives an empty value, not the fallback. A top-level task has no
// parent fields, so it gets the fallback. An unclosed { stays in the text, {} takes the fallback,
// and in {a{YYYY} the name is a{YYYY, which is unknown.
TEST_F(ExpandFieldsTest, ResolvesTokensGlobalsAndParentFields) {
    const QDomElement none;
    struct Row {
        const char* name;
        // The rows hold references to fixture members, which live for the whole test.
        const QDomElement& task;
        const QDomElement& record;
        QString fallback, text, expected;
    } rows[] = {
        {"date tokens in a file name", top, none, "", "backup_{YYYY}{MM}{DD}.zip", "backup_20040307.zip"},
        {"every date and time token, any letter case", top, none, "",
         "{yyyy}|{yy}|{m}|{mm}|{mmm}|{mmmm}|{d}|{dd}|{ddd}|{dddd}|{h}|{hh}|{n}|{nn}|{s}|{ss}|{z}|{zz}|{am/"
         "pm}",
         "2004|04|3|03|Mar|March|7|07|Sun|Sunday|9|09|5|05|2|02|45|045|am"},
        {"each spelling of a token is replaced", top, none, "", "{yyyy}-{YYYY}-{Yyyy}", "2004-2004-2004"},
        {"record fields by position, any letter case", child, fullRecord, "", "{FullPath} is {size} bytes",
         "C:\\a.txt is 12 bytes"},
        {"a field used twice", child, fullRecord, "", "{FileNameOnly}/{FileNameOnly}", "a.txt/a.txt"},
        {"parent field without a record", child, none, "0", "{FullPath}", "0"},
        {"record shorter than the fields", child, shortRecord, "0", "[{Size}]", "[]"},
        {"top-level task has no parent fields", top, fullRecord, "", "[{FullPath}][{size}]", "[][]"},
        {"top-level task with fallback 0", top, fullRecord, "0", "[{FullPath}][{size}]", "[0][0]"},
        {"a global shadows a parent field", child, fullRecord, "", "{Modified}", "never"},
        {"global names without regard to case", top, none, "", "{COMPANY} {company}", "Tarnwell Tarnwell"},
        {"password field gives the decrypted value", child, fullRecord, "", "{secret}", "s3cr3t"},
        {"the password key itself gives the stored text", top, none, "", "{*secret}", encryptedSecret},
        {"unknown name", top, none, "0", "x{nothing}y", "x0y"},
        {"empty reference", top, none, "0", "a{}b", "a0b"},
        {"unclosed brace", top, none, "0", "{abc", "{abc"},
        {"unclosed brace after a reference", top, none, "0", "{YYYY}{abc", "2004{abc"},
        {"brace as the last character", top, none, "0", "x{", "x{"},
        {"a brace inside a name belongs to the name", top, none, "0", "{a{YYYY}", "0"},
        {"no references", top, none, "0", "plain } text", "plain } text"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Expand(row.task, row.text, row.record, row.fallback), row.expected);
    }
}

TEST_F(ExpandFieldsTest, TimeOfDayAndNamesFollowTheClockAndLocale) {
    const QDateTime afternoon(QDate(2004, 3, 7), QTime(13, 0, 0, 5));
    // Hour 13 gives pm, upper-case spellings work as well, and 5 ms gives {z} as 5 and {ZZ} as
    // 005.
    EXPECT_EQ(ExpandFields(top, "{H}:{NN} {am/pm} {z} {ZZ}", {}, {}, afternoon, globals), "13:00 pm 5 005");

    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString german = Expand(top, "{MMMM} {DDDD} {MMM}");
    // The default locale is restored before the check, so a failing check cannot leave German
    // names for later tests.
    QLocale::setDefault(QLocale::c());
    // The short month name comes from QLocale rather than being written out, since its exact form
    // depends on the locale data.
    EXPECT_EQ(german, "März Sonntag " + QLocale(QLocale::German).monthName(3, QLocale::ShortFormat));
}

TEST_F(ExpandFieldsTest, ValuesAreInsertedAsTheyAre) {
    // A value holding its own reference stays as it is, however often it is used.
    EXPECT_EQ(Expand(top, "{loop}{loop}"), "<{loop}><{loop}>");
    // Expansion is a single pass: the value {b} is not expanded again, so mutual references cannot
    // loop.
    EXPECT_EQ(Expand(top, "{a}{b}"), "{b}{a}");
    // Record data from outside never calls up other fields.
    EXPECT_EQ(Expand(child, "{FileNameOnly} {FullPath} {secret}", referenceRecord),
              "{secret} {FullPath} s3cr3t");

    // Many self-references: the result grows with the text, not with its square.
    const int count = 100000;
    // Each {loop} becomes the eight characters <{loop}>, so 100000 references must give exactly
    // 800000 characters.
    const QString result = Expand(top, QString("{loop}").repeated(count));
    EXPECT_EQ(result.size(), qsizetype(count) * QString("<{loop}>").size());
}

TEST_F(ExpandFieldsTest, SeesGlobalsEditedByAnotherProgramOnTheNextCall) {
    // An edit made after the first call shows at once, even with a lower-case key. A deleted file
    // leaves only the fallback.
    EXPECT_EQ(Expand(top, "{Company}", {}, "0"), "Tarnwell");
    WriteFile(globals.Path(), "[Globals]\ncompany=Corvid\n");
    EXPECT_EQ(Expand(top, "{Company}", {}, "0"), "Corvid");
    QFile::remove(globals.Path());
    EXPECT_EQ(Expand(top, "{Company}", {}, "0"), "0");
}

TEST_F(ExpandFieldsTest, ProgramFormReadsGlobalsInTheProgramHomeAndTheClock) {
    const QString previousHome = HomeDir();
    SetHomeDir(dir.path());
    EXPECT_EQ(Globals().Path(), globals.Path());
    // The year is read both before and after the call, so the check holds even if the year changes
    // while the call runs.
    const QString before = QString::number(QDate::currentDate().year());
    const QString text = ExpandFields(top, "{Company} {YYYY}", {});
    const QString after = QString::number(QDate::currentDate().year());
    // The previous home is put back only if one was set, and this happens before the check so a
    // failure cannot leave the temporary home in place.
    if (!previousHome.isEmpty()) SetHomeDir(previousHome);
    EXPECT_TRUE(text == "Tarnwell " + before || text == "Tarnwell " + after) << text.toStdString();
}

TEST_F(ExpandFieldsTest, SeveralNamesAtOnceGiveWhatEachReferenceGives) {
    const QString previousHome = HomeDir();
    SetHomeDir(dir.path());
    const QStringList names{"FileNameOnly", "Company", "Size", "nothing"};
    // ExpandFieldNames takes bare names without braces and returns one value per name, in order.
    // Each value must equal what expanding that name alone as {name} gives.
    const QStringList values = ExpandFieldNames(child, names, fullRecord, "0");
    QStringList one;
    for (const QString& n : names) one << ExpandFields(child, "{" + n + "}", fullRecord, "0");
    if (!previousHome.isEmpty()) SetHomeDir(previousHome);
    EXPECT_EQ(values, one);
    EXPECT_EQ(values, (QStringList{"a.txt", "Tarnwell", "12", "0"}));
}

} // namespace
