/*
 * Checks the configuration validator, the stored-secret test and the import of a process file
 * against a small set of task types made up here. The fixture empties the global agent registry
 * and adds those five types before each test, then empties it again afterwards, so every lookup by
 * type name sees only them. Problems turns each problem into "line:column: message", with
 * "warning: " before the message of a warning, so whole tables of expected output compare as
 * string lists. ImportProcessTest adds a parsing helper to inspect the guids that
 * ImportProcessText keeps or renews in the merged text.
 */
#include "core/validate.h"

#include "core/agent.h"
#include "core/passwords.h"
#include "core/processfile.h"

#include <QDomDocument>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Task types of their own, so the checks are seen apart from the real types' declarations.
const TAgentType& WatchType() {
    // Outcomes are separated by carriage returns. The rows below expect a child filtered on "New +
    // Changed" or "deleted" to pass, and one filtered on "Renamed" to fail with a message listing
    // New, Changed and Deleted. The setting "path" is required with no default, and "file" has the
    // default "True".
    static const TAgentType t{"Watch", 0, "New\rChanged\rDeleted\rNew + Changed", false, 0, true, nullptr,
                              {{"path", "watched", {}, true}, {"file", "one file", "True"}}};
    return t;
}
const TAgentType& SendType() {
    // Send has no outcomes, so a filter on its children is reported. "password" carries the extra
    // true flag that makes a plain value in it a secret in the clear. "mode" is required although
    // it has a default, so mode="" is still reported as empty. "<msg>" is read from a child
    // element named msg, not from an attribute.
    static const TAgentType t{"Send", 0, {}, false, 0, true, nullptr,
                              {{"to", "recipients", {}, true},
                               {"password", "login", {}, false, true},
                               {"mode", "how", "Fast", true},
                               {"<msg>", "text", {}, true}}};
    return t;
}
const TAgentType& ChildOnlyType() {
    // Differs from LaterType only in the fourth and sixth fields. The rows below expect this type
    // to be refused with no parent task, yet accepted under Watch.
    static const TAgentType t{"Child Only", 0, {}, true, 0, true, nullptr, {}};
    return t;
}
const TAgentType& LaterType() {
    // The rows below expect this type to draw the warning that this build cannot run it, and only
    // a warning, so no error is counted.
    static const TAgentType t{"Later", 0, {}, false, 0, false, nullptr, {}};
    return t;
}
// Keeps another process's guid in its own guid attribute.
const TAgentType& StartType() {
    // Its "guid" is a setting naming another process, so an import keeps it even where it equals a
    // guid already taken.
    static const TAgentType t{"Start", 0, {}, false, 0, true, nullptr, {{"guid", "process started", {}, true}}};
    return t;
}

// The registry holds only the types above for the length of each test.
class ValidateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clearing first drops any types registered earlier, so an unknown-type row cannot pass or
        // fail by accident.
        AgentRegistry().Clear();
        for (const TAgentType* t : {&WatchType(), &SendType(), &ChildOnlyType(), &LaterType(), &StartType()})
            AgentRegistry().Add(*t);
    }
    void TearDown() override { AgentRegistry().Clear(); }
    static QStringList Problems(const QByteArray& text) {
        QStringList out;
        // The date is fixed so that time-dependent schedule checks give the same answers on any
        // day. The validator's order of problems is kept, so rows must list problems in that
        // order.
        for (const ValidationProblem& p : ValidateConfigurationText(text, QDateTime(QDate(2026, 12, 13), QTime(10, 0))).problems)
            out << QStringLiteral("%1:%2: %3%4").arg(p.line).arg(p.column).arg(p.warning ? "warning: " : "", p.message);
        return out;
    }
};

// A task "Send" that is complete; rows change one thing each.
const char* const GoodSend = R"(<agent name="mail" type="Send" to="ops@example.org"><msg>hi</msg></agent>)";

} // namespace

