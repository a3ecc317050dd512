/*
 * Tests a PDF report agent run as a sub-task of a query-like parent. The fixture builds the parent
 * with its field names and the child task naming a template and an output path. It then drives the
 * agent through Prepare, one Execute per parent record, and Finish. Templates are written as text
 * into the test folder, and each resulting PDF is read back page by page as plain text to compare
 * with the expected report.
 */
#include "agents/data/pdfdocument.h"

#include "../files/file_agent_fixture.h"
#include "pdf_text.h"

#include <QDate>
#include <QFile>

namespace {

using testsupport::PdfPages;
using testsupport::WriteFile;

class PdfDocumentTest : public FileAgentTest {
protected:
    // A query-like parent with fields, and the report task below it.
    QDomElement ReportTask(const QStringList& fields, const QString& templatePath, const QString& pdf) {
        // The parent's type marks it as a SQL query task and its fields name the columns of the
        // record values; without fields the tests expect a single column named Empty.
        QDomElement parent = Task({{"type", "Execute a SQL Statement"}});
        if (!fields.isEmpty()) AddFields(parent, fields);
        return Task({{"type", "Create a PDF Document"}, {"template", templatePath}, {"pdf", pdf}}, parent);
    }

    // Runs the task as the engine runs a sub-task: Prepare, Execute per parent record, Finish.
    Outcome RunReport(const QDomElement& task, const QList<QStringList>& records) {
        std::unique_ptr<TAgent> agent = PdfDocumentType().Create();
        TAgentRun run;
        run.TaskNode = task;
        // Each later step is called before "&& ok", so Execute and Finish still run after an
        // earlier failure, while any failure keeps ok false.
        bool ok = RunContained(run, [&] { return agent->Prepare(run); });
        for (const QStringList& values : records) {
            QString results;
            const QDomElement record = Record(values);
            ok = RunContained(run, [&] { return agent->Execute(run, record, results); }) && ok;
            // The report task hands on no results for any record.
            EXPECT_EQ(results, "");
        }
        ok = RunContained(run, [&] { return agent->Finish(run); }) && ok;
        return {ok, run.LogText, {}};
    }
};

TEST_F(PdfDocumentTest, ThreeRecordsInOrderThroughFieldNamesWithoutBlanks) {
    // The template's column names differ from the parent's fields in blanks and case, e.g.
    // "OrderNo" for "Order No" and "customer name" for "Customer Name", and must still match.
    WriteFile(P("orders.crt"), "columns = 25 right, *, 25 right\n"
                               "== page-header ==\n@bold | Order | Customer | Amount |\n"
                               "== detail ==\n| [OrderNo] | [customer name] | [Amount] |\n"
                               "== summary ==\nTotal [#Sum Amount] of [#Count] orders\n");
    const QDomElement task =
        ReportTask({"Order No", "Customer Name", "Amount"}, P("orders.crt"), P("orders.pdf"));
    const auto out = RunReport(
        task, {{"17", "Müller & Söhne", "12.50"}, {"18", "Ann \"A\" Lee", "7"}, {"19", "Zed", "0.25"}});
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.log, "Document created. " + P("orders.pdf"));
    const QStringList pages = PdfPages(P("orders.pdf"));
    ASSERT_EQ(pages.size(), 1);
    const QString text = pages[0].simplified();
    // The summary sums Amount as 12.50 + 7 + 0.25 = 19.75 and counts three records; quotes,
    // ampersands and umlauts in values print as given.
    EXPECT_EQ(text, "Order Customer Amount 17 Müller & Söhne 12.50 18 Ann \"A\" Lee 7 19 Zed 0.25 Total "
                    "19.75 of 3 orders");
}

