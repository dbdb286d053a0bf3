#include "gui/main/main_screen.h"

#include "core/util/app_exception.h"
#include "core/util/text_helpers.h"
#include "core/work/fleet.h"
#include "gui/component/orderable_table.h"
#include "gui/component/plain_label.h"
#include "gui/dialog/unlock_dialog.h"
#include "gui/fleet_table/fleet_empty_view.h"
#include "gui/fleet_table/fleet_layout.h"
#include "gui/fleet_table/fleet_search_bar.h"
#include "gui/fleet_table/fleet_table.h"
#include "gui/fleet_table/fleet_table_state.h"
#include "gui/fleet_table/fleet_totals_bar.h"
#include "gui/main/ip_ranges_info.h"
#include "gui/main/unlock_counter.h"
#include "gui/task_history/tasks_progress.h"
#include "gui/theme/icons.h"
#include "gui/theme/palette.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int roundSize = 52;

// A page that stands in for a screen not built yet.
Page* plainPage(const QString& title, const QString& note, TaskQueue* tasks) {
    auto* page = new Page(title);
    page->appBar()->addAction(new TasksProgress(tasks));
    auto* layout = new QVBoxLayout;
    auto* label = plainLabel(note, page->body());
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::grey600.name()));
    layout->addWidget(label);
    page->setBodyLayout(layout);
    return page;
}

void noteUnlockFailed(std::exception_ptr error) {
    qDebug("Unlock failed: %s", qPrintable(errorText(error)));
}

// Takes the task by value, so the coroutine owns it while waiting. unlock() does not await the
// result, so an exception has to end here, in the log.
QCoro::Task<void> reportUnlockFailure(QCoro::Task<void> unlock) {
    try {
        co_await std::move(unlock);
    } catch (...) {
        noteUnlockFailed(std::current_exception());
    }
}
} // namespace