// A bare <process> root holding GoodSend is expected to be just as clean as the full
// configuration.
TEST_F(ValidateTest, AGoodDocumentAndProcessFileHaveNoProblems) {
    // The process password is stored encrypted, and day1="True" gives the Weekly schedule a day,
    // so neither the remote-start check nor the schedule check fires. The filters "New + Changed"
    // and "deleted" are outcomes of Watch; the second is matched without regard to case.
    const QByteArray doc = QByteArray("<processes>\n<process name=\"P\" guid=\"{A}\" scheduletype=\"Weekly\" day1=\"True\" "
                                      "password=\"") +
                           EncryptPassword("s3cret").toUtf8() +
                           "\">\n<agents>\n<agent name=\"w\" type=\"Watch\" path=\"/in\"><fields/><agents>"
                           "<agent name=\"m\" type=\"Send\" filter=\"New + Changed\" to=\"a@b\"><msg>x</msg></agent>"
                           "<agent name=\"c\" type=\"Child Only\" filter=\"deleted\"/>"
                           "</agents></agent>\n</agents>\n</process>\n</processes>\n";
    const ValidationResult r = ValidateConfigurationText(doc, QDateTime::currentDateTime());
    EXPECT_TRUE(r.wellFormed);
    // The root is <processes>, so this is a configuration; a lone <process> root would count as a
    // process file.
    EXPECT_FALSE(r.processFile);
    EXPECT_EQ(r.processes, 1);
    // Three tasks: Watch plus the two nested under its <agents>, so nested tasks count toward the
    // total.
    EXPECT_EQ(r.tasks, 3);
    EXPECT_EQ(Problems(doc), QStringList());
    EXPECT_EQ(Problems(QByteArray("<process name=\"P\"><agents>") + GoodSend + "</agents></process>"), QStringList());
}

