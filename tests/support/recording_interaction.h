#pragma once
#include "core/interaction.h"

#include <QStringList>

// Installs itself as the program's user interaction for the life of a test and records
// every message and question.
class RecordingInteraction final : public UserInteraction {
public:
    RecordingInteraction() { SetInteraction(this); }
    ~RecordingInteraction() override { SetInteraction(nullptr); }

    void ShowMessage(Kind, const QString& text) override { log << QStringLiteral("message: ") + text; }
    bool AskYesNo(const QString& text) override {
        log << QStringLiteral("ask: ") + text;
        return yes;
    }
    QString InputBox(const QString& title, const QString& prompt, const QString& initial) override {
        log << QStringLiteral("input: %1|%2|%3").arg(title, prompt, initial);
        return answer;
    }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}

    QStringList log;
    QString answer;
    bool yes = false;
};
