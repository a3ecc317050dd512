#include "agents/system/plugins.h"

#include "agents/registry.h"

#include <QDomDocument>
#include <gtest/gtest.h>

namespace {

// Every run fails with the same line, whatever the task holds and however often it runs.
TEST(Plugins, EveryRunFailsWithNoConfiguredPlugins) {
    TAgents registry;
    RegisterAgents(registry);
    const TAgent* prototype = registry.FindAgentType("Run a plugin");
    ASSERT_NE(prototype, nullptr);
    EXPECT_EQ(prototype->ImageIndex, 29);
    EXPECT_TRUE(prototype->GetOutcomes().isEmpty());
    EXPECT_FALSE(prototype->NeedsParentData);

    QDomDocument doc;
    QDomElement task = doc.createElement("agent");
    task.setAttribute("type", "Run a plugin");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        auto agent = registry.Create("Run a plugin");
        ASSERT_NE(dynamic_cast<TPlugins*>(agent.get()), nullptr);
        ASSERT_TRUE(agent->Prepare(task));
        QString results;
        EXPECT_FALSE(agent->Execute(QDomElement(), results));
        EXPECT_TRUE(agent->Finish());
        EXPECT_EQ(agent->LogText, "No configured plugins.");
        EXPECT_TRUE(results.isEmpty());
    }
}

} // namespace
