/*
 * Connects the alert engine to the main window: badge, drawer entry, notification cards and, if
 * the desktop has one, a tray icon. Counts flow from the engine to the badge and the tray, while
 * announcements become one card and possibly one desktop message. Clicks on these lead to a single
 * method that opens the alerts page or reuses it when it is on top. The page calls back here to
 * select a miner in the fleet table.
 */
#include "gui/alerts/alert_views.h"

#include "core/alerts/alert_engine.h"
#include "core/work/notification_service.h"
#include "gui/alerts/alert_badge.h"
#include "gui/alerts/alerts_page.h"
#include "gui/component/drawer_menu.h"
#include "gui/component/navigation.h"
#include "gui/fleet_table/fleet_table.h"
#include "gui/main/main_window.h"
#include "gui/theme/icons.h"
#include "gui/theme/palette.h"

#include <QApplication>
#include <QSystemTrayIcon>

// The window is the QObject parent, so this object is deleted with it at the latest.
AlertViews::AlertViews(MainWindow* window, AlertEngine* engine, NotificationService* cards,
                       std::function<void()> afterRulesChanged)
    : QObject(window), window_(window), engine_(engine), cards_(cards),
      afterRulesChanged_(std::move(afterRulesChanged)) {
    badge_ = new AlertBadge(engine);
    connect(badge_, &QToolButton::clicked, this, [this] { openAlerts(); });
    window->mainScreen()->appBar()->addAction(badge_);
    window->drawer()->addEntry(AlertBadge::iconFor(0, Palette::blueGrey600, 24), QStringLiteral("Alerts"),
                               [this] { openAlerts(); });
    connect(engine, &AlertEngine::noticesReady, this, &AlertViews::announce);
    // Without a system tray tray_ stays null, and both updateTray and announce test for that.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_ = new QSystemTrayIcon(this);
        connect(tray_, &QSystemTrayIcon::activated, this, [this] {
            if (!window_)
                return;
            window_->showNormal();
            window_->raise();
            window_->activateWindow();
            openAlerts();
        });
        connect(tray_, &QSystemTrayIcon::messageClicked, this, [this] {
            if (window_) {
                window_->showNormal();
                window_->activateWindow();
            }
            openAlerts();
        });
        connect(engine, &AlertEngine::activeCountChanged, this, &AlertViews::updateTray);
        // The signal reports only changes, so the current count is applied by hand. It comes
        // before show() because a tray icon needs an icon set to be visible.
        updateTray(engine->activeCount());
        tray_->show();
    }
}

AlertViews::~AlertViews() = default;

void AlertViews::updateTray(int count) {
    if (!tray_)
        return;
    tray_->setIcon(AlertBadge::iconFor(count, count > 0 ? Palette::blueGrey800 : Palette::blueGrey600, 32));
    tray_->setToolTip(
        count == 0
            ? QStringLiteral("Vantorq Toolkit: no open alerts")
            : QStringLiteral("Vantorq Toolkit: %1 open alert%2").arg(count).arg(count == 1 ? "" : "s"));
}

QString AlertViews::noticeText(const QList<AlertNotice>& notices) {
    QStringList lines;
    for (const auto& notice : notices)
        lines << notice.text;
    return lines.join(u'\n');
}

// The notices of one announcement are joined into a single text, so three alerts raised together
// give one card with three lines.
void AlertViews::announce(const QList<AlertNotice>& notices) {
    if (notices.isEmpty())
        return;
    const QString text = noticeText(notices);
    if (cards_) {
        // The card's click handler may be kept longer than this object lives. The guarded pointer
        // turns a late click into a no-op.
        QPointer<AlertViews> self(this);
        cards_->add(std::make_shared<WarningNotification>(true, text, noticeTitle, [self] {
            if (self)
                self->openAlerts();
        }));
    }
    // The window the operator looks at shows the card; another window gets the desktop's notice.
    if (tray_ && window_ && !window_->isActiveWindow()) {
        tray_->showMessage(noticeTitle, text, QSystemTrayIcon::Warning, 10'000);
        // A running total: it grows by one per desktop message and is not reset when a later
        // announcement finds the window active.
        ++desktopNotices_;
    }
}

// Returns null when the window or the engine is gone, so callers must test the result.
AlertsPage* AlertViews::openAlerts() {
    if (!window_ || !engine_)
        return nullptr;
    NavigationStack* stack = window_->navigation();
    // Only the top page is checked. Repeated clicks on the badge reuse it, but an alerts page
    // lying under another page does not stop a new one from being pushed.
    if (auto* top = qobject_cast<AlertsPage*>(stack->top()))
        return top;
    AlertsPage::Options options;
    QPointer<AlertViews> self(this);
    options.selectMiner = [self](const QString& ip) {
        if (self)
            self->selectMiner(ip);
    };
    options.afterRulesChanged = afterRulesChanged_;
    auto* page = new AlertsPage(engine_, std::move(options));
    stack->push(page);
    return page;
}

void AlertViews::selectMiner(const QString& ip) {
    if (!window_)
        return;
    NavigationStack* stack = window_->navigation();
    // Stops at depth 1 so the bottom page stays. The alerts page that made the call is itself
    // among the pages popped.
    while (stack->depth() > 1)
        stack->pop();
    if (FleetTable* table = window_->mainScreen()->minersList())
        table->selectMiner(ip);
}
