#include "agents/registry.h"
#include "core/agent.h"

#include <QDomDocument>
#include <gtest/gtest.h>

TEST(AgentFramework, RegistryHoldsTheTypesInOrder) {
    TAgents r;
    RegisterAgents(r);
    const auto list = r.Prototypes();
    ASSERT_EQ(list.size(), 21u);
    EXPECT_EQ(list.front()->Caption, "Access an FTP Server");
    EXPECT_EQ(list.back()->Caption, "Zip and Unzip files");
    EXPECT_EQ(r.FindAgentType("Run a Program")->ImageIndex, 31);
    EXPECT_EQ(r.FindAgentType("run a program"), nullptr);
    EXPECT_TRUE(r.FindAgentType("Export Data")->NeedsParentData);
    EXPECT_FALSE(r.FindAgentType("Import Data")->NeedsParentData);
    EXPECT_EQ(r.FindAgentType("Monitor a File or Directory")->GetOutcomes(),
              "New\rChanged\rDeleted\rNew + Changed\rChanged + Deleted\rNew + Deleted");
    EXPECT_TRUE(r.FindAgentType("Monitor Data Source")->GetOutcomes().contains("\rUnchanged\r"));
    EXPECT_TRUE(r.FindAgentType("Send an E-mail")->GetOutcomes().isEmpty());
    auto a = r.Create("Run a Program");
    ASSERT_TRUE(a);
    EXPECT_NE(a.get(), r.FindAgentType("Run a Program")); // a fresh instance, never the prototype
    EXPECT_EQ(r.Create("No such type"), nullptr);
}

TEST(AgentFramework, UnavailableTypeFailsWithAClearLine) {
    TAgents r;
    RegisterAgents(r);
    auto a = r.Create("HTTP Post/Get");
    QString results;
    ASSERT_TRUE(a->Prepare(QDomElement()));
    // Only types not yet built are stand-ins; skip when this one is real.
    if (a->Execute(QDomElement(), results)) GTEST_SKIP();
    EXPECT_TRUE(a->LogText.contains("not available")) << a->LogText.toStdString();
}
