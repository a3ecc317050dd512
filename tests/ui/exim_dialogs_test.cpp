// The Export Data and Import Data dialogs against an SQLite data source in a test home.
#include "agents/data/exportdata.h"
#include "agents/data/exportdata_dialog.h"
#include "agents/data/importdata.h"
#include "agents/data/importdata_dialog.h"
#include "core/database.h"
#include "core/datasources.h"
#include "dialogs_test_support.h"
#include "platform/home.h"
#include "test_home.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>

using namespace dialogtest;

namespace {

// Each test gets a test home with an SQLite source Shop whose items table is empty, and a document
// in which a parent agent declares the fields ID and Title and holds a child agent.
class EximDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        DataSource s;
        s.name = "Shop";
        s.protocol = "SQLite";
        s.database = home_.filePath("shop.db");
        ASSERT_TRUE(DataSourceStore().Add(s));
        DbConnection db;
        ASSERT_TRUE(OpenDataSource("Shop", db));
        DbQuery q(db);
        q.SetSql("create table items (id integer, name varchar(20), price real)");
        q.Execute();
        ParseDocument(doc_, "<processes><process><agents><agent name=\"p\" type=\"Execute a SQL Statement\">"
                            "<fields><field name=\"ID\"/><field name=\"Title\"/></fields><agents>"
                            "<agent name=\"t\"/></agents></agent></agents></process></processes>");
        // elementsByTagName lists the elements in document order: index 0 is the parent and index
        // 1 is the child, which becomes the task under test.
        task_ = doc_.elementsByTagName("agent").at(1).toElement();
    }

    testsupport::TestHome home_;
    QDomDocument doc_;
    QDomElement task_;
    RecordingInteraction ui_;
};

// Returns the combo box placed in that cell, or null when the cell holds none.
QComboBox* CellBox(QTableWidget* grid, int row, int column) {
    return qobject_cast<QComboBox*>(grid->cellWidget(row, column));
}

TEST_F(EximDialogs, ExportTextFileColumns) {
    TExportDataSettings s;
    s.Path = "/tmp/out.txt";
    s.Qualifier = ""; // present and empty: no qualifier, and it stays so
    // A stored Delimiter of 5 selects rbDelimiter[5] (checked below) and is written back as 5.
    s.Delimiter = 5;
    s.OtherSymbol = "|";
    s.Write(task_);
    TExportField stored;
    stored.Name = "ID";
    stored.Header = "Number";
    WriteExportFields(task_, {stored}, false);

    TfrmExportDataConfigure d(nullptr, task_);
    // A text file destination shows the text group and hides the table group.
    EXPECT_TRUE(d.gbText->isVisibleTo(&d));
    EXPECT_FALSE(d.gbTable->isVisibleTo(&d));
    EXPECT_TRUE(d.rbDelimiter[5]->isChecked());
    // One row for the stored field and a blank row for the next one.
    ASSERT_EQ(d.grdFields->rowCount(), 2); // the stored row and a blank one
    // Column 2 is hidden while the output is delimited. Switching to fixed width shows it and
    // disables the delimiter group.
    EXPECT_TRUE(d.grdFields->isColumnHidden(2));
    d.rbFixed->setChecked(true);
    EXPECT_FALSE(d.grdFields->isColumnHidden(2));
    EXPECT_FALSE(d.gbDelimited->isEnabled());

    // Choosing a parent field on the blank row names its header and opens another blank row.
    QComboBox* name = CellBox(d.grdFields, 1, 0);
    ASSERT_NE(name, nullptr);
    // The name cell offers the parent's fields, with Title at index 1.
    EXPECT_EQ(name->findText("Title"), 1);
    name->setCurrentText("Title");
    // Picking a field fills the header with its name and adds another blank row.
    EXPECT_EQ(d.grdFields->item(1, 1)->text(), "Title");
    EXPECT_EQ(d.grdFields->rowCount(), 3);
    // Columns 2, 3 and 4 hold the length, the pad character and the left-pad check of the row.
    d.grdFields->item(1, 2)->setText("8");
    d.grdFields->item(1, 3)->setText("0");
    d.grdFields->item(1, 4)->setCheckState(Qt::Unchecked);
    Find<QPushButton>(&d, "cmdOK")->click();
    ASSERT_EQ(d.result(), QDialog::Accepted);

    TExportDataSettings saved;
    saved.Read(task_);
    EXPECT_FALSE(saved.Delimited);
    EXPECT_TRUE(task_.hasAttribute("qualifier"));
    // The empty qualifier survives a read and write as an empty, present attribute.
    EXPECT_EQ(saved.Qualifier, "");
    EXPECT_EQ(saved.Delimiter, 5);
    // Two fields are saved, the stored one and Title. The trailing blank row is not saved.
    const std::vector<TExportField> fields = ReadExportFields(task_, false, true);
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0].Header, "Number");
    EXPECT_EQ(fields[1].Name, "Title");
    EXPECT_EQ(fields[1].Length, 8);
    EXPECT_EQ(fields[1].PadChar, "0");
    EXPECT_FALSE(fields[1].LeftPad);
}

