/*
 * Runs the update file task as a child, giving it one parent record per run, and checks what ends
 * up in its target file. ChildTask builds a parent that publishes ID and Name, under which the
 * task's contents refer to those fields; contents are stored through EncodeLines the way the
 * dialog stores them. One test feeds three records to create and append; the other covers
 * defaults, unknown settings and failures, each starting from a file holding "before\n".
 */
#include "agents/files/updatefile.h"

#include "core/helpers.h"
#include "file_agent_fixture.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

class UpdateFileTest : public FileAgentTest {
protected:
    // A child task of a parent that publishes ID and Name, holding contents as the dialog
    // stores them.
    QDomElement ChildTask(const QString& operation, const QString& fileName, const QString& contents) {
        QDomElement parent = Task({{"type", "Execute a SQL Statement"}});
        AddFields(parent, {"ID", "Name"});
        QDomElement task = Task({{"operation", operation}, {"filename", fileName}}, parent);
        task.appendChild(doc_.createElement("contents"))
            .appendChild(doc_.createTextNode(EncodeLines(contents)));
        return task;
    }
};

TEST_F(UpdateFileTest, EachRecordRewritesOrAppends) {
    struct Row {
        const char* name;
        QString operation;
        QByteArray expected;
    };
    // The contents end in CRLF and each record adds one more, giving "\r\n\r\n"; the non-ASCII
    // name is written as UTF-8.
    const Row rows[] = {
        {"create keeps only the last record", "Create a new file",
         "Order 3 Gr\xc3\xbc\xc3\x9f"
         "e\r\n\r\n"},
        {"append adds every record", "Append to the end of an existing file",
         "old\nOrder 1 one\r\n\r\nOrder 2 two\r\n\r\nOrder 3 Gr\xc3\xbc\xc3\x9f"
         "e\r\n\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Reset per row: create must drop "old\n", while append keeps it and adds directly after
        // it.
        WriteFile(P("orders.txt"), "old\n");
        const QDomElement task = ChildTask(row.operation, P("orders.txt"), "Order {ID} {Name}\r\n");
        for (const QStringList& values : {QStringList{"1", "one"}, {"2", "two"}, {"3", "Grüße"}}) {
            // Record turns the values into the parent record the {ID} and {Name} fields are read
            // from.
            const auto out = Run(UpdateFileType(), task, Record(values));
            EXPECT_TRUE(out.ok) << out.log.toStdString();
            EXPECT_EQ(out.log, "");
        }
        EXPECT_EQ(ReadFile(P("orders.txt")), row.expected);
    }
}

TEST_F(UpdateFileTest, SettingsAndFailures) {
    struct Row {
        const char* name;
        QMap<QString, QString> attributes;
        bool withContents;
        bool ok;
        QString log;
        QByteArray written; // content of @/out.txt afterwards
    };
    // Matching is case-sensitive: the lowercase operation appends. The date-field row writes to
    // another file, so out.txt keeps "before\n". A name that expands to nothing fails like an
    // empty one.
    const Row rows[] = {
        {"no contents writes a line break", {{"filename", "@/out.txt"}}, false, true, "", "\r\n"},
        {"the operation defaults to create", {{"filename", "@/out.txt"}}, true, true, "", "text\r\n"},
        {"an unknown operation appends",
         {{"filename", "@/out.txt"}, {"operation", "create a new file"}},
         true,
         true,
         "",
         "before\ntext\r\n"},
        {"the file name takes date fields", {{"filename", "@/out{YY}.txt"}}, true, true, "", "before\n"},
        {"no file name", {{"filename", ""}}, true, false, "No filename specified.", "before\n"},
        {"a file name that expands to nothing",
         {{"filename", "{Nothing}"}},
         true,
         false,
         "No filename specified.",
         "before\n"},
        {"a missing folder",
         {{"filename", "@/none/out.txt"}},
         true,
         false,
         "Cannot write \"@/none/out.txt\"",
         "before\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteFile(P("out.txt"), "before\n");
        QMap<QString, QString> attributes;
        for (auto it = row.attributes.begin(); it != row.attributes.end(); ++it)
            attributes[it.key()] = At(it.value());
        QDomElement task = Task(attributes);
        if (row.withContents)
            task.appendChild(doc_.createElement("contents")).appendChild(doc_.createTextNode("text"));
        const auto out = Run(UpdateFileType(), task);
        EXPECT_EQ(out.ok, row.ok);
        // Failing rows are checked by prefix, since a system reason may follow.
        if (row.log.isEmpty())
            EXPECT_EQ(out.log, "");
        else
            EXPECT_TRUE(out.log.startsWith(At(row.log))) << out.log.toStdString();
        EXPECT_EQ(ReadFile(P("out.txt")), row.written);
    }
    // The date-field row wrote to "out" plus the two-digit year, which is checked once after all
    // rows.
    EXPECT_EQ(ReadFile(P("out") + QDate::currentDate().toString("yy") + ".txt"), "text\r\n");
}

} // namespace