MainScreen::MainScreen(MainScreenServices services, QWidget* parent)
    : Page(title, parent), services_(std::move(services)) {
    menu_ = AppBar::iconButton(Icons::menu, QStringLiteral("Open menu"));
    connect(menu_, &QToolButton::clicked, this, &MainScreen::menuRequested);
    appBar()->setLeading(menu_);

    unlockCounter_ = new UnlockCounter(services_.miners);
    appBar()->addAction(unlockCounter_);
    unlockButton_ =
        new QPushButton(Icons::icon(Icons::lock, Palette::blueGrey900, 20), QStringLiteral("Unlock"));
    unlockButton_->setObjectName(QStringLiteral("unlockButton"));
    unlockButton_->setIconSize(QSize(20, 20));
    unlockButton_->setCursor(Qt::PointingHandCursor);
    unlockButton_->setStyleSheet(
        QStringLiteral("QPushButton#unlockButton { background: %1; color: %2; border: none;"
                       " border-radius: 18px; padding: 7px 16px 7px 12px; font-weight: 600; }"
                       "QPushButton#unlockButton:hover { background: %3; }"
                       "QPushButton#unlockButton:pressed { background: %4; }")
            .arg(Palette::amber.name(), Palette::blueGrey900.name(), QColor(0xFF, 0xCA, 0x28).name(),
                 QColor(0xFF, 0xB3, 0x00).name()));
    connect(unlockButton_, &QPushButton::clicked, this, &MainScreen::unlock);
    appBar()->addAction(unlockButton_);
    appBar()->addSpacing(4);
    tasksProgress_ = new TasksProgress(services_.tasks);
    appBar()->addAction(tasksProgress_);

    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    ipRangesInfo_ = new IpRangesInfo(services_.rangeList, services_.tasks, body());
    searchBar_ = new FleetSearchBar(services_.miners, body());
    totalsBar_ = new FleetTotalsBar(services_.miners, body());
    minersList_ = new FleetTable(services_.miners, services_.tasks, body());
    layout->addWidget(ipRangesInfo_);
    exportButton_ = barButton(Icons::output, QStringLiteral("Export"),
                              QStringLiteral("Export the shown miners as a CSV file (Ctrl+E)"));
    copyButton_ = barButton(Icons::contentCopy, QStringLiteral("Copy"),
                            QStringLiteral("Copy the selected rows as tab-separated text (Ctrl+C)"));
    reportLabel_ = plainLabel(searchBar_);
    reportLabel_->setAccessibleName(QStringLiteral("Export result"));
    reportLabel_->hide();
    searchBar_->row()->addWidget(reportLabel_);
    searchBar_->row()->addWidget(exportButton_);
    searchBar_->row()->addWidget(copyButton_);
    connect(exportButton_, &QPushButton::clicked, minersList_, &FleetTable::exportCsv);
    connect(copyButton_, &QPushButton::clicked, minersList_, &FleetTable::copySelection);
    connect(minersList_, &FleetTable::reported, this, [this](const QString& message, bool failed) {
        reportLabel_->setText(message);
        reportLabel_->setStyleSheet(
            QStringLiteral("color: %1;").arg(failed ? Palette::red.name() : Palette::blueGrey700.name()));
        reportLabel_->show();
    });
    connect(searchBar_, &FleetSearchBar::filterChanged, reportLabel_, &QLabel::hide);
    layout->addWidget(searchBar_);
    layout->addWidget(totalsBar_);
    layout->addWidget(minersList_, 1);
    setBodyLayout(layout);

    roundButtons_ = new QWidget(body());
    roundButtons_->setObjectName(QStringLiteral("roundButtons"));
    auto* row = new QHBoxLayout(roundButtons_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    configure_ = roundButton(Icons::settings, QStringLiteral("Configure miners"));
    cleanCache_ = roundButton(Icons::refresh, QStringLiteral("Clean cache"));
    search_ = roundButton(Icons::search, QStringLiteral("Search miners"));
    for (QToolButton* button : {configure_, cleanCache_, search_})
        row->addWidget(button);
    connect(configure_, &QToolButton::clicked, this, &MainScreen::configureMiners);
    connect(cleanCache_, &QToolButton::clicked, this, &MainScreen::cleanCache);
    connect(search_, &QToolButton::clicked, this, &MainScreen::navScannerPage);
    roundButtons_->adjustSize();
    roundButtons_->raise();
    addShortcut(QKeySequence(Qt::Key_F5), [this] { cleanCache(); });
    addShortcut(QKeySequence::Find, [this] {
        searchBar_->searchField()->setFocus(Qt::ShortcutFocusReason);
        searchBar_->searchField()->selectAll();
    });
    addShortcut(QKeySequence(Qt::Key_Escape), [this] {
        searchBar_->clearSearch();
        minersList_->table()->view()->setFocus(Qt::ShortcutFocusReason);
    });
    addShortcut(QKeySequence(Qt::CTRL | Qt::Key_E), [this] { minersList_->exportCsv(); });
    addShortcut(QKeySequence::Copy, [this] { minersList_->copySelection(); });
    cleanCache_->setToolTip(QStringLiteral("Clean cache (F5)"));
    minersList_->emptyView()->setRangeList(services_.rangeList);
    connect(minersList_->emptyView(), &FleetEmptyView::scannerRequested, this, &MainScreen::navScannerPage);
    restoreLayout();
}

// Applies what was stored and keeps the present value where an entry is missing, except for the
// column widths, where a missing entry clears them. Without settings nothing is restored, and the
// saving signals are not connected either.
void MainScreen::restoreLayout() {
    if (!services_.settings)
        return;
    const FleetLayout layout = FleetLayout::load(*services_.settings);
    if (layout.columns)
        minersList_->table()->publishSettings(*layout.columns);
    minersList_->table()->setOperatorWidths(layout.columnWidths.value_or(QHash<int, int>()));
    if (layout.comparator && services_.miners)
        services_.miners->setComparator(*layout.comparator);
    // Starts from the search bar's present filter and overrides two values, so the rest of the
    // filter is left as it is.
    MinerFilter filter = searchBar_->filter();
    filter.quick = layout.quickFilter.value_or(filter.quick);
    filter.belowMedianPercent = layout.belowMedianPercent.value_or(filter.belowMedianPercent);
    searchBar_->setFilter(filter);
    // From now on every change is kept.
    connect(minersList_->table(), &OrderableTable::settingsChanged, this, &MainScreen::saveLayout);
    connect(minersList_->table(), &OrderableTable::operatorWidthsChanged, this, &MainScreen::saveLayout);
    connect(searchBar_, &FleetSearchBar::filterChanged, this, &MainScreen::saveLayout);
    if (services_.miners)
        connect(services_.miners, &FleetTableState::stateChanged, this, [this](const SortedFleet& state) {
            // The state changes with every new list of miners, so the layout is saved here only
            // when the comparator differs from the one last saved. Comparators are compared by
            // address.
            if (state.comparator != savedComparator_)
                saveLayout();
        });
}

// Writes the whole layout each time, whichever part changed. Of the filter, just the quick filter
// and the percentage are stored.
void MainScreen::saveLayout() const {
    if (!services_.settings)
        return;
    FleetLayout layout;
    layout.columns = minersList_->table()->settings();
    layout.columnWidths = minersList_->table()->operatorWidths();
    // This is the published order, not the requested one; a newly chosen order is saved when its
    // result arrives through stateChanged.
    layout.comparator = services_.miners ? services_.miners->state().comparator : nullptr;
    // Remembered so that the next stateChanged with the same order does not save again.
    savedComparator_ = layout.comparator;
    const MinerFilter filter = searchBar_->filter();
    layout.quickFilter = filter.quick;
    layout.belowMedianPercent = filter.belowMedianPercent;
    layout.save(*services_.settings);
}

void MainScreen::addShortcut(const QKeySequence& keys, std::function<void()> action) {
    // Only while the focus is on this screen: a pushed page or a text field of its own keeps its keys.
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, std::move(action));
}

