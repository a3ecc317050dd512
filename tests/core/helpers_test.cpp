/*
 * Tests the free helpers. These are the DOM attribute readers with their defaults, literal
 * ReplaceAll, quoted-field extraction and locale-aware FormatSize. They also cover CRLF encoding,
 * marker filling, blank-line removal, the temp folder, GUID and version texts, and
 * WriteFieldNames, which rewrites the fields list inside a task element.
 */
#include "core/helpers.h"

#include <QDomDocument>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {
// The caller passes the document in and keeps it, so it owns the document the returned root
// element belongs to.
QDomElement Element(QDomDocument& doc, const char* xml) {
    doc.setContent(QByteArray(xml));
    return doc.documentElement();
}
} // namespace

TEST(Helpers, AttributeReaders) {
    QDomDocument doc;
    QDomElement e = Element(doc, R"(<process a="true" b="True" c="TRUE" d="yes" e="1" n="42" bad="x"><AGENTS/></process>)");
    // Only "true" in any letter case reads as true; "yes" and "1" read false. An absent attribute
    // takes the default, which is true when none is given.
    struct Row {
        const char* name;
        bool expected;
    } rows[] = {{"a", true}, {"b", true}, {"c", true}, {"d", false}, {"e", false}, {"absent", true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(GetBoolAttr(e, r.name), r.expected);
    }
    EXPECT_FALSE(GetBoolAttr(e, "absent", false));
    EXPECT_EQ(GetIntAttr(e, "n", 0), 42);
    EXPECT_EQ(GetIntAttr(e, "bad", 7), 7);
    EXPECT_EQ(GetIntAttr(e, "absent", 7), 7);
    EXPECT_EQ(GetAttr(e, "absent", "def"), "def");
    EXPECT_EQ(GetAttr(e, "n", "def"), "42");
    // FindChild matches tag names in any letter case, so "agents" finds AGENTS. With no match it
    // returns a null element.
    EXPECT_FALSE(FindChild(e, "agents").isNull());
    EXPECT_TRUE(FindChild(e, "fields").isNull());
}

// The rows show that an occurrence formed when removal joins the text around it is also replaced:
// "{{a}a}" loses both. Text inside a replacement is never searched again. An empty pattern leaves
// the text as it is.
TEST(Helpers, ReplaceAll) {
    struct Row {
        const char* name;
        QString text, pattern, replacement, expected;
    } rows[] = {
        {"every occurrence", "x{a}y{a}", "{a}", "12", "x12y12"},
        {"empty pattern", "abc", "", "z", "abc"},
        {"formed with surrounding text", "{{a}a}", "{a}", "", ""},
        {"replacement contains pattern", "x{a}y", "{a}", "<{a}>", "x<{a}>y"},
        {"value is its own reference", "{a}{a}", "{a}", "{a}", "{a}{a}"},
        {"case-sensitive", "{A}{a}", "{a}", "1", "{A}1"},
        {"no occurrence", "abc", "{a}", "1", "abc"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ReplaceAll(r.text, r.pattern, r.replacement), r.expected);
    }
    // Linear on large input with many occurrences.
    const QString big = QString("{a}").repeated(200000);
    EXPECT_EQ(ReplaceAll(big, "{a}", "b").size(), 200000);
    EXPECT_EQ(ReplaceAll(big, "{a}", "{a}{a}").size(), 1200000);
}

// By default fields are enclosed in backslash-quote pairs and counted from 1. A field number past
// the end gives an empty string, and a third argument sets a plain quote as the delimiter instead.
TEST(Helpers, ExtractQuotedField) {
    const QString line = R"(\"a\",\"b\")";
    EXPECT_EQ(ExtractQuotedField(line, 1), "a");
    EXPECT_EQ(ExtractQuotedField(line, 2), "b");
    EXPECT_EQ(ExtractQuotedField(line, 3), "");
    EXPECT_EQ(ExtractQuotedField(R"(\"\",\"x y\")", 2), "x y");
    EXPECT_EQ(ExtractQuotedField(R"("1","2")", 2, "\""), "2");
}

// Below 1000 the size is in bytes, negatives included. From 1000 it is in KB, dividing by 1000
// with two decimals and group separators (999999 gives 1,000.00 KB). From 1000000 it is in MB, and
// the numbers fit a divisor of 1024000: 1234567 / 1024000 = 1.2056, shown as 1.21 MB.
TEST(Helpers, FormatSize) {
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    struct Row {
        qint32 n;
        const char* expected;
    } rows[] = {{512, "512 bytes"},    {999, "999 bytes"},      {-5, "-5 bytes"},
                {1000, "1.00 KB"},     {999999, "1,000.00 KB"}, {1000000, "0.98 MB"},
                {1234567, "1.21 MB"},  {2147483647, "2,097.15 MB"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.n);
        EXPECT_EQ(FormatSize(r.n, us), r.expected);
    }
    EXPECT_EQ(FormatSize(1500, QLocale(QLocale::German, QLocale::Germany)), "1,50 KB");
}

TEST(Helpers, TextHelpers) {
    // Each CRLF becomes "@+@" in one line, and DecodeLines turns the marks back into CRLF.
    EXPECT_EQ(EncodeLines("a\r\nb\r\n"), "a@+@b@+@");
    EXPECT_EQ(DecodeLines("a@+@b"), "a\r\nb");
    EXPECT_EQ(FillMarkers("%s and %s", {"a%s", "b"}), "ab and %s"); // an argument with a marker takes the next one
    EXPECT_EQ(FillMarkers("File %s not found", {"x"}), "File x not found");
    // Lines that are empty or hold only blanks or tabs are dropped; a line with text after a tab
    // stays.
    QStringList lines{"a", " ", "", "\tb", "\t"};
    RemoveBlankLines(lines);
    EXPECT_EQ(lines, (QStringList{"a", "\tb"}));
    EXPECT_TRUE(GetTempDir().endsWith('/'));
    // NewGuid gives upper-case hex groups of 8-4-4-4-12 in braces, and two calls differ.
    EXPECT_TRUE(QRegularExpression(R"(^\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}$)")
                    .match(NewGuid())
                    .hasMatch());
    EXPECT_NE(NewGuid(), NewGuid());
    EXPECT_TRUE(QRegularExpression(R"(^\d+\.\d+\.\d+\.\d+)").match(GetVersionText()).hasMatch());
}

// The fields a task's records carry replace the old list where it stood, or are added.
TEST(Helpers, WriteFieldNamesReplacesTheListInPlace) {
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(QStringLiteral("<agent><a/><fields><field name=\"old\"/></fields><agents/></agent>")));
    QDomElement task = doc.documentElement();
    // The old fields element is replaced where it stood, between a and agents, by one field
    // element per name in the given order. The new element is returned, and a task with no list
    // gets one appended.
    const QDomElement fields = WriteFieldNames(task, {"FileNameOnly", "Size"});
    EXPECT_EQ(doc.toString(-1).trimmed().toStdString(),
              "<agent><a/><fields><field name=\"FileNameOnly\"/><field name=\"Size\"/></fields><agents/></agent>");
    EXPECT_EQ(fields.previousSiblingElement().tagName(), "a");

    ASSERT_TRUE(doc.setContent(QStringLiteral("<agent/>")));
    task = doc.documentElement();
    WriteFieldNames(task, {"From"});
    EXPECT_EQ(doc.toString(-1).trimmed().toStdString(), "<agent><fields><field name=\"From\"/></fields></agent>");
}
