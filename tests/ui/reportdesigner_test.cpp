/*
 * Tests the report designer dialog. A new template starts as a table of the given fields, the
 * preview renders the editor's text against sample rows or reports an error, and Save writes the
 * text as typed. Sample rows come from a static method that advances grouped columns every four
 * rows, and closing a template with unsaved changes asks whether to save it.
 */
#include "agents/data/reportdesigner_dialog.h"

#include "dialogs_test_support.h"
#include "test_support.h"

#include <QListWidget>
#include <QPlainTextEdit>
#include <QTemporaryDir>

namespace {

// Pixels of the preview that are not white: text and rules drawn on the page.
int InkedPixels(const QImage& image) {
    // Counts every pixel that differs from pure white.
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255)) ++n;
    return n;
}

TEST(ReportDesigner, NewTemplateStartsFromTheFieldsAndThePreviewFollowsTheText) {
    dialogtest::RecordingInteraction interaction;
    QTemporaryDir dir;
    const QString path = dir.filePath("orders.crt");
    TfrmReportDesigner designer(nullptr, path, {"Order No", "Customer"});
    // The starter template shows every field of the parent, blanks removed.
    EXPECT_TRUE(designer.Text().contains("| [OrderNo] | [Customer] |"));
    EXPECT_EQ(designer.PreviewError(), "");
    EXPECT_EQ(designer.PreviewPages(), 1);
    const int starterInk = InkedPixels(designer.PreviewImage());
    // More than 1000 inked pixels shows that the starter page draws text rather than a blank page.
    EXPECT_GT(starterInk, 1000);

    auto* editor = designer.findChild<QPlainTextEdit*>("memTemplate");
    ASSERT_TRUE(editor);
    // A double click on a field puts its reference at the caret.
    auto* fields = dialogtest::Find<QListWidget>(&designer, "lstFields");
    const auto found = fields->findItems("[OrderNo]", Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    editor->setPlainText("== detail ==\nNo. ");
    editor->moveCursor(QTextCursor::End);
    // Emitting itemActivated does what a double click does, inserting the reference at the caret,
    // which is placed at the end.
    emit fields->itemActivated(found[0]);
    EXPECT_EQ(designer.Text(), "== detail ==\nNo. [OrderNo]");

    editor->setPlainText("== detail ==\n| [OrderNo] | [Price] |\n");
    designer.UpdatePreview();
    EXPECT_EQ(designer.PreviewError(),
              "orders.crt, line 2: unknown column \"Price\"; the columns are OrderNo, Customer");
    // A template that fails leaves no preview image, only the error, which names the file, the
    // line and the known columns.
    EXPECT_TRUE(designer.PreviewImage().isNull());

    // 24 sample rows, one per line with a 60 pt font: several pages.
    editor->setPlainText("font = DejaVu Sans 60\n== detail ==\n[OrderNo]\n");
    designer.UpdatePreview();
    EXPECT_EQ(designer.PreviewError(), "");
    EXPECT_GT(designer.PreviewPages(), 2);
    EXPECT_GT(InkedPixels(designer.PreviewImage()), 0);

    // Save writes the editor text unchanged, including its trailing line break.
    ASSERT_TRUE(designer.Save());
    EXPECT_EQ(testsupport::ReadFile(path), "font = DejaVu Sans 60\n== detail ==\n[OrderNo]\n");
    EXPECT_TRUE(interaction.messages.isEmpty());

    // Opened again, the designer shows the file as saved.
    TfrmReportDesigner again(nullptr, path, {"Order No"});
    EXPECT_EQ(again.Text(), "font = DejaVu Sans 60\n== detail ==\n[OrderNo]\n");
}

TEST(ReportDesigner, SampleRowsChangeGroupValuesEveryFourRows) {
    // The grouped column is given in lowercase yet applies to "Region": its number is 1 for rows 0
    // to 3 and 2 from row 4, while "Amount" counts one per row, 4 at row 3 and 5 at row 4.
    const auto rows = TfrmReportDesigner::SampleRows({"Region", "Amount"}, {"region"});
    ASSERT_EQ(rows.size(), 24);
    EXPECT_EQ(rows[0], QStringList({"Region 1", "Amount 1"}));
    EXPECT_EQ(rows[3], QStringList({"Region 1", "Amount 4"}));
    EXPECT_EQ(rows[4], QStringList({"Region 2", "Amount 5"}));
}

TEST(ReportDesigner, ClosingWithChangesAsksToSave) {
    dialogtest::RecordingInteraction interaction; // answers No
    QTemporaryDir dir;
    TfrmReportDesigner designer(nullptr, dir.filePath("new.crt"), {});
    // A new template counts as changed, so rejecting asks; the recorded No leaves no file behind.
    designer.reject();
    ASSERT_EQ(interaction.messages.size(), 1);
    EXPECT_EQ(interaction.messages[0], "Save the changes to the template " + dir.filePath("new.crt") + "?");
    EXPECT_FALSE(QFile::exists(dir.filePath("new.crt")));
}

} // namespace