TEST_F(PdfDocumentTest, RecordsSettingsAndFailures) {
    WriteFile(P("list.crt"), "== title ==\nList\n== detail ==\nrow <[A]> <[B]> <[C]>\n"
                             "== summary ==\n[#Count] rows\n");
    WriteFile(P("empty.crt"),
              "== title ==\nNo fields\n== detail ==\nrow <[Empty]>\n== summary ==\n[#Count] rows\n");
    // bad.crt uses an unknown computed value and other.crt a column the parent lacks; both must
    // fail with the template's line number.
    WriteFile(P("bad.crt"), "== detail ==\n[#Total A]\n");
    WriteFile(P("other.crt"), "== detail ==\n[Price]\n");
    // Today's date as yyyyMMdd, which the {YYYY}{MM}{DD} tokens in the PDF path should produce.
    const QString today = QDate::currentDate().toString("yyyyMMdd");
    struct Row {
        const char* name;
        QStringList fields;
        QString templatePath, pdf;
        QList<QStringList> records;
        bool ok;
        QString log;
        QString pdfText; // simplified text of the written PDF; empty: no file is written
    };
    const Row rows[] = {
        {"fewer values than fields leave the rest empty",
         {"A", "B", "C"},
         "@/list.crt",
         "@/out.pdf",
         {{"1"}, {"2", "two"}, {"3", "three", "drei"}},
         true,
         "Document created. @/out.pdf",
         "List row <1> <> <> row <2> <two> <> row <3> <three> <drei> 3 rows"},
        {"zero records print the fixed bands",
         {"A", "B", "C"},
         "@/list.crt",
         "@/out.pdf",
         {},
         true,
         "Document created. @/out.pdf",
         "List 0 rows"},
        {"a parent without fields gives the column Empty",
         {},
         "@/empty.crt",
         "@/out.pdf",
         {{"x"}, {"y"}},
         true,
         "Document created. @/out.pdf",
         "No fields row <> row <> 2 rows"},
        {"a date token in the PDF path",
         {"A", "B", "C"},
         "@/list.crt",
         "@/report {YYYY}{MM}{DD}.pdf",
         {{"1"}},
         true,
         "Document created. @/report " + today + ".pdf",
         "List row <1> <> <> 1 rows"},
        {"a missing template",
         {"A"},
         "@/none.crt",
         "@/out.pdf",
         {{"1"}},
         false,
         "File not found. @/none.crt",
         ""},
        {"a folder as the template", {"A"}, "@", "@/out.pdf", {{"1"}}, false, "File not found. @", ""},
        {"no template", {"A"}, "", "@/out.pdf", {{"1"}}, false, "File not found. ", ""},
        {"an empty PDF path",
         {"A", "B", "C"},
         "@/list.crt",
         "",
         {{"1"}},
         false,
         "No output file defined.",
         ""},
        {"a mistake in the template",
         {"A"},
         "@/bad.crt",
         "@/out.pdf",
         {{"1"}},
         false,
         "@/bad.crt, line 2: unknown value \"[#Total A]\"",
         ""},
        {"a column the parent does not have",
         {"A", "B"},
         "@/other.crt",
         "@/out.pdf",
         {{"1"}},
         false,
         "@/other.crt, line 2: unknown column \"Price\"; the columns are A, B",
         ""},
        {"an unwritable PDF path",
         {"A", "B", "C"},
         "@/list.crt",
         "@/no/folder/out.pdf",
         {{"1"}},
         false,
         "Cannot write the PDF file \"@/no/folder/out.pdf\": ",
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared for each row so that the check that no file is written is not fooled by an
        // earlier row's output.
        QFile::remove(P("out.pdf"));
        // At replaces the "@" in paths and logs with the test folder.
        const QDomElement task = ReportTask(row.fields, At(row.templatePath), At(row.pdf));
        const auto out = RunReport(task, row.records);
        EXPECT_EQ(out.ok, row.ok);
        // Logs ending in ": " are followed by a system reason whose wording is not fixed, so only
        // their start is compared.
        if (row.log.endsWith(": "))
            EXPECT_TRUE(out.log.startsWith(At(row.log))) << out.log.toStdString();
        else
            EXPECT_EQ(out.log, At(row.log));
        if (row.pdfText.isEmpty()) {
            EXPECT_FALSE(QFile::exists(P("out.pdf")));
            continue;
        }
        // The written path is taken from the expected log, which matters for the date-token row,
        // whose file is not out.pdf.
        const QString written = At(row.log).mid(QString("Document created. ").size());
        const QStringList pages = PdfPages(written);
        ASSERT_EQ(pages.size(), 1);
        EXPECT_EQ(pages[0].simplified(), row.pdfText);
    }
}

} // namespace
