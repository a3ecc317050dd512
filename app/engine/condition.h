#pragma once
#include <QString>
#include <memory>

// A task's custom condition: the script host loaded with the condition's code, kept for
// the evaluations of one task run (once per record).
class ConditionScript {
public:
    virtual ~ConditionScript() = default;
    // The host with Process.Errors, Task.Execute = true and the code set.
    static std::unique_ptr<ConditionScript> Create(const QString& code, bool processErrors);
    virtual void SetVariable(const QString& name, const QString& value) = 0;
    // Runs Main. Returns false with errorText set when the script reported an error;
    // otherwise true with execute = Task.Execute. Throws when Main is missing or needs
    // arguments.
    virtual bool Run(bool& execute, QString& errorText) = 0;
};

// The condition text as the host runs it: wrapped in "Sub Main()" ... "End Sub" unless
// it holds its own SUB MAIN.
QString WrapConditionCode(const QString& decodedSource);
