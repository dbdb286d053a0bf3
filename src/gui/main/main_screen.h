#pragma once

// The screen the operator lives in: the fleet table under the line of enabled ranges, the lock
// counter, the Unlock button and the task history in the app bar, and three round buttons at the
// bottom right (configure miners, clean cache, search miners).

#include "core/miners/base_miner.h"
#include "core/util/clock.h"
#include "gui/component/navigation.h"

#include <QPointer>
#include <functional>
#include <optional>

class Fleet;
class IpRangesInfo;
class FleetTableState;
class FleetTable;
class FleetTotalsBar;
class FleetSearchBar;
class TaskQueue;
class QLabel;
class QPushButton;
class QKeySequence;
class QSettings;
class QToolButton;
class RangeList;
class TasksProgress;
class UnlockCounter;

struct MainScreenServices {
    FleetTableState* miners = nullptr;
    RangeList* rangeList = nullptr;
    TaskQueue* tasks = nullptr;
    // Discovery and polling; the window outlives a stop of the services. Absent in screen tests
    // that do not press its buttons.
    QPointer<Fleet> fleet;
    // The configure screen over the unlocked miners; a plain page when absent.
    std::function<Page*(QList<MinerPtr> unlocked)> configureScreen;
    // The scanner page; a plain page when absent.
    std::function<Page*()> scannerPage;
    // Times the pause of the periodic updates around an unlock; null reads the system's time.
    Clock* clock = nullptr;
    // Where the fleet table's layout is kept across runs; null keeps nothing.
    QSettings* settings = nullptr;
    // Keeps the operator's choice on the unlock of newly found miners across runs; unset keeps
    // it for this run only.
    std::function<void(bool)> keepQuietUnlock;
};

class MainScreen : public Page {
    Q_OBJECT
public:
    static inline const QString title = QStringLiteral("Vantorq Toolkit");
    // The periodic updates resume this long after an unlock was asked for.
    static constexpr qint64 restartUpdatesAfterMs = 5000;

    explicit MainScreen(MainScreenServices services, QWidget* parent = nullptr);

    UnlockCounter* unlockCounter() const { return unlockCounter_; }
    QPushButton* unlockButton() const { return unlockButton_; }
    TasksProgress* tasksProgress() const { return tasksProgress_; }
    IpRangesInfo* ipRangesInfo() const { return ipRangesInfo_; }
    FleetTable* minersList() const { return minersList_; }
    FleetTotalsBar* totalsBar() const { return totalsBar_; }
    FleetSearchBar* searchBar() const { return searchBar_; }
    QPushButton* exportButton() const { return exportButton_; }
    QPushButton* copyButton() const { return copyButton_; }
    QLabel* reportLabel() const { return reportLabel_; }
    QToolButton* configureButton() const { return configure_; }
    QToolButton* cleanCacheButton() const { return cleanCache_; }
    QToolButton* searchButton() const { return search_; }
    QToolButton* menuButton() const { return menu_; }

    void unlock();
    void configureMiners();
    void cleanCache();
    void navScannerPage();
    // The services the screen was given (the window reads the settings from them).
    const MainScreenServices& services() const { return services_; }

Q_SIGNALS:
    void menuRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeRoundButtons();
    // Takes the stored layout and keeps every later change of it.
    void restoreLayout();
    void saveLayout() const;
    QToolButton* roundButton(char16_t glyph, const QString& tooltip);
    QPushButton* barButton(char16_t glyph, const QString& text, const QString& tooltip);
    void addShortcut(const QKeySequence& keys, std::function<void()> action);

    MainScreenServices services_;
    UnlockCounter* unlockCounter_;
    QPushButton* unlockButton_;
    TasksProgress* tasksProgress_;
    IpRangesInfo* ipRangesInfo_;
    FleetTotalsBar* totalsBar_;
    FleetSearchBar* searchBar_;
    QPushButton* exportButton_;
    QPushButton* copyButton_;
    QLabel* reportLabel_;
    FleetTable* minersList_;
    QToolButton* menu_;
    QToolButton* configure_;
    QToolButton* cleanCache_;
    QToolButton* search_;
    QWidget* roundButtons_;
    TimerHandle restartTimer_;
    mutable const void* savedComparator_ = nullptr;
};
