#pragma once
#include "core/agent.h"

// Stands in for a task type that this build does not include yet: it has the type's
// identity, so documents load and list correctly, but a run fails with a clear log line.
class TUnavailableAgent final : public TAgent {
public:
    TUnavailableAgent(const QString& caption, int imageIndex, const QString& outcomes = {},
                      bool needsParentData = false);
    QString GetOutcomes() const override { return outcomes_; }
    bool Execute(const QDomElement& record, QString& results) override;

private:
    QString outcomes_;
};
