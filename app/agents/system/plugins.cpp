/*
 * Registers "Run a plugin", whose Execute ignores the task and record, logs "No configured
 * plugins." and always returns false.
 */
#include "agents/system/plugins.h"

namespace {

class TPlugins final : public TAgent {
public:
    bool Execute(TAgentRun& run, const QDomElement&, QString&) override {
        run.AddLog(QStringLiteral("No configured plugins."));
        return false;
    }
};

} // namespace

const TAgentType& PluginsType() {
    static const TAgentType type{"Run a plugin", 29, {}, false, 27, true, [] { return std::make_unique<TPlugins>(); },
                                 {}};
    return type;
}
