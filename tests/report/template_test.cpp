/*
 * Checks that TReportTemplate::Parse turns template text into settings, bands, lines, cells and
 * segments, and that it rejects bad text with a message naming the file and the line. Each case
 * builds a fresh template, calls Parse with a text and a file name, then reads the public fields
 * or the error string. The last case feeds the text from StarterReportTemplate back through Parse
 * and reads ReferencedColumns.
 */
#include "report/template.h"

#include "test_support.h"

#include <gtest/gtest.h>

namespace {

TEST(ReportTemplateTest, ParsesSettingsBandsAndReferences) {
    TReportTemplate t;
    QString error;
    // The text mixes CR LF and LF line ends and opens with a "#" line, and Parse accepts all of
    // it.
    const QString text = "# orders\r\n"
                         "title = Orders\r\n"
                         "page = letter\n"
                         "orientation = Landscape\n"
                         "margins = 10 20 30 40\n"
                         "font = DejaVu Serif 8.5\n"
                         "columns = 20 right, *, 30mm center\n"
                         "group = Due Date\n"
                         "\n"
                         "== title ==\n"
                         "\n"
                         "@bold @center @14 Report of [#Date]\n"
                         "\n\n"
                         "== group-header ==\n"
                         "[Due Date]: \\[not a field\\] a\\|b\n"
                         "== detail ==\n"
                         "| [ID] | x [Name] y | [#Sum Amount] |\n"
                         "---\n"
                         "== page-footer ==\n"
                         "@right Page [#Page] of [#PAGES]\n";
    ASSERT_TRUE(t.Parse(text, "orders.crt", &error)) << error.toStdString();
    EXPECT_EQ(t.title, "Orders");
    EXPECT_EQ(t.pageSize, QPageSize::Letter);
    EXPECT_EQ(t.orientation, QPageLayout::Landscape);
    EXPECT_EQ(t.marginsMm, QMarginsF(40, 10, 20, 30)); // given top right bottom left
    EXPECT_EQ(t.fontFamily, "DejaVu Serif");
    EXPECT_DOUBLE_EQ(t.fontSize, 8.5);
    // "columns" is a comma list of a width with an optional alignment. Both "30mm" and a bare "20"
    // are millimetres, and "*" gives width 0, as the checks below show.
    ASSERT_EQ(t.columns.size(), 3u);
    EXPECT_DOUBLE_EQ(t.columns[0].widthMm, 20);
    EXPECT_EQ(t.columns[0].align, TReportAlign::Right);
    EXPECT_DOUBLE_EQ(t.columns[1].widthMm, 0);
    EXPECT_EQ(t.columns[2].align, TReportAlign::Center);
    ASSERT_EQ(t.groups.size(), 1u);
    // The group column "Due Date" is stored without its blank.
    EXPECT_EQ(t.groups[0].column, "DueDate");

    // The title keeps its leading blank line and loses the trailing ones.
    ASSERT_EQ(t.titleBand.lines.size(), 2u);
    EXPECT_EQ(t.titleBand.lines[0].kind, TReportLine::Blank);
    const TReportLine& heading = t.titleBand.lines[1];
    EXPECT_TRUE(heading.bold);
    EXPECT_EQ(heading.align, TReportAlign::Center);
    EXPECT_DOUBLE_EQ(heading.size, 14);
    EXPECT_EQ(heading.lineNo, 12);

    // "== group-header ==" names no column, yet with a single group it becomes that group's
    // header.
    ASSERT_EQ(t.groups[0].header.lines.size(), 1u);
    const auto& segs = t.groups[0].header.lines[0].cells.at(0).segments;
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_EQ(segs[0].kind, TReportSegment::Field);
    EXPECT_EQ(segs[0].text, "DueDate"); // blanks in a reference are dropped as in column names
    // The escaped brackets and bar become plain characters and join the text after the field into
    // one segment.
    EXPECT_EQ(segs[1].text, ": [not a field] a|b");

    ASSERT_EQ(t.detail.lines.size(), 2u);
    const TReportLine& row = t.detail.lines[0];
    ASSERT_EQ(row.kind, TReportLine::Row);
    ASSERT_EQ(row.cells.size(), 3u);
    // "x [Name] y" splits into a text segment, a field segment and another text segment.
    EXPECT_EQ(row.cells[1].segments.size(), 3u);
    EXPECT_EQ(row.cells[2].segments.at(0).kind, TReportSegment::Sum);
    EXPECT_EQ(row.cells[2].segments.at(0).text, "Amount");
    // A lone "---" becomes a Rule line, which is why the detail band has two lines.
    EXPECT_EQ(t.detail.lines[1].kind, TReportLine::Rule);
    // The footer cell splits into "Page ", [#Page], " of " and [#PAGES], so index 3 is the page
    // count. The upper-case spelling still parses as the built-in value.
    EXPECT_EQ(t.pageFooter.lines.at(0).cells.at(0).segments.at(3).kind, TReportSegment::Pages);
}

TEST(ReportTemplateTest, ErrorsNameTheFileAndLine) {
    struct Row {
        const char* name;
        QString text;
        QString error;
    };
    // Each row pairs a source text with the exact message Parse must give. The message starts with
    // the file name passed to Parse and the one-based line of the bad input.
    const Row rows[] = {
        {"unknown setting", "paper = A4\n", "t.crt, line 1: unknown setting \"paper\""},
        {"page size", "\npage = A3\n", "t.crt, line 2: page size \"A3\" is neither A4 nor Letter"},
        {"text before any section", "hello\n",
         "t.crt, line 1: expected a setting (name = value) or a section (== name ==)"},
        {"unknown section", "== footer ==\n", "t.crt, line 1: unknown section \"== footer ==\""},
        {"section twice", "== detail ==\nx\n== detail ==\n",
         "t.crt, line 3: section \"== detail ==\" appears twice"},
        {"unclosed reference", "== detail ==\nok\n| [Name |\n", "t.crt, line 3: \"[\" without \"]\""},
        {"empty reference", "== detail ==\n[ ]\n", "t.crt, line 2: empty field reference \"[]\""},
        {"unknown built-in", "== summary ==\n[#Total Amount]\n",
         "t.crt, line 2: unknown value \"[#Total Amount]\""},
        {"sum without column", "== summary ==\n[#Sum]\n",
         "t.crt, line 2: \"[#sum]\" needs a column name, as in [#sum Amount]"},
        {"page with column", "== page-footer ==\n[#Page X]\n",
         "t.crt, line 2: \"[#page]\" takes no column name"},
        {"unknown style", "== title ==\n@huge Title\n", "t.crt, line 2: unknown style \"@huge\""},
        {"bad column width", "columns = 20, wide\n",
         "t.crt, line 1: column width \"wide\" is neither millimetres nor *"},
        {"more cells than columns", "columns = 20, 20\n== detail ==\n| a | b | c |\n",
         "t.crt, line 3: 3 cells but only 2 columns"},
        {"group section of no group", "group = A\n== group-header B ==\n",
         "t.crt, line 2: \"B\" is not a column of the \"group\" setting"},
        {"unnamed group section with two groups", "group = A, B\n== group-footer ==\n",
         "t.crt, line 2: with 2 groups a group section must name its column"},
        {"margins count", "margins = 1 2\n",
         "t.crt, line 1: \"margins\" takes one value or four (top right bottom left)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TReportTemplate t;
        QString error;
        // Parse must return false and set error to exactly the row's message.
        EXPECT_FALSE(t.Parse(row.text, "t.crt", &error));
        EXPECT_EQ(error, row.error);
    }
}

// StarterReportTemplate builds template text from column names, and parsing it must succeed.
// ReferencedColumns then yields the two names in the given order, with blanks dropped as in
// "DueDate".
TEST(ReportTemplateTest, StarterTemplateParsesAndUsesColumnNames) {
    TReportTemplate t;
    QString error;
    ASSERT_TRUE(t.Parse(StarterReportTemplate({"Due Date", "Name"}), "starter", &error))
        << error.toStdString();
    const auto refs = t.ReferencedColumns();
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(refs[0].first, "DueDate");
    EXPECT_EQ(refs[1].first, "Name");
}

} // namespace
