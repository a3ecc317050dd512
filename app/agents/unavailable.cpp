/*
 * Provides a placeholder agent type whose runs fail with a log line naming the type's caption; the
 * factory captures the caption by value for each agent it creates.
 */
#include "agents/unavailable.h"

namespace {

class TUnavailableAgent final : public TAgent {
public:
    explicit TUnavailableAgent(const QString& caption) : caption_(caption) {}
    bool Execute(TAgentRun& run, const QDomElement&, QString&) override {
        run.AddLog(QString("The task type \"%1\" is not available in this build.").arg(caption_));
        // Returning false marks the task as failed in every run.
        return false;
    }

private:
    QString caption_;
};

} // namespace

TAgentType UnavailableType(const QString& caption, int imageIndex, int helpTopic, const QString& outcomes,
                           bool needsParentData) {
    return {caption, imageIndex, outcomes, needsParentData, helpTopic, false,
            [caption] { return std::make_unique<TUnavailableAgent>(caption); }, {}};
}
