#pragma once

// Puts the alerts on the window: the badge on the main screen's app bar, the drawer's "Alerts"
// entry, a warning card for every grouped announcement (a click opens the alerts page) and, where
// the desktop offers a system tray, a tray icon with the open count that shows each announcement
// as a desktop notice while the window is not the active one.

#include <QObject>
#include <QPointer>
#include <functional>

class AlertBadge;
class AlertEngine;
class AlertsPage;
class MainWindow;
class NotificationService;
class QSystemTrayIcon;
struct AlertNotice;

class AlertViews : public QObject {
    Q_OBJECT
public:
    // The card's and the desktop notice's title.
    static inline const QString noticeTitle = QStringLiteral("Alert");

    AlertViews(MainWindow* window, AlertEngine* engine, NotificationService* cards,
               std::function<void()> afterRulesChanged = {});
    ~AlertViews() override;

    AlertBadge* badge() const { return badge_; }
    QSystemTrayIcon* tray() const { return tray_; }
    // Pushes the alerts page (unless it is the top page already) and returns it.
    AlertsPage* openAlerts();
    // Shows the main screen with the miner at `ip` selected.
    void selectMiner(const QString& ip);
    // The text of a desktop notice for one announcement: its lines, one per notice.
    static QString noticeText(const QList<AlertNotice>& notices);
    // Whether the last announcement went to the desktop (the window was not active).
    int desktopNotices() const { return desktopNotices_; }

private:
    void announce(const QList<AlertNotice>& notices);
    void updateTray(int count);

    QPointer<MainWindow> window_;
    QPointer<AlertEngine> engine_;
    QPointer<NotificationService> cards_;
    std::function<void()> afterRulesChanged_;
    AlertBadge* badge_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    int desktopNotices_ = 0;
};
