#pragma once

// The program's window: the navigation stack with the main screen at its bottom, the side drawer,
// and the layer of notification cards above every screen.

#include "gui/main/main_screen.h"

#include <QMainWindow>

class DrawerMenu;
class NavigationStack;
class NotificationLayerHost;
class NotificationService;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Shows the cards of `notifications` over its screens; a click on a result card opens the task
    // history.
    MainWindow(MainScreenServices services, NotificationService& notifications, QWidget* parent = nullptr);
    ~MainWindow() override;

    NavigationStack* navigation() const { return navigation_; }
    MainScreen* mainScreen() const { return mainScreen_; }
    DrawerMenu* drawer() const { return drawer_; }
    NotificationLayerHost* notificationLayer() const { return notificationLayer_; }

    // Pushes the about screen / the task history.
    void openAbout();
    void openTaskHistory();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    MainScreenServices services_;
    NavigationStack* navigation_;
    MainScreen* mainScreen_;
    DrawerMenu* drawer_;
    NotificationLayerHost* notificationLayer_;
};
