/*
 * Connects the services, the fleet table's state and the main window. The constructor routes each
 * new map of miners into the table state; start() then starts the services, requests the seed
 * ranges and creates the window if there is none yet. Calls to start() while the services run do
 * nothing.
 */
#include "gui/main/app_root.h"

#include "core/app/app_services.h"
#include "core/scanner/range_input.h"
#include "core/storage/range_list.h"
#include "core/util/app_exception.h"
#include "core/work/fleet.h"
#include "core/work/task_queue.h"
#include "gui/configure/configure_factory.h"
#include "gui/fleet_table/fleet_table_state.h"
#include "gui/main/main_window.h"
#include "gui/scanner/scanner_page.h"

#include <QDebug>

AppRoot::AppRoot(AppRootOptions options, QObject* parent) : QObject(parent), options_(std::move(options)) {
    services_ = new AppServices(this);
    // No pool is passed, so the state filters and sorts on the thread that calls it.
    miners_ = new FleetTableState(nullptr, this);
    services_->setRangeStoreFile(options_.rangeStoreFile);
    // The services hold the callback; the guard makes a call after the table state is gone do
    // nothing.
    QPointer<FleetTableState> miners = miners_;
    services_->setMinersCallback([miners](const MinersMap& map) {
        if (miners)
            miners->setMinersList(map);
    });
}

// The window goes while the table state and the range input it uses still exist, as those are
// children deleted later by the QObject base.
AppRoot::~AppRoot() {
    stop();
    window_.reset();
}

void AppRoot::start() {
    if (services_->isStarted())
        return;
    services_->start();
    seedRanges();

    // Each action looks the service up when it is called and does nothing if there is none, so no
    // pointer to it is kept.
    FleetControl fleet;
    fleet.stopPeriodicalUpdates = [] {
        if (auto* service = Fleet::instance())
            service->stopPeriodicalUpdates();
    };
    fleet.startPeriodicalUpdates = [] {
        if (auto* service = Fleet::instance())
            service->startPeriodicalUpdates();
    };
    fleet.unlockMiners = [](std::optional<QString> apiKey, std::optional<QString> password,
                            bool skipUnlocked) {
        auto* service = Fleet::instance();
        if (!service)
            return;
        // Runs as a task; its result shows in its card and the history.
        auto pending = service->unlockMiners(std::move(apiKey), std::move(password), skipUnlocked);
        // The callback holds its own copy of the handle, because the local one ends with this
        // function while the result comes later.
        pending.onDone([pending] {
            if (pending.hasError())
                qDebug("Unlock failed: %s", qPrintable(errorText(pending.error())));
        });
    };
    fleet.rediscover = [] {
        if (auto* service = Fleet::instance())
            service->discoverMiners(true);
    };

    MainScreenServices screen;
    screen.miners = miners_;
    screen.queries = &RangeList::instance();
    screen.tasks = TaskQueue::instance();
    screen.fleet = std::move(fleet);
    screen.configureScreen = [](QList<MinerPtr> unlocked) {
        return createMinerConfigureScreen(std::move(unlocked));
    };
    if (!window_) {
        // The range input outlives the scanner page: typed text and its error are there on reopening.
        QPointer<RangeInput> rangeInput = new RangeInput(&RangeList::instance(), this);
        screen.scannerPage = [rangeInput] {
            return new ScannerPage(&RangeList::instance(), rangeInput, TaskQueue::instance());
        };
        window_ = std::make_unique<MainWindow>(std::move(screen));
        // The file pickers take the window as an argument, so they are set after it is created.
        RangeList::instance().setFilePickers(nativeRangeOpenFilePicker(window_.get()),
                                             nativeRangeSaveFilePicker(window_.get()));
    }
}

void AppRoot::stop() {
    services_->stop();
}

void AppRoot::seedRanges() {
    if (options_.seedRanges.isEmpty())
        return;
    RangeList& queries = RangeList::instance();
    const QStringList ranges = options_.seedRanges;
    const QString description = options_.seedDescription;
    // Waits for the stored ranges, otherwise the check below would miss a range that was saved
    // earlier. The callback owns copies of the options and does not use this object.
    queries.storageLoaded().onDone([&queries, ranges, description] {
        for (const auto& range : ranges) {
            if (queries.queries().contains(range))
                continue;
            // A range that is refused is logged, and the loop goes on with the rest.
            try {
                queries.addQuery(range, IpRangeInfo::create(true, description));
            } catch (const std::exception& error) {
                qWarning("Range %s not added: %s", qPrintable(range), error.what());
            }
        }
    });
}
