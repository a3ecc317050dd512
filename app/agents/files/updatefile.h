#pragma once
#include "core/agent.h"

// "Update a File": writes a text with its fields filled in to a file, replacing the file or
// adding to its end.
class TUpdateFile final : public TAgent {
public:
    TUpdateFile();
    bool Execute(const QDomElement& record, QString& results) override;
};
