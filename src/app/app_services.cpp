#include "app/app_services.h"

#include "app/fleet_services.h"
#include "core/storage/range_list.h"
#include "core/storage/range_store.h"
#include "core/util/clock.h"
#include "core/work/fleet.h"
#include "core/work/notification_service.h"

#include <QPointer>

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
    rangeList.addStorageSync(rangeStoreFile_.isEmpty() ? std::make_shared<RangeStore>()
                                                       : std::make_shared<RangeStore>(rangeStoreFile_));

    work_->setUrlOpener(urlOpener_);
    work_->start();
    Fleet* fleet = work_->fleet();
    if (connectFleet)
        connectFleet(*fleet);
    // Only states published from now on: the stored ranges arrive as one of them.
    rangeSubscription_ = connect(&rangeList, &RangeList::stateChanged, fleet,
                                 [fleet](const RangeListState& state) { fleet->setIpRanges(state.ranges); });
    fleet->startPeriodicalUpdates();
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
