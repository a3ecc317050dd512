/*
 * Tests report rendering end to end. A template text is parsed into TReportTemplate, laid out over
 * TReportData by TReportRenderer and written as PDF. The page text is read back with PdfPages, and
 * the metadata and fonts with PdfTool. The Render helper calls Parse, Layout and WritePdf in that
 * order and fixes the clock with SetNow; RenderReportToPdf does the whole chain in one call.
 * Templates hold settings lines such as columns and group, bands opened by == name == lines, cells
 * between bars, column values in brackets, and computed fields starting with #.
 */
#include "report/renderer.h"

#include "pdf_text.h"
#include "test_support.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>

namespace {

using testsupport::PdfPages;
using testsupport::PdfTool;

class ReportRendererTest : public ::testing::Test {
protected:
    // Each test gets its own temporary folder for its PDF files.
    QTemporaryDir dir_;
    QString P(const QString& name) const { return dir_.filePath(name); }

    // Renders text over data to out.pdf; returns its pages' text, or fails the test.
    QStringList Render(const QString& text, const TReportData& data, const QString& name = "out.pdf") {
        // t.crt is the file name that parse and layout errors quote.
        TReportTemplate t;
        QString error;
        if (!t.Parse(text, "t.crt", &error)) {
            ADD_FAILURE() << error.toStdString();
            return {};
        }
        TReportRenderer renderer(t, data);
        // A fixed time, so [#Date] always prints the same day in the system locale's short format.
        renderer.SetNow(QDateTime(QDate(2026, 3, 9), QTime(14, 5, 6)));
        // Layout must succeed before WritePdf. On failure the helper returns no pages, so the
        // caller's page-count assertion fails as well.
        if (!renderer.Layout(&error) || !renderer.WritePdf(P(name), &error)) {
            ADD_FAILURE() << error.toStdString();
            return {};
        }
        return PdfPages(P(name));
    }
};

// Positions of needles in haystack, in order; fails when one is missing or out of order.
void ExpectInOrder(const QString& haystack, const QStringList& needles) {
    // Each search starts just after the previous match, so a repeated needle must occur again:
    // needles a, a in "a b a" are found at 0 and 4. ASSERT_GE ends only this helper; the test
    // keeps running but is marked failed.
    qsizetype from = 0;
    for (const QString& n : needles) {
        const qsizetype at = haystack.indexOf(n, from);
        ASSERT_GE(at, 0) << "\"" << n.toStdString() << "\" missing after offset " << from << " in:\n"
                         << haystack.toStdString();
        from = at + n.size();
    }
}

TEST_F(ReportRendererTest, ThreeRecordsInOrderWithTitleHeaderAndSummary) {
    const TReportData data{{"ID", "Name", "Amount"},
                           {{"1", "Apple", "2.50"}, {"2", "Banana", "10"}, {"3", "Cherry", "0.25"}}};
    // The 15 and 30 columns are right-aligned, and * takes the rest of the width.
    const QStringList pages = Render("title = Fruit\n"
                                     "columns = 15 right, *, 30 right\n"
                                     "== title ==\n@bold @16 Fruit list of [#Date]\n"
                                     "== page-header ==\n@bold | No | Fruit | Price |\n---\n"
                                     "== detail ==\n| [ID] | [Name] ([#Row]) | [Amount] |\n"
                                     "== summary ==\n| | [#Count] items | [#Sum Amount] |\n"
                                     "avg [#Avg Amount] min [#Min Amount] max [#Max Amount] first [Name]\n",
                                     data);
    ASSERT_EQ(pages.size(), 1);
    // The title tops the first page, the page header follows it.
    const QString date = QLocale::system().toString(QDate(2026, 3, 9), QLocale::ShortFormat);
    // Sum 2.50 + 10 + 0.25 = 12.75 and average 12.75 / 3 = 4.25. A plain column in the summary
    // shows the last row's value, Cherry, and [#Row] counts from 1.
    ExpectInOrder(pages[0], {"Fruit list of " + date, "No", "Fruit", "Price", "1", "Apple (1)", "2.50", "2",
                             "Banana (2)", "10", "3", "Cherry (3)", "0.25", "3 items", "12.75",
                             "avg 4.25 min 0.25 max 10 first Cherry"});
    // The title setting becomes the PDF's Title entry.
    EXPECT_TRUE(PdfTool("pdfinfo", P("out.pdf")).contains(QRegularExpression("Title:\\s+Fruit")));
}

TEST_F(ReportRendererTest, GroupsWithHeadersFootersAndTotals) {
    // Two levels; a group ends where its column's value changes, not where it was first seen.
    const TReportData data{{"Region", "Customer", "Amount"},
                           {{"North", "Ann", "1"},
                            {"North", "Ann", "2"},
                            {"North", "Bob", "4"},
                            {"South", "Bob", "8"},
                            {"North", "Ann", "16"}}};
    const QStringList pages = Render("group = Region, Customer\n"
                                     "== group-header Region ==\nRegion [Region]\n"
                                     "== group-header Customer ==\nCustomer [Customer] ([#Count] rows)\n"
                                     "== detail ==\nrow [Amount] of [#Sum Amount]\n"
                                     "== group-footer Customer ==\nsubtotal [Customer] [#Sum Amount]\n"
                                     "== group-footer Region ==\ntotal [Region] [#Sum Amount]\n"
                                     "== summary ==\ngrand [#Sum Amount] in [#Count]\n",
                                     data);
    ASSERT_EQ(pages.size(), 1);
    // Aggregates cover a band's whole group, even in its header and its first detail row: Ann's
    // first row already prints "of 3" (1 + 2), and North totals 1 + 2 + 4 = 7. Bob under South is
    // a new customer group because the outer group changed. The second North run starts fresh, and
    // the grand total is 1 + 2 + 4 + 8 + 16 = 31.
    ExpectInOrder(pages[0], {"Region North",
                             "Customer Ann (2 rows)",
                             "row 1 of 3",
                             "row 2 of 3",
                             "subtotal Ann 3",
                             "Customer Bob (1 rows)",
                             "row 4 of 4",
                             "subtotal Bob 4",
                             "total North 7",
                             "Region South",
                             "Customer Bob (1 rows)",
                             "row 8 of 8",
                             "subtotal Bob 8",
                             "total South 8",
                             "Region North",
                             "Customer Ann (1 rows)",
                             "row 16",
                             "subtotal Ann 16",
                             "total North 16",
                             "grand 31 in 5"});
}

TEST_F(ReportRendererTest, PagesRepeatHeaderAndFooterAndLoseNoRow) {
    TReportData data{{"N"}, {}};
    // Names run from item001 to item300 (width 3, base 10, padded with '0'), so every name has
    // three digits for the regex below.
    for (int i = 1; i <= 300; ++i)
        data.rows.push_back({QString("item%1").arg(i, 3, 10, QChar('0'))});
    const QStringList pages = Render("== title ==\nTHE TITLE\n"
                                     "== page-header ==\nHEADER first [N]\n"
                                     "== detail ==\n[N]\n"
                                     "== summary ==\nEND OF REPORT\n"
                                     "== page-footer ==\nPage [#Page] of [#Pages], last [N], rows [#Count]\n",
                                     data);
    ASSERT_GE(pages.size(), 3);
    const int n = int(pages.size());
    QStringList seen;
    for (int p = 0; p < n; ++p) {
        SCOPED_TRACE(p + 1);
        const QStringList items = [&] {
            QStringList out;
            // Only lines holding nothing but an item name count as rows; the header and footer
            // lines have text before the name and do not match.
            auto it = QRegularExpression("^\\s*(item\\d{3})\\s*$", QRegularExpression::MultilineOption)
                          .globalMatch(pages[p]);
            while (it.hasNext())
                out << it.next().captured(1);
            return out;
        }();
        ASSERT_FALSE(items.isEmpty());
        // The header shows the page's first row, the footer its last and how many it holds.
        EXPECT_TRUE(pages[p].contains("HEADER first " + items.first())) << pages[p].toStdString();
        EXPECT_TRUE(pages[p].contains(QString("Page %1 of %2, last %3, rows %4")
                                          .arg(p + 1)
                                          .arg(n)
                                          .arg(items.last())
                                          .arg(items.size())));
        // The title prints on page 1 only, and the summary on the last page only.
        EXPECT_EQ(pages[p].contains("THE TITLE"), p == 0);
        EXPECT_EQ(pages[p].contains("END OF REPORT"), p == n - 1);
        seen << items;
    }
    // The pages, read in order, must list all 300 rows once each and in their original order, so
    // no row is lost or repeated at a page break.
    ASSERT_EQ(seen.size(), 300);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(seen[i], data.rows[i][0]);
}

TEST_F(ReportRendererTest, ZeroRowsPrintTheFixedBands) {
    const QStringList pages = Render("== title ==\nEmpty report\n== detail ==\nrow [A]\n"
                                     "== summary ==\n[#Count] rows, sum [#Sum A], first [A].\n"
                                     "== page-footer ==\nPage [#Page] of [#Pages]\n",
                                     TReportData{{"A"}, {}});
    // With no rows the detail band is skipped, aggregates give 0, a column value prints empty, and
    // the page total is 1.
    ASSERT_EQ(pages.size(), 1);
    ExpectInOrder(pages[0], {"Empty report", "0 rows, sum 0, first .", "Page 1 of 1"});
    EXPECT_FALSE(pages[0].contains("row "));
}

TEST_F(ReportRendererTest, ShortRowsLeaveCellsEmptyAndLongValuesStayInTheirColumn) {
    // Row one has only A, so B and C print empty. The 200 w's are cut to their 30 mm column and
    // end in an ellipsis. CR LF and tab inside a value each become a single blank.
    const QStringList pages =
        Render("columns = 30, 30, 30\n== detail ==\n| <[A]> | <[B]> | <[C]> |\n",
               TReportData{{"A", "B", "C"}, {{"one"}, {QString(200, 'w'), "two", "three"}, {"x\r\ny\tz"}}});
    ASSERT_EQ(pages.size(), 1);
    ExpectInOrder(pages[0], {"<one>", "<>", "<>", "<www", "…", "<two>", "<three>", "<x y z>"});
}

TEST_F(ReportRendererTest, NewPageStartsAPageUnlessThePageIsEmpty) {
    // Each customer on a page of its own; the first does not leave an empty page behind.
    const TReportData data{{"Customer", "Item"}, {{"Ann", "1"}, {"Ann", "2"}, {"Bob", "3"}, {"Cy", "4"}}};
    // @newpage on the group header starts new pages for Bob and Cy. simplified collapses the line
    // breaks, so each page reads as one line.
    const QStringList pages = Render("group = Customer\n== group-header ==\n@newpage @bold [Customer]\n"
                                     "== detail ==\nitem [Item]\n== page-footer ==\npage [#Page]\n",
                                     data);
    ASSERT_EQ(pages.size(), 3);
    EXPECT_EQ(pages[0].simplified(), "Ann item 1 item 2 page 1");
    EXPECT_EQ(pages[1].simplified(), "Bob item 3 page 2");
    EXPECT_EQ(pages[2].simplified(), "Cy item 4 page 3");
}

TEST_F(ReportRendererTest, PageSizesOrientationAndEmbeddedFonts) {
    struct Row {
        const char* name;
        QString settings;
        QString pageSize; // as pdfinfo prints it
    };
    // Sizes in points as pdfinfo prints them; landscape swaps the two A4 sides.
    const Row rows[] = {
        {"A4 is the default", "", "595 x 842 pts (A4)"},
        {"Letter", "page = Letter\n", "612 x 792 pts (letter)"},
        {"A4 landscape", "orientation = landscape\n", "842 x 595 pts (A4)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The escaped brackets print as [x] instead of naming a column. The value mixes umlauts, ß
        // and the euro sign to check that text survives the round trip.
        Render(row.settings + "== detail ==\n@bold [A] \\[x\\]\n[A]\n", TReportData{{"A"}, {{"Grüße €"}}});
        const QString info = PdfTool("pdfinfo", P("out.pdf"));
        EXPECT_TRUE(
            info.contains(QRegularExpression("Page size: +" + QRegularExpression::escape(row.pageSize))))
            << info.toStdString();
        EXPECT_TRUE(PdfPages(P("out.pdf")).value(0).contains("Grüße € [x]"));
        // Every font of the file is embedded: pdffonts' "emb" column (before "sub" and "uni")
        // says yes on each row.
        const QStringList fonts = PdfTool("pdffonts", P("out.pdf")).split('\n', Qt::SkipEmptyParts).mid(2);
        ASSERT_GE(fonts.size(), 2) << "regular and bold";
        for (const QString& f : fonts)
            EXPECT_TRUE(f.contains(QRegularExpression("\\syes\\s+(yes|no)\\s+(yes|no)\\s+\\d+\\s+\\d+\\s*$")))
                << f.toStdString();
    }
}

TEST_F(ReportRendererTest, LayoutErrors) {
    struct Row {
        const char* name;
        QString text;
        QString error;
    };
    const Row rows[] = {
        {"unknown column", "== title ==\nok\n== detail ==\n| [A] | [Due Date] |\n",
         "t.crt, line 4: unknown column \"DueDate\"; the columns are A, B"},
        {"unknown column in an aggregate", "== summary ==\n[#Sum Price]\n",
         "t.crt, line 2: unknown column \"Price\"; the columns are A, B"},
        {"unknown group column", "\ngroup = C\n",
         "t.crt, line 2: unknown column \"C\"; the columns are A, B"},
        {"columns wider than the page", "columns = 100, 100\n",
         "t.crt: the columns are 200 mm wide but the page has room for 180 mm"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TReportTemplate t;
        QString error;
        ASSERT_TRUE(t.Parse(row.text, "t.crt", &error)) << error.toStdString();
        const TReportData data{{"A", "B"}, {{"1", "2"}}};
        TReportRenderer renderer(t, data);
        EXPECT_FALSE(renderer.Layout(&error));
        EXPECT_EQ(error, row.error);
    }
}

TEST_F(ReportRendererTest, AnUnwritablePathIsNamedAndAnOldFileIsReplaced) {
    testsupport::WriteFile(P("keep.pdf"), "old");
    TReportTemplate t;
    // Parse accepts a null error pointer.
    ASSERT_TRUE(t.Parse("== detail ==\n[A]\n", "t.crt", nullptr));
    QString error;
    const TReportData data{{"A"}, {{"x"}}};
    // Writing fails when the folder does not exist. The message quotes the full path, then gives a
    // reason after the colon.
    EXPECT_FALSE(RenderReportToPdf(t, data, P("missing/out.pdf"), &error));
    EXPECT_TRUE(error.startsWith("Cannot write the PDF file \"" + P("missing/out.pdf") + "\": "))
        << error.toStdString();
    // The old file is overwritten with a real PDF, which starts with %PDF-.
    ASSERT_TRUE(RenderReportToPdf(t, data, P("keep.pdf"), &error)) << error.toStdString();
    EXPECT_TRUE(testsupport::ReadFile(P("keep.pdf")).startsWith("%PDF-"));
}

} // namespace

namespace {

// Processes run on worker threads of their own, so reports may render at the same time.
TEST_F(ReportRendererTest, ReportsRenderOnSeveralThreadsAtOnce) {
    TReportTemplate t;
    QString error;
    // One parsed template is shared by all threads. Each thread has its own data, output file and
    // error string.
    ASSERT_TRUE(t.Parse("group = G\n== group-header ==\n@bold Group [G]\n== detail ==\n| [G] | @[N] |\n"
                        "== page-footer ==\n@italic Page [#Page] of [#Pages]\n",
                        "t.crt", &error));
    constexpr int Threads = 4;
    std::vector<TReportData> data(Threads);
    for (int k = 0; k < Threads; ++k) {
        data[k].columns = {"G", "N"};
        // G = i / 50 gives eight groups of 50 rows. N carries the thread number, e.g. t2n57, so a
        // row from another thread would stand out.
        for (int i = 0; i < 400; ++i)
            data[k].rows.push_back({QString::number(i / 50), QString("t%1n%2").arg(k).arg(i)});
    }
    std::vector<QString> errors(Threads);
    std::vector<std::thread> threads;
    for (int k = 0; k < Threads; ++k)
        threads.emplace_back(
            [&, k] { RenderReportToPdf(t, data[k], P(QString("t%1.pdf").arg(k)), &errors[k]); });
    for (auto& th : threads)
        th.join();
    for (int k = 0; k < Threads; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(errors[k], "");
        const QString text = PdfPages(P(QString("t%1.pdf").arg(k))).join(' ');
        // The @ before [N] inside a cell prints as text, so each value appears as @t<k>n<i>
        // followed by a line break.
        EXPECT_TRUE(text.contains(QString("@t%1n0\n").arg(k)));
        EXPECT_TRUE(text.contains(QString("@t%1n399\n").arg(k)));
        // Exactly 400 tagged values, one per row, with the thread's own first and last rows
        // present.
        EXPECT_EQ(text.count(QRegularExpression("@t\\d+n\\d+")), 400);
    }
}

} // namespace
