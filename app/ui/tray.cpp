/*
 * Builds the notification-area icon and its context menu. The Show/Hide entry emits
 * toggleRequested, and a double click on the icon emits showRequested. The scheduler and exit
 * entries are the tray's own copies, and each of them triggers the main window's action. Their
 * enabled state is worked out again each time the menu opens. The menu has no parent, so the
 * destructor deletes it.
 */
#include "ui/tray.h"

#include "ui/icons.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

TTrayIcon::TTrayIcon(QAction* startScheduler, QAction* stopScheduler, QAction* exit, QObject* parent)
    : QObject(parent) {
    // A QMenu only takes a widget as parent, so this menu is created without one and deleted in
    // the destructor.
    menu_ = new QMenu;
    menu_->setObjectName("trayMenu");
    showHide_ = menu_->addAction("Show");
    showHide_->setObjectName("actShowHide");
    menu_->addSeparator();
    QAction* start = Mirror(startScheduler);
    QAction* stop = Mirror(stopScheduler);
    menu_->addSeparator();
    QAction* quit = Mirror(exit);
    connect(showHide_, &QAction::triggered, this, &TTrayIcon::toggleRequested);
    // The menu stays reachable while a dialog is open; it must not end the program or
    // restart the scheduler under that dialog.
    connect(menu_, &QMenu::aboutToShow, this, [=] {
        const bool modal = QApplication::activeModalWidget() != nullptr;
        // The copies do not follow their originals, so each opening copies the window actions'
        // enabled state and also disables them under any modal dialog.
        start->setEnabled(!modal && startScheduler->isEnabled());
        stop->setEnabled(!modal && stopScheduler->isEnabled());
        quit->setEnabled(!modal);
    });

    icon_ = new QSystemTrayIcon(ProgramIcon(), this);
    icon_->setToolTip("Corvane");
    icon_->setContextMenu(menu_);
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a double click shows the window; other activations do nothing here.
        if (reason == QSystemTrayIcon::DoubleClick) emit showRequested();
    });
}

QAction* TTrayIcon::Mirror(QAction* action) {
    QAction* own = menu_->addAction(action->icon(), action->text());
    // An action named "actExit" gives "actExitTray", so tests can find the tray copy apart from
    // the window's action.
    own->setObjectName(action->objectName() + "Tray");
    connect(own, &QAction::triggered, action, &QAction::trigger);
    return own;
}

TTrayIcon::~TTrayIcon() {
    delete menu_;
}

bool TTrayIcon::Available() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TTrayIcon::Show() {
    icon_->show();
}

void TTrayIcon::SetWindowVisible(bool visible) {
    // Only the text changes; the same action toggles in both states.
    showHide_->setText(visible ? "Hide" : "Show");
}
