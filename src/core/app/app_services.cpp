#include "core/app/app_services.h"

#include "core/net/worker_pool.h"
#include "core/storage/range_list.h"
#include "core/storage/range_store.h"
#include "core/work/fleet.h"
#include "core/work/notification_service.h"
#include "core/work/task_queue.h"

#include <QPointer>

AppServices::AppServices(QObject* parent) : QObject(parent) {}

AppServices::~AppServices() {
    stop();
}

void AppServices::showRangeListNotices(RangeList& queries, NotificationService& notifications,
                                       QObject* context) {
    QPointer<NotificationService> target(&notifications);
    QObject::connect(&queries, &RangeList::problemReported, context,
                     [target](const QString& title, const QString& message) {
                         // A damaged or unusable store is told once, so its card stays until the operator
                         // closes it.
                         const bool stays = title == RangeList::storageProblemTitle();
                         if (target)
                             target->add(std::make_shared<ErrorNotification>(!stays, NotificationColors::red,
                                                                             message, title));
                     });
    QObject::connect(&queries, &RangeList::noticeReported, context,
                     [target](const QString& title, const QString& message) {
                         if (target)
                             target->add(std::make_shared<WarningNotification>(
                                 true, NotificationColors::amberAccent, message, title));
                     });
}

void AppServices::start() {
    if (started_)
        return;
    started_ = true;

    RangeList& queries = RangeList::instance();
    showRangeListNotices(queries, NotificationService::instance(), this);
    // Not waited for: the list fills in when the store has been read.
    queries.addStorageSync(rangeStoreFile_.isEmpty() ? std::make_shared<RangeStore>()
                                                     : std::make_shared<RangeStore>(rangeStoreFile_));

    WorkerPool::initialize();
    TaskQueue::initialize();
    QPointer<AppServices> self(this);
    Fleet* miners = Fleet::initialize([self](const MinersMap& map) {
        if (self && self->minersCallback_)
            self->minersCallback_(map);
    });
    // Only states published from now on: the stored ranges arrive as one of them.
    queriesSubscription_ =
        connect(&queries, &RangeList::stateChanged, miners,
                [miners](const RangeListState& state) { miners->setIpRanges(state.ranges); });
    miners->startPeriodicalUpdates();
}

void AppServices::stop() {
    if (!started_)
        return;
    started_ = false;
    // First, so that a range change during shutdown starts no discovery.
    disconnect(queriesSubscription_);
    WorkerPool::dispose();
    Fleet::dispose();
    TaskQueue::dispose();
    // Saves still queued are written before the program ends.
    RangeList::instance().closeStorage();
}
