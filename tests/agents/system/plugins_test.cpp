/*
 * Checks the plugin agent. It is registered under "Run a plugin" as the same descriptor that
 * PluginsType returns, with icon 29, no outcomes and no need for parent data. Running the same
 * task twice gives the same failure each time, "No configured plugins.", with no results.
 */
#include "agents/system/plugins.h"

#include "agent_runner.h"
#include "agents/registry.h"

#include <QDomDocument>
#include <gtest/gtest.h>

namespace {

// Every run fails with the same line, whatever the task holds and however often it runs.
TEST(Plugins, EveryRunFailsWithNoConfiguredPlugins) {
    TAgents registry;
    RegisterAgents(registry);
    const TAgentType* type = registry.FindAgentType("Run a plugin");
    ASSERT_EQ(type, &PluginsType());
    EXPECT_EQ(type->ImageIndex, 29);
    EXPECT_TRUE(type->Outcomes.isEmpty());
    EXPECT_FALSE(type->NeedsParentData);

    QDomDocument doc;
    QDomElement task = doc.createElement("agent");
    task.setAttribute("type", "Run a plugin");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const AgentOutcome out = RunAgent(*type, task);
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.log, "No configured plugins.");
        EXPECT_TRUE(out.results.isEmpty());
    }
}

} // namespace
