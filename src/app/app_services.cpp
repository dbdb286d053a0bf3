#include "app/app_services.h"

#include "core/net/worker_pool.h"
#include "core/storage/range_list.h"
#include "core/storage/range_store.h"
#include "core/work/fleet.h"
#include "core/work/notification_service.h"
#include "core/work/task_queue.h"

#include <QPointer>

AppServices::AppServices(QObject* parent) : QObject(parent), rangeList_(new RangeList(this)) {}

AppServices::~AppServices() {
    stop();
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
    if (started_)
        return;
    started_ = true;

    RangeList& rangeList = *rangeList_;
    showRangeListNotices(rangeList, NotificationService::instance(), this);
    // Not waited for: the list fills in when the store has been read.
    rangeList.addStorageSync(rangeStoreFile_.isEmpty() ? std::make_shared<RangeStore>()
                                                       : std::make_shared<RangeStore>(rangeStoreFile_));

    WorkerPool::initialize();
    // Made once: the screens keep pointing at them after a stop.
    if (!queue_)
        queue_ = new TaskQueue(TaskQueue::defaultOptions(), this);
    if (!fleet_)
        fleet_ = new Fleet(queue_, this);
    Fleet* miners = fleet_;
    if (connectFleet)
        connectFleet(*miners);
    // Only states published from now on: the stored ranges arrive as one of them.
    rangeSubscription_ =
        connect(&rangeList, &RangeList::stateChanged, miners,
                [miners](const RangeListState& state) { miners->setIpRanges(state.ranges); });
    miners->startPeriodicalUpdates();
}

void AppServices::stop() {
    if (!started_)
        return;
    started_ = false;
    // First, so that a range change during shutdown starts no discovery.
    disconnect(rangeSubscription_);
    WorkerPool::dispose();
    fleet_->shutdown();
    queue_->shutdown();
    // Saves still queued are written before the program ends.
    rangeList_->closeStorage();
}
