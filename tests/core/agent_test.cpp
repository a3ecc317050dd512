/*
 * Checks three pieces of the agent framework: how TAgentRun joins log lines, how RunContained
 * turns a step's result or escaping exception into a bool plus log text, and the XML layout
 * ResultsBuilder writes for records. Each check uses a fresh object, so no state carries from one
 * row to the next.
 */
#include "core/agent.h"

#include <QDomDocument>
#include <gtest/gtest.h>
#include <stdexcept>

// CR LF goes only between entries, never before the first one.
TEST(AgentFramework, AddLogJoinsWithCrLf) {
    TAgentRun p;
    p.AddLog("A");
    EXPECT_EQ(p.LogText, "A");
    p.AddLog("B");
    EXPECT_EQ(p.LogText, "A\r\nB");
}

// Every failure escaping an agent's step is contained in one place, with one text per kind.
TEST(AgentFramework, RunContainedLogsWhatEscapes) {
    struct Row {
        const char* name;
        std::function<bool()> step;
        bool result;
        QString log;
    };
    // Each kind of throw maps to its own log text, and every throw makes RunContained return
    // false. TAgentError logs its message, with a second argument added on its own line. A std
    // exception logs a prefix plus what(), and anything else logs a fixed sentence.
    const Row rows[] = {
        {"returns true", [] { return true; }, true, ""},
        {"returns false", [] { return false; }, false, ""},
        {"agent error", []() -> bool { throw TAgentError("Cannot read \"a\"."); }, false, "Cannot read \"a\"."},
        {"agent error with reason", []() -> bool { throw TAgentError("Unexpected Error", "disk full"); }, false,
         "Unexpected Error\r\ndisk full"},
        {"std exception", []() -> bool { throw std::runtime_error("boom"); }, false, "Unexpected error: boom"},
        {"anything else", []() -> bool { throw 42; }, false, "Unexpected error."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TAgentRun run;
        EXPECT_EQ(RunContained(run, row.step), row.result);
        EXPECT_EQ(run.LogText, row.log);
    }
}

// Each AddRecord becomes a child of records under data. Its fields are written quoted, with
// backslash-escaped quotes, joined by commas. The optional second argument becomes a filter
// attribute, which is absent when not given.
TEST(AgentFramework, ResultsDocumentLayout) {
    ResultsBuilder b;
    b.AddRecord({"/in/a.txt", "a.txt"}, "new");
    b.AddRecord({"x", ""});
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(b.ToString()));
    const QDomElement recs = doc.documentElement().firstChildElement();
    EXPECT_EQ(doc.documentElement().tagName(), "data");
    EXPECT_EQ(recs.tagName(), "records");
    const QDomElement first = recs.firstChildElement();
    EXPECT_EQ(first.attribute("filter"), "new");
    EXPECT_EQ(first.text(), R"(\"/in/a.txt\",\"a.txt\")");
    EXPECT_FALSE(first.nextSiblingElement().hasAttribute("filter"));
    // An empty field still appears as a quoted pair.
    EXPECT_EQ(first.nextSiblingElement().text(), R"(\"x\",\"\")");
}