QPushButton* MainScreen::barButton(char16_t glyph, const QString& text, const QString& tooltip) {
    auto* button = new QPushButton(Icons::icon(glyph, Palette::blueGrey700, 18), text, searchBar_);
    button->setToolTip(tooltip);
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QToolButton* MainScreen::roundButton(char16_t glyph, const QString& tooltip) {
    auto* button = new QToolButton(roundButtons_);
    button->setObjectName(QStringLiteral("roundButton"));
    button->setIcon(Icons::icon(glyph, Qt::white, 26));
    button->setIconSize(QSize(26, 26));
    button->setFixedSize(roundSize, roundSize);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setCursor(Qt::PointingHandCursor);
    // The first arg() call fills %1 to %3 with the colours and the second fills %4 with the
    // radius. Half of 52 is 26, which turns the square button into a circle.
    button->setStyleSheet(
        QStringLiteral("QToolButton#roundButton { background: %1; border: none; border-radius: %4px; }"
                       "QToolButton#roundButton:hover { background: %2; }"
                       "QToolButton#roundButton:pressed { background: %3; }")
            .arg(Palette::blueGrey600.name(), Palette::blueGrey700.name(), Palette::blueGrey800.name())
            .arg(roundSize / 2));
    // Each button gets a shadow of its own, since a graphics effect can be installed on one widget
    // at a time; the button takes ownership of it.
    auto* shadow = new QGraphicsDropShadowEffect(button);
    shadow->setBlurRadius(14);
    shadow->setOffset(0, 3);
    shadow->setColor(QColor(0, 0, 0, 90));
    button->setGraphicsEffect(shadow);
    return button;
}

// Nothing else moves the floating buttons, so each resize has to place them again.
void MainScreen::resizeEvent(QResizeEvent* event) {
    Page::resizeEvent(event);
    placeRoundButtons();
}

void MainScreen::placeRoundButtons() {
    const QSize size = roundButtons_->sizeHint();
    // Sits 24 pixels from the right and bottom edges. Three buttons of 52 with gaps of 14 are 184
    // wide, so in a body of 1000 by 700 they start at x = 792, y = 624.
    roundButtons_->setGeometry(body()->width() - size.width() - 24, body()->height() - size.height() - 24,
                               size.width(), size.height());
    roundButtons_->raise();
}

void MainScreen::unlock() {
    QPointer<MainScreen> self = this;
    const bool quietUnlock = !services_.tasks || services_.tasks->quietUnlock();
    dialogUnlock(
        this,
        [self](const AuthData& auth) {
            if (!self)
                return;
            if (auth.unlockNewMiners) {
                if (self->services_.tasks)
                    self->services_.tasks->setQuietUnlock(*auth.unlockNewMiners);
                if (self->services_.keepQuietUnlock)
                    self->services_.keepQuietUnlock(*auth.unlockNewMiners);
            }
            // A cancelled dialog answers empty texts: the unlock still runs, without credentials.
            if (Fleet* fleet = self->services_.fleet) {
                fleet->stopPeriodicalUpdates();
                // Runs as a task; its result shows in its card and the history.
                reportUnlockFailure(fleet->unlockMiners(nullIfEmpty(auth.apiKey), nullIfEmpty(auth.password),
                                                        auth.skipUnlocked));
            }
            if (self->restartTimer_)
                self->restartTimer_->cancel();
            self->restartTimer_ =
                Clock::orSystem(self->services_.clock).singleShot(restartUpdatesAfterMs, self, [self] {
                    if (self && self->services_.fleet)
                        self->services_.fleet->startPeriodicalUpdates();
                });
        },
        quietUnlock);
}

void MainScreen::configureMiners() {
    // Both this check and the list below follow the published state, so an unlocked miner hidden
    // by the filter does not count: if it is the only one, the dialog appears.
    if (!services_.miners || !services_.miners->hasUnlockedMiners()) {
        dialogNoneUnlocked(this);
        return;
    }
    // There is no stack when the page is not placed inside one; the click then does nothing.
    auto* stack = NavigationStack::of(this);
    if (!stack)
        return;
    // The selection is fixed at the click, so later changes to the filter or the fleet do not
    // alter the list the new page received.
    const QList<MinerPtr> unlocked = services_.miners->unlockedMiners();
    // Without a factory a plain page stating the number of unlocked miners takes its place.
    Page* page = services_.configureScreen
                     ? services_.configureScreen(unlocked)
                     : plainPage(QStringLiteral("Configure miners"),
                                 QStringLiteral("%1 unlocked miners").arg(unlocked.size()), services_.tasks);
    stack->push(page);
}

// The refresh button and F5 both end here; without a fleet nothing happens.
void MainScreen::cleanCache() {
    if (services_.fleet)
        services_.fleet->discoverMiners(true);
}

void MainScreen::navScannerPage() {
    auto* stack = NavigationStack::of(this);
    if (!stack)
        return;
    // The factory is called on each visit, so whatever must survive closing the page has to be
    // kept outside it.
    Page* page = services_.scannerPage
                     ? services_.scannerPage()
                     : plainPage(QStringLiteral("Search miners"), QString(), services_.tasks);
    stack->push(page);
}
