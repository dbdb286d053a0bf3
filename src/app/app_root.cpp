#include "app/app_root.h"

#include "app/app_services.h"
#include "core/net/worker_pool.h"
#include "core/scanner/range_input.h"
#include "core/storage/range_list.h"
#include "core/util/app_exception.h"
#include "core/work/fleet.h"
#include "core/work/task_queue.h"
#include "gui/alerts/alert_views.h"
#include "gui/configure/configure_factory.h"
#include "gui/fleet_table/fleet_table_state.h"
#include "gui/main/main_window.h"

#include "gui/scanner/scanner_page.h"
#include <QSettings>

#include <QDebug>

AppRoot::AppRoot(AppRootOptions options, QObject* parent) : QObject(parent), options_(std::move(options)) {
    services_ = new AppServices(this);
    services_->setRangeStoreFile(options_.rangeStoreFile);
    services_->setUrlOpener(options_.openUrl);
    services_->setAlertSettingsFile(options_.alertSettingsFile);
}

// The window holds plain pointers to the settings, the table state and the services' objects, so
// it is destroyed first, while they all still exist.
AppRoot::~AppRoot() {
    stop();
    window_.reset();
}

void AppRoot::start() {
    // Once: a stop is final.
    if (services_->isStarted() || window_)
        return;
    // Every new map of miners from discovery and polling reaches the fleet table, which sorts in
    // the services' worker pool.
    services_->start([this](Fleet& fleet) {
        if (!miners_)
            miners_ = new FleetTableState(services_->workerPool(), this);
        miners_->setClock(&services_->clock());
        connect(&fleet, &Fleet::minersChanged, miners_, &FleetTableState::setMinersList);
        // Each miner's last error, from the finished tasks.
        if (TaskQueue* queue = fleet.taskQueue()) {
            miners_->noteTaskHistory(queue->taskHistory());
            connect(queue, &TaskQueue::historyChanged, miners_, &FleetTableState::noteTaskHistory);
        }
    });
    seedRanges();

    // The window outlives a stop; the services' objects outlive the window.
    QPointer<Fleet> service = services_->fleet();

    MainScreenServices screen;
    screen.miners = miners_;
    screen.rangeList = services_->rangeList();
    screen.tasks = services_->taskQueue();
    screen.fleet = service;
    screen.clock = &services_->clock();
    if (options_.settingsFile && !settings_)
        settings_ = options_.settingsFile->isEmpty()
                        ? std::make_unique<QSettings>()
                        : std::make_unique<QSettings>(*options_.settingsFile, QSettings::IniFormat);
    screen.settings = settings_.get();
    if (options_.settingsFile)
        screen.keepQuietUnlock = [](bool on) { AppSettings().setQuietUnlockNewMiners(on); };
    screen.configureScreen = [service, tasks = services_->taskQueue(),
                              pool =
                                  QPointer<WorkerPool>(services_->workerPool())](QList<MinerPtr> unlocked) {
        return createMinerConfigureScreen(std::move(unlocked), service, tasks, pool.data());
    };
    if (!window_) {
        // The range input outlives the scanner page: typed text and its error are there on reopening.
        RangeList* rangeList = services_->rangeList();
        QPointer<RangeInput> rangeInput = new RangeInput(rangeList, this);
        screen.scannerPage = [rangeList, rangeInput, tasks = services_->taskQueue()] {
            return new ScannerPage(rangeList, rangeInput, tasks);
        };
        window_ = std::make_unique<MainWindow>(std::move(screen), *services_->notifications());
        rangeList->setFilePickers(nativeRangeOpenFilePicker(window_.get()),
                                  nativeRangeSaveFilePicker(window_.get()));
        rangeList->setPublicRangeConfirmer(publicRangePrompt(window_.get()));
        if (services_->alerts())
            alertViews_ = new AlertViews(window_.get(), services_->alerts(), services_->notifications());
    }
}

void AppRoot::stop() {
    services_->stop();
}

void AppRoot::seedRanges() {
    if (options_.seedRanges.isEmpty())
        return;
    RangeList& rangeList = *services_->rangeList();
    // Copied into the lambda, which may run long after this function has returned.
    const QStringList ranges = options_.seedRanges;
    const QString description = options_.seedDescription;
    auto seed = [&rangeList, ranges, description] {
        for (const auto& range : ranges) {
            // Needs the stored list, hence the wait for loading: a range the operator already has
            // keeps its own description and enabled state.
            if (rangeList.ranges().contains(range))
                continue;
            try {
                // A range that is refused throws; it is logged and the remaining ones are still
                // added.
                rangeList.addRange(range, IpRangeInfo::create(true, description));
            } catch (const std::exception& error) {
                qWarning("Range %s not added: %s", qPrintable(range), error.what());
            }
        }
    };
    if (rangeList.isStorageLoaded())
        seed();
    else
        connect(&rangeList, &RangeList::storageLoaded, this, seed, Qt::SingleShotConnection);
}
