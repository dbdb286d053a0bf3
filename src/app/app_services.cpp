#include "app/app_services.h"

#include "app/fleet_services.h"
#include "core/alerts/alert_engine.h"
#include "core/alerts/alert_history.h"
#include "core/storage/range_list.h"
#include "core/storage/range_store.h"
#include "core/util/clock.h"
#include "core/work/fleet.h"
#include "core/work/notification_service.h"
#include "core/work/task_history_store.h"

#include <QPointer>
#include <QSettings>

namespace {
std::unique_ptr<QSettings> alertSettings(const QString& file) {
    return file.isEmpty() ? std::make_unique<QSettings>()
                          : std::make_unique<QSettings>(file, QSettings::IniFormat);
}
} // namespace

AppServices::AppServices(QObject* parent)
    : QObject(parent), clock_(&Clock::system()), notifications_(new NotificationService(clock_, this)),
      rangeList_(new RangeList(this)), work_(new FleetServices(*clock_, *notifications_, this)) {}

AppServices::~AppServices() {
    stop();
}

WorkerPool* AppServices::workerPool() const {
    return work_->workerPool();
}

const MinerClientsPtr& AppServices::minerClients() const {
    return work_->minerClients();
}

TaskQueue* AppServices::taskQueue() const {
    return work_->taskQueue();
}

Fleet* AppServices::fleet() const {
    return work_->fleet();
}

void AppServices::showRangeListNotices(RangeList& rangeList, NotificationService& notifications,
                                       QObject* context) {
    QPointer<NotificationService> target(&notifications);
    QObject::connect(&rangeList, &RangeList::problemReported, context,
                     [target](const QString& title, const QString& message) {
                         // A damaged or unusable store is told once, so its card stays until the operator
                         // closes it.
                         const bool stays = title == RangeList::storageProblemTitle();
                         if (target)
                             target->add(std::make_shared<ErrorNotification>(!stays, message, title));
                     });
    QObject::connect(&rangeList, &RangeList::noticeReported, context,
                     [target](const QString& title, const QString& message) {
                         if (target)
                             target->add(std::make_shared<WarningNotification>(true, message, title));
                     });
}

void AppServices::start(const std::function<void(Fleet&)>& connectFleet) {
    if (started_ || stopped_)
        return;
    started_ = true;

    RangeList& rangeList = *rangeList_;
    showRangeListNotices(rangeList, *notifications_, this);
    // Not waited for: the list fills in when the store has been read.
    auto store = rangeStoreFile_.isEmpty() ? std::make_shared<RangeStore>()
                                           : std::make_shared<RangeStore>(rangeStoreFile_);
    rangeList.addStorageSync(store);

    work_->setUrlOpener(urlOpener_);
    work_->start();
    Fleet* fleet = work_->fleet();
    // Finished tasks are kept in the range store's file, in a table of their own.
    taskHistory_ =
        new TaskHistoryStore(work_->taskQueue(), store->openJournal(TaskHistoryStore::journalSpec()));
    QPointer<NotificationService> cards(notifications_);
    connect(taskHistory_, &TaskHistoryStore::problemReported, this, [cards](const QString& text) {
        if (cards)
            cards->add(std::make_shared<ErrorNotification>(false, text, QStringLiteral("Task history")));
    });
    // Alerts: judged on every map of miners the fleet hands out, kept in the range store's file.
    alerts_ = new AlertEngine(*clock_, AlertRules::load(*alertSettings(alertSettingsFile_)), this);
    connect(fleet, &Fleet::iterationStarted, this,
            [this](bool discovery) { lastIterationDiscovery_ = discovery; });
    connect(fleet, &Fleet::minersChanged, alerts_,
            [this](const MinersMap& miners) { alerts_->evaluate(miners, !lastIterationDiscovery_); });
    connect(&rangeList, &RangeList::stateChanged, alerts_,
            [this](const RangeListState& state) { alerts_->setRanges(state.ranges); });
    connect(alerts_, &AlertEngine::rulesChanged, this, [this] { saveAlertRules(); });
    alertHistory_ = new AlertHistory(alerts_, store->openJournal(AlertHistory::journalSpec()), this);
    connect(alertHistory_, &AlertHistory::problemReported, this, [cards](const QString& text) {
        if (cards)
            cards->add(std::make_shared<ErrorNotification>(false, text, QStringLiteral("Alert history")));
    });
    if (connectFleet)
        connectFleet(*fleet);
    // Only states published from now on: the stored ranges arrive as one of them.
    rangeSubscription_ = connect(&rangeList, &RangeList::stateChanged, fleet,
                                 [fleet](const RangeListState& state) { fleet->setIpRanges(state.ranges); });
    fleet->startPeriodicalUpdates();
}

void AppServices::saveAlertRules() const {
    if (!alerts_)
        return;
    auto settings = alertSettings(alertSettingsFile_);
    alerts_->rules().save(*settings);
    settings->sync();
}

void AppServices::stop() {
    if (!started_)
        return;
    started_ = false;
    stopped_ = true;
    // First, so that a range change during shutdown starts no discovery.
    disconnect(rangeSubscription_);
    work_->stop();
    // Saves still queued are written before the program ends.
    rangeList_->closeStorage();
}
