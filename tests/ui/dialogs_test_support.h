#pragma once
// Helpers of the dialog tests: recorded messages, key typing and answering modal dialogs.
#include "core/interaction.h"

#include <QApplication>
#include <QComboBox>
#include <QDomDocument>
#include <QKeyEvent>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>

namespace dialogtest {

// Installs itself as the program's user interaction for the life of a test, records every
// message and answers every question with `yes`.
class RecordingInteraction final : public UserInteraction {
public:
    RecordingInteraction() { SetInteraction(this); }
    ~RecordingInteraction() override { SetInteraction(nullptr); }
    void ShowMessage(Kind, const QString& text) override { messages << text; }
    bool AskYesNo(const QString& text) override {
        messages << text;
        return yes;
    }
    QString InputBox(const QString&, const QString& prompt, const QString&) override {
        messages << prompt;
        return {};
    }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    QStringList messages;
    bool yes = false; // the answer to every question
};

// Types text into w key by key, as a user would.
inline void TypeText(QWidget* w, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, c == ' ' ? Qt::Key_Space : 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
    }
}

inline void PressKey(QWidget* w, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(w, &press);
}

// Runs answer on the next modal dialog of type Dialog once it shows (the code under test
// opens it with exec()). The answer must close it.
template <typename Dialog> void OnNextDialog(std::function<void(Dialog*)> answer) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        answer(dialog);
    });
    timer->start();
}

// Shows a dialog and gives it the focus, so focus changes inside it are real.
inline void ShowActive(QWidget* w) {
    w->show();
    QApplication::setActiveWindow(w);
    w->activateWindow();
    QApplication::processEvents();
}

template <typename T> T* Find(const QWidget* parent, const char* name) {
    T* w = parent->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Picks the entry with that text as a user does (the dialogs react to "activated").
inline void Choose(QComboBox* box, const QString& text) {
    const int index = box->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    box->setCurrentIndex(index);
    emit box->activated(index);
}

// A document with one process; returns the root.
inline QDomElement ParseDocument(QDomDocument& doc, const QString& xml) {
    QString error;
    EXPECT_TRUE(doc.setContent(xml, &error)) << error.toStdString();
    return doc.documentElement();
}

} // namespace dialogtest