// Each row changes one thing and expects every problem with its line and column. Columns start at
// 1 and point at the offending attribute's name, or at the '<' of the element when something is
// missing. For example, `  to=" " mode=""` puts "to" at column 3 and "mode" at column 10.
TEST_F(ValidateTest, BrokenDocumentsNameLineAndColumn) {
    // Used in the secret row as a typed value, unlike the encrypted forms used elsewhere.
    const QByteArray clear = "s3cret";
    // One table row: a label for failure output, the document, and its problems in order.
    struct Row {
        const char* name;
        QByteArray text;
        QStringList expected;
    } rows[] = {
        {"not XML", "<processes>\n  <process name=\"P\">\n</processes>",
         {"3:13: Opening and ending tag mismatch."}},
        {"other root", "\n <config/>",
         {"2:2: the root element is <config>; a configuration has <processes>, a process file one <process>"}},
        {"unknown type", "<process name=\"P\"><agents>\n  <agent name=\"t\" type=\"Zip\"/></agents></process>",
         {"2:19: task \"t\": unknown task type \"Zip\"; `corvane types` lists the types"}},
        {"no type", "<process name=\"P\"><agents>\n<agent name=\"t\"/></agents></process>",
         {"2:1: task \"t\" has no type attribute; `corvane types` lists the types"}},
        {"required missing and empty",
         "<process name=\"P\"><agents>\n<agent name=\"m\" type=\"Send\"\n  to=\" \" mode=\"\"/></agents></process>",
         {"2:1: task \"m\" [Send]: the required setting \"msg\" is missing",
          "3:3: task \"m\" [Send]: the required setting \"to\" is empty",
          "3:10: task \"m\" [Send]: the required setting \"mode\" is empty"}},
        {"secret in the clear",
         "<process name=\"P\"><agents>\n<agent name=\"m\" type=\"Send\" to=\"a\" password=\"" + clear +
             "\"><msg>x</msg></agent></agents></process>",
         {"2:36: task \"m\" [Send]: the setting \"password\" is a secret in the clear; store what `corvane secret` "
          "prints instead"}},
        {"remote password in the clear", "<process name=\"P\"\n processalias=\"a\" password=\"password\"/>",
         {"2:19: process \"P\": the remote-start password is not in its stored (encrypted) form, so remote starts "
          "are refused; store what `corvane secret` prints"}},
        {"remote-start words with spaces",
         "<process name=\"P\"\n processalias=\"nightly backup\" userid=\"the ops\" password=\"" +
             EncryptPassword("example secret").toUtf8() + "\"/>",
         {"2:2: process \"P\": the processalias \"nightly backup\" holds a space, but a remote start sends it as one "
          "word of its RUNPROC line, so it can never match",
          "2:32: process \"P\": the userid \"the ops\" holds a space, but a remote start sends it as one word of its "
          "RUNPROC line, so it can never match",
          "2:49: process \"P\": the remote-start password holds a space, but a remote start sends it as one word of "
          "its RUNPROC line, so it can never match; store one without"}},
        {"filter names an outcome the parent does not produce",
         "<process name=\"P\"><agents><agent name=\"w\" type=\"Watch\" path=\"x\"><agents>\n"
         "<agent name=\"m\" type=\"Send\" to=\"a\" filter=\"New + Renamed\"><msg>x</msg></agent>"
         "</agents></agent></agents></process>",
         {"2:36: task \"m\" [Send]: the filter \"New + Renamed\" names the outcome \"Renamed\", which task \"w\" "
          "[Watch] does not produce (it produces New, Changed, Deleted)"}},
        {"filter under a parent without outcomes",
         "<process name=\"P\"><agents><agent name=\"s\" type=\"Send\" to=\"a\"><msg>x</msg><agents>\n"
         "<agent name=\"c\" type=\"Child Only\" filter=\"New\"/></agents></agent></agents></process>",
         {"2:35: task \"c\" [Child Only]: the filter \"New\" names an outcome, but task \"s\" [Send] hands on "
          "records without outcomes, so the task never runs; write (none)"}},
        {"needs a parent", "<process name=\"P\"><agents>\n<agent name=\"c\" type=\"Child Only\"/></agents></process>",
         {"2:1: task \"c\" [Child Only]: this task type runs only under a task that hands on records"}},
        {"bad schedule type", "<process name=\"P\"\n scheduletype=\"Daly\"/>",
         {"2:2: Process \"P\": the schedule type \"Daly\" is unknown; the process is not scheduled."}},
        {"bad start time", "<process name=\"P\" scheduletype=\"Daily\" starttime=\"25:61\"/>",
         {"1:40: Process \"P\": the start time \"25:61\" is not a time; the process is not scheduled."}},
        {"bad start date", "<process name=\"P\" scheduletype=\"Daily\" startdate=\"31.02.2026\"/>",
         {"1:40: Process \"P\": the start date \"31.02.2026\" is not a date; the process is not scheduled."}},
        {"weekly without a day", "<process name=\"P\" scheduletype=\"Weekly\" day1=\"yes\"/>",
         {"1:19: Process \"P\": the Weekly schedule has no day selected; the process never runs.",
          "1:41: process \"P\": day1=\"yes\" reads as False; write True or False"}},
        {"numbers out of range",
         "<processes><process name=\"A\" scheduletype=\"Minutely\" minutely=\"0\"/>\n"
         "<process name=\"B\" scheduletype=\"Monthly\" day=\"first\"/></processes>",
         {"1:54: process \"A\": minutely=\"0\" must be a whole number from 1 to 1000000",
          "2:42: process \"B\": day=\"first\" must be a whole number from 1 to 31"}},
        {"booleans that read as False", "<process name=\"P\" scheduled=\"1\"><agents>\n"
                                         "<agent name=\"w\" type=\"Watch\" path=\"x\" file=\"yes\"/></agents></process>",
         {"1:19: process \"P\": scheduled=\"1\" reads as False; write True or False",
          "2:39: task \"w\" [Watch]: file=\"yes\" reads as False; write True or False"}},
        {"condition", "<process name=\"P\"><agents>\n<agent name=\"w\" type=\"Watch\" path=\"x\" condition=\"3\"/>"
                      "<agent name=\"v\" type=\"Watch\" path=\"x\" condition=\"4\"/></agents></process>",
         {"2:39: task \"w\" [Watch]: condition=\"3\" (custom condition) needs a <source> child with the script",
          "2:92: task \"v\" [Watch]: condition=\"4\" must be 0 (always), 1 (when no process errors), 2 (when process "
          "errors) or 3 (custom condition)"}},
        {"strangers in the lists", "<processes><proces name=\"P\"/><process name=\"Q\"><agents>\n<task/></agents></process></processes>",
         {"1:12: unexpected element <proces> in <processes>; only <process> elements belong there",
          "2:1: unexpected element <task> in <agents>; only <agent> elements (tasks) belong there"}},
        {"warnings: a type this build cannot run, a guid twice",
         "<processes><process name=\"A\" guid=\"{G}\"/>\n<process name=\"B\" guid=\"{G}\"><agents><agent name=\"l\" "
         "type=\"Later\"/></agents></process></processes>",
         {"2:19: warning: process \"B\" has the guid {G} of process \"A\" (line 1); a schedule of either starts both",
          "2:54: warning: task \"l\" [Later]: this build cannot run the task type; the task fails when it runs"}},
    };
    for (const Row& row : rows) {
        // The row name is attached to any failure in this iteration, so a failing row can be told
        // apart.
        SCOPED_TRACE(row.name);
        // The whole list is compared, so an extra, missing or reordered problem fails the row.
        EXPECT_EQ(Problems(row.text), row.expected);
    }
}

