/*
 * Builds the window around one navigation stack and wires the parts that don't know each other:
 * the main screen's menu signal opens the drawer, the drawer opens the about screen, and the
 * notification service calls back here for the task history and the cancel prompt. Window geometry
 * is loaded at the end of construction and stored on close, both only when settings were given.
 */
#include "gui/main/main_window.h"

#include "core/work/notification_service.h"
#include "core/work/task_queue.h"
#include "gui/app_info/app_info_screen.h"
#include "gui/component/cancel_task_prompt.h"
#include "gui/component/drawer_menu.h"
#include "gui/component/navigation.h"
#include "gui/fleet_table/fleet_layout.h"
#include "gui/notifications/notification_overlay.h"
#include "gui/task_history/task_history_screen.h"

MainWindow::MainWindow(MainScreenServices services, NotificationService& notifications, QWidget* parent)
    : QMainWindow(parent), services_(services) {
    setWindowTitle(MainScreen::title);
    setMinimumSize(900, 560);
    resize(1360, 820);

    navigation_ = new NavigationStack(this);
    setCentralWidget(navigation_);
    // The member initializer has already copied the services, so moving the parameter away here
    // leaves services_ intact for the callbacks and methods below.
    mainScreen_ = new MainScreen(std::move(services));
    navigation_->push(mainScreen_);

    drawer_ = new DrawerMenu(this);
    connect(mainScreen_, &MainScreen::menuRequested, drawer_, &DrawerMenu::open);
    connect(drawer_, &DrawerMenu::aboutRequested, this, &MainWindow::openAbout);

    // The service keeps these callbacks and may call them after the window is gone; the guarded
    // pointer then turns each into a no-op.
    QPointer<MainWindow> self = this;
    notifications.setHistoryOpener([self] {
        if (self)
            self->openTaskHistory();
    });
    notifications.setCancelRequester([self](const std::shared_ptr<BaseNotifiableTask>& task) {
        if (self)
            CancelTaskPrompt::ask(self, self->services_.tasks, task);
    });
    notificationLayer_ = new NotificationLayerHost(&notifications, this);

    if (services_.settings) {
        const QByteArray geometry = FleetLayout::load(*services_.settings).windowGeometry;
        // Without stored geometry the 1360 by 820 size set above stays.
        if (!geometry.isEmpty())
            restoreGeometry(geometry);
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (services_.settings) {
        FleetLayout layout;
        layout.windowGeometry = saveGeometry();
        layout.save(*services_.settings);
    }
    QMainWindow::closeEvent(event);
}

MainWindow::~MainWindow() = default;

void MainWindow::openAbout() {
    navigation_->push(new AppInfoScreen(services_.tasks));
}

void MainWindow::openTaskHistory() {
    navigation_->push(new TaskHistoryScreen(services_.tasks));
}
