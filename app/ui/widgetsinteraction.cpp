#include "ui/widgetsinteraction.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QThread>
#include <QWidget>
#include <type_traits>

WidgetsInteraction::WidgetsInteraction(QObject* parent) : QObject(parent) {}

WidgetsInteraction::~WidgetsInteraction() {
    // A run that asks after the desktop has gone gets the headless answers.
    if (&Interaction() == this) SetInteraction(nullptr);
}

template <typename Fn> auto WidgetsInteraction::OnUiThread(Fn fn) -> decltype(fn()) {
    using Result = decltype(fn());
    if (QThread::currentThread() == thread()) return fn();
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(this, fn, Qt::BlockingQueuedConnection);
    } else {
        Result result{};
        QMetaObject::invokeMethod(
            this, [&] { result = fn(); }, Qt::BlockingQueuedConnection);
        return result;
    }
}

QString WidgetsInteraction::KindTitle(Kind kind) {
    switch (kind) {
    case Kind::Error:
        return QStringLiteral("Error");
    case Kind::Warning:
        return QStringLiteral("Warning");
    case Kind::Information:
        break;
    }
    return QStringLiteral("Information");
}

QWidget* WidgetsInteraction::DialogParent() const {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (mainWindow_ && mainWindow_->isVisible()) return mainWindow_;
    return QApplication::activeWindow();
}

void WidgetsInteraction::ShowMessage(Kind kind, const QString& text) {
    OnUiThread([&] {
        const QMessageBox::Icon icon = kind == Kind::Error     ? QMessageBox::Critical
                                       : kind == Kind::Warning ? QMessageBox::Warning
                                                               : QMessageBox::Information;
        QMessageBox box(icon, KindTitle(kind), text, QMessageBox::Ok, DialogParent());
        box.setObjectName(QStringLiteral("messageBox"));
        box.exec();
    });
}

bool WidgetsInteraction::AskYesNo(const QString& text) {
    return OnUiThread([&] {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), text,
                        QMessageBox::Yes | QMessageBox::No, DialogParent());
        box.setObjectName(QStringLiteral("questionBox"));
        box.setDefaultButton(QMessageBox::Yes);
        return box.exec() == QMessageBox::Yes;
    });
}

QString WidgetsInteraction::InputBox(const QString& title, const QString& prompt, const QString& initial) {
    return OnUiThread([&] {
        QInputDialog dialog(DialogParent());
        dialog.setObjectName(QStringLiteral("inputBox"));
        dialog.setWindowTitle(title);
        dialog.setLabelText(prompt);
        dialog.setTextValue(initial);
        return dialog.exec() == QDialog::Accepted ? dialog.textValue() : QString();
    });
}

void WidgetsInteraction::BeginWaitCursor() {
    OnUiThread([] { QApplication::setOverrideCursor(Qt::WaitCursor); });
}

void WidgetsInteraction::EndWaitCursor() {
    OnUiThread([] {
        if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    });
}