// A document whose only problem is the Later warning still has one entry in problems but zero
// Errors(), so warnings are kept out of the error count.
TEST_F(ValidateTest, WarningsAloneAreNoErrors) {
    const ValidationResult r = ValidateConfigurationText(
        "<process name=\"P\"><agents><agent name=\"l\" type=\"Later\"/></agents></process>", QDateTime::currentDateTime());
    ASSERT_EQ(r.problems.size(), 1u);
    EXPECT_EQ(r.Errors(), 0);
}

TEST(StoredSecretTest, TellsStoredFormsFromTypedSecrets) {
    // The encrypted form of each sample must be recognised as stored, and the sample itself must
    // not. This includes "password", the alphanumeric "Secret12", a phrase with spaces and a
    // non-ASCII character.
    for (const char* plain : {"s3cret", "password", "Secret12", "correct horse battery staple", "ü-umlaut"}) {
        SCOPED_TRACE(plain);
        EXPECT_TRUE(IsStoredSecret(EncryptPassword(QString::fromUtf8(plain))));
        EXPECT_FALSE(IsStoredSecret(QString::fromUtf8(plain)));
    }
    // Empty input is not a stored secret.
    EXPECT_FALSE(IsStoredSecret(""));
    EXPECT_FALSE(IsStoredSecret("QUJD=A=="));  // padding in the middle
    EXPECT_FALSE(IsStoredSecret("QUJD QUJD")); // not Base64
}

// Process files: the guid rules of an import, and the text kept as written otherwise.
class ImportProcessTest : public ValidateTest {
protected:
    // Uses EXPECT because a fatal assertion cannot return a value. On a parse failure the element
    // returned is null, and the later checks fail instead.
    static QDomElement Root(const QByteArray& text) {
        QDomDocument d;
        EXPECT_TRUE(d.setContent(text));
        return d.documentElement();
    }
};