TEST_F(EximDialogs, ExportIntoATableOfADataSource) {
    TfrmExportDataConfigure d(nullptr, task_);
    // A new task shows rbDelimiter[2] checked.
    EXPECT_TRUE(d.rbDelimiter[2]->isChecked()); // a new task shows the comma
    // Choosing the data source destination shows the table group and hides the path box.
    Choose(d.cbSource, DataSourceSource);
    EXPECT_TRUE(d.gbTable->isVisibleTo(&d));
    EXPECT_FALSE(d.txtPath->isVisibleTo(&d));
    Choose(d.cbDataSources, "Shop");
    // Choosing Shop fills the table list from that database.
    ASSERT_GE(d.cbTables->findText("items"), 0);
    Choose(d.cbTables, "items");
    QComboBox* dest = CellBox(d.grdMapping, 0, 1);
    ASSERT_NE(dest, nullptr);
    // The destination cell offers the columns of the chosen table.
    EXPECT_EQ(dest->findText("price"), 2);
    CellBox(d.grdMapping, 0, 0)->setCurrentText("ID");
    dest->setCurrentText("id");
    // Filling row 0 adds a blank row after it.
    EXPECT_EQ(d.grdMapping->rowCount(), 2);
    Find<QPushButton>(&d, "cmdOK")->click();
    ASSERT_EQ(d.result(), QDialog::Accepted);
    // No message means OK's checks all passed.
    EXPECT_TRUE(ui_.messages.isEmpty()) << ui_.messages.join(" | ").toStdString();

    TExportDataSettings saved;
    saved.Read(task_);
    EXPECT_EQ(saved.Source, DataSourceSource);
    EXPECT_EQ(saved.Profile, "Shop");
    EXPECT_EQ(saved.Tables, "items");
    // Only the filled row is saved as a mapping.
    const std::vector<TExportField> fields = ReadExportFields(task_, true, false);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].Name, "ID");
    EXPECT_EQ(fields[0].Dest, "id");

    // Shown again, the stored mapping is there.
    TfrmExportDataConfigure again(nullptr, task_);
    // Reopening restores the table and each row's destination column.
    EXPECT_EQ(again.cbTables->currentText(), "items");
    EXPECT_EQ(CellBox(again.grdMapping, 0, 1)->currentText(), "id");
}

// Two dialogs in turn on the same task: a fixed-width text import, then a switch to a data source
// table. The text settings must survive the second OK.
TEST_F(EximDialogs, ImportTextAndTable) {
    {
        TfrmImportDataConfigure d(nullptr, task_);
        EXPECT_EQ(d.txtStart->value(), 2); // a new task skips a header line
        EXPECT_TRUE(d.rbDelimiter[1]->isChecked());
        d.txtPath->setText("/tmp/in-{ID}.txt");
        d.rbFixed->setChecked(true);
        EXPECT_FALSE(d.grdFields->isColumnHidden(1));
        d.grdFields->item(0, 0)->setText("Code");
        d.grdFields->item(0, 1)->setText("3");
        d.grdFields->item(0, 2)->setText("4");
        // Typing into row 0 adds a blank row.
        EXPECT_EQ(d.grdFields->rowCount(), 2);
        d.txtEnd->setValue(10);
        Find<QPushButton>(&d, "cmdOK")->click();
        ASSERT_EQ(d.result(), QDialog::Accepted);
    }
    TImportDataSettings saved;
    saved.Read(task_);
    EXPECT_EQ(saved.Path, "/tmp/in-{ID}.txt");
    EXPECT_FALSE(saved.Delimited);
    // Start stays at its default of 2, and End is stored as the 10 typed.
    EXPECT_EQ(saved.Start, 2);
    EXPECT_EQ(saved.End, 10);
    std::vector<TImportField> fields = ReadImportFields(task_);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].Name, "Code");
    EXPECT_EQ(fields[0].Start, 3);
    EXPECT_EQ(fields[0].Length, 4);

    {
        TfrmImportDataConfigure d(nullptr, task_);
        Choose(d.cbSource, DataSourceSource);
        Choose(d.cbDataSources, "Shop");
        Choose(d.cbTables, "items");
        ASSERT_EQ(d.lbFields->count(), 3);
        // Fields are checked out of list order, yet saved in list order: id, then price.
        d.lbFields->item(2)->setCheckState(Qt::Checked);
        d.lbFields->item(0)->setCheckState(Qt::Checked);
        d.txtFilter->setText("id > {ID}");
        Find<QPushButton>(&d, "cmdOK")->click();
        ASSERT_EQ(d.result(), QDialog::Accepted);
    }
    saved.Read(task_);
    EXPECT_EQ(saved.Profile, "Shop");
    EXPECT_EQ(saved.Tables, "items");
    EXPECT_EQ(saved.DataFilter, "id > {ID}");
    EXPECT_EQ(saved.Path, "/tmp/in-{ID}.txt"); // the text settings stay
    fields = ReadImportFields(task_);
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0].Name, "id");
    EXPECT_EQ(fields[1].Name, "price");

    TfrmImportDataConfigure again(nullptr, task_);
    ASSERT_EQ(again.lbFields->count(), 3);
    EXPECT_EQ(again.lbFields->item(0)->checkState(), Qt::Checked);
    // Only the saved columns are checked when the dialog opens again.
    EXPECT_EQ(again.lbFields->item(1)->checkState(), Qt::Unchecked);
    EXPECT_EQ(again.txtFilter->text(), "id > {ID}");
    EXPECT_TRUE(ui_.messages.isEmpty()) << ui_.messages.join(" | ").toStdString();
}

} // namespace
