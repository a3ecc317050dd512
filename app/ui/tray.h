#pragma once
#include <QObject>

class QAction;
class QMenu;
class QSystemTrayIcon;

// The notification-area icon and its menu: Show/Hide, Start Scheduler, Stop Scheduler, Exit.
class TTrayIcon final : public QObject {
    Q_OBJECT
public:
    // The scheduler and exit entries trigger the main window's actions.
    TTrayIcon(QAction* startScheduler, QAction* stopScheduler, QAction* exit, QObject* parent = nullptr);
    ~TTrayIcon() override;

    // False when the desktop has no notification area to put the icon in.
    static bool Available();
    void Show();
    // "Hide" while the window is visible, "Show" otherwise.
    void SetWindowVisible(bool visible);
    QAction* ShowHideAction() const { return showHide_; }
    QMenu* Menu() const { return menu_; }

signals:
    // Double click on the icon.
    void showRequested();
    // The Show/Hide command.
    void toggleRequested();

private:
    // A menu entry of the tray's own that triggers the window's action.
    QAction* Mirror(QAction* action);

    QMenu* menu_;
    QAction* showHide_;
    QSystemTrayIcon* icon_;
};