// The configuration already uses process guid {P1} and task guid {T1}, and uses {P9} only as a
// Start setting. Each row imports one file and states whether the process guid must be renewed and
// which task guids must stay or be new.
TEST_F(ImportProcessTest, FreshGuidsOnlyWhereTakenOrMissing) {
    const QByteArray config = "<processes>\n<process name=\"Old\" guid=\"{P1}\"><agents><agent name=\"w\" "
                              "guid=\"{T1}\" type=\"Watch\"/><agent name=\"s\" type=\"Start\" guid=\"{P9}\"/>"
                              "</agents></process>\n</processes>\n";
    // In the third row, {T1} clashes with the configuration, the second {T3} clashes with the
    // first, and d has none, so those three get fresh guids. In the fourth row the process has no
    // guid, so it is renewed, while the Start settings {P1} and {P9} stay; an XML declaration, a
    // comment and a trailing CRLF are accepted.
    struct Row {
        const char* name;
        QByteArray file;
        bool processRenewed;
        QStringList taskGuids; // "new" where a fresh one is expected
    } rows[] = {
        {"no clash", "<process name=\"New\" guid=\"{P2}\"><agents><agent name=\"a\" guid=\"{T2}\" type=\"Watch\"/>"
                     "</agents></process>",
         false, {"{T2}"}},
        {"process guid taken", "<process guid=\"{P1}\" name=\"New\"><agents><agent name=\"a\" guid=\"{T2}\" type=\"Watch\"/>"
                               "</agents></process>",
         true, {"{T2}"}},
        {"task guid taken, twice in the file, missing",
         "<process name=\"New\" guid=\"{P2}\"><agents><agent name=\"a\" guid=\"{T1}\" type=\"Watch\"/>"
         "<agent name=\"b\" guid=\"{T3}\" type=\"Watch\"/><agent name=\"c\" guid=\"{T3}\" type=\"Watch\"/>"
         "<agent name=\"d\" type=\"Watch\"/></agents></process>",
         false, {"new", "{T3}", "new", "new"}},
        {"a reference in the guid stays", "<?xml version=\"1.0\"?>\n<!-- saved -->\n<process name=\"New\"><agents>"
                                          "<agent name=\"s\" type=\"Start\" guid=\"{P1}\"/><agent name=\"t\" "
                                          "type=\"Start\" guid=\"{P9}\"/></agents></process>\r\n",
         true, {"{P1}", "{P9}"}},
    };
    // Besides keeping the old process, the result is expected to put a CRLF after <processes>,
    // though the configuration used a bare newline.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QByteArray result;
        ImportedProcess imported;
        QString error;
        // imported receives the guid and whether it was renewed; error carries the reason if the
        // import is refused, and is printed then.
        ASSERT_TRUE(ImportProcessText(config, row.file, &result, &imported, &error)) << error.toStdString();
        // The imported process must be the last <process>, after Old, and the count of two shows
        // nothing else was added or lost.
        const QDomElement added = Root(result).lastChildElement("process");
        EXPECT_EQ(Root(result).elementsByTagName("process").size(), 2);
        EXPECT_EQ(added.attribute("name"), "New");
        EXPECT_EQ(imported.guidRenewed, row.processRenewed);
        // The guid written into the result must agree with the one reported back.
        EXPECT_EQ(added.attribute("guid"), imported.guid);
        if (row.processRenewed) {
            // A renewed guid has the brace-enclosed, upper-case 8-4-4-4-12 hex form; a kept one is
            // compared as written.
            EXPECT_TRUE(QRegularExpression("^\\{[0-9A-F]{8}-([0-9A-F]{4}-){3}[0-9A-F]{12}\\}$").match(imported.guid).hasMatch());
        }
        QStringList guids;
        for (QDomElement t = added.firstChildElement("agents").firstChildElement(); !t.isNull(); t = t.nextSiblingElement())
            guids << t.attribute("guid");
        ASSERT_EQ(guids.size(), row.taskGuids.size());
        for (int i = 0; i < guids.size(); ++i) {
            // "new" means the guid is none of {T1}, {T2}, {T3}, is not empty, and appears once
            // among this process's tasks.
            if (row.taskGuids[i] == "new") {
                EXPECT_FALSE(QStringList({"{T1}", "{T2}", "{T3}", ""}).contains(guids[i])) << guids[i].toStdString();
                EXPECT_EQ(guids.count(guids[i]), 1);
            } else {
                EXPECT_EQ(guids[i], row.taskGuids[i]);
            }
        }
        // The old process is untouched, and the imported text is kept apart from the guids.
        EXPECT_TRUE(result.startsWith("<processes>\r\n<process name=\"Old\" guid=\"{P1}\">"));
    }
}

// Only a single <process> root is accepted. A whole configuration is refused by naming its root.
// Text that is not well-formed is refused with the parser's message, preceded by its line and
// column.
TEST_F(ImportProcessTest, RefusesWhatIsNotOneProcess) {
    const QByteArray config = "<processes/>";
    struct Row {
        const char* name;
        QByteArray file;
        const char* error;
    } rows[] = {
        {"a whole configuration", "<processes><process name=\"A\"/></processes>", "it holds a <processes> element, not a <process>"},
        {"half a process", "<process name=\"A\">\n<agents>", "line 2, column 9: Premature end of document."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QByteArray result;
        QString error;
        // nullptr is passed for the imported details, since only the refusal and its message are
        // checked.
        EXPECT_FALSE(ImportProcessText(config, row.file, &result, nullptr, &error));
        EXPECT_EQ(error, row.error);
    }
}
