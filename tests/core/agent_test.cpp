#include "core/agent.h"

#include <QDomDocument>
#include <gtest/gtest.h>

TEST(AgentFramework, AddLogJoinsWithCrLf) {
    struct Probe final : TAgent {
        bool Execute(const QDomElement&, QString&) override { return true; }
    } p;
    p.AddLog("A");
    EXPECT_EQ(p.LogText, "A");
    p.AddLog("B");
    EXPECT_EQ(p.LogText, "A\r\nB");
}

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
    EXPECT_EQ(first.nextSiblingElement().text(), R"(\"x\",\"\")");
}

