#include "core/app/app_services.h"

#include "core/storage/hive_query_storage.h"
#include "core/storage/queries_cubit.h"
#include "core/work/isolate_service.h"
#include "core/work/miners_service.h"
#include "core/work/miners_task_service.h"
#include "core/work/notification_service.h"

#include <QPointer>

AppServices::AppServices(QObject* parent) : QObject(parent) {}

AppServices::~AppServices() { stop(); }

void AppServices::showRangeListNotices(QueriesCubit& queries, NotificationService& notifications, QObject* context) {
    QPointer<NotificationService> target(&notifications);
    QObject::connect(&queries, &QueriesCubit::problemReported, context, [target](const QString& title, const QString& message) {
        // A damaged or unusable store is told once, so its card stays until the operator closes it.
        const bool stays = title == QueriesCubit::storageProblemTitle();
        if (target)
            target->add(std::make_shared<ErrorNotification>(!stays, NotificationColors::red, message, title));
    });
    QObject::connect(&queries, &QueriesCubit::noticeReported, context, [target](const QString& title, const QString& message) {
        if (target)
            target->add(std::make_shared<WarningNotification>(true, NotificationColors::amberAccent, message, title));
    });
}

void AppServices::start() {
    if (started_)
        return;
    started_ = true;

    QueriesCubit& queries = QueriesCubit::instance();
    showRangeListNotices(queries, NotificationService::instance(), this);
    // Not waited for: the list fills in when the store has been read.
    queries.addStorageSync(rangeStoreFile_.isEmpty() ? std::make_shared<HiveQueryStorage>()
                                                     : std::make_shared<HiveQueryStorage>(rangeStoreFile_));

    IsolateService::initialize();
    MinersTaskService::initialize();
    QPointer<AppServices> self(this);
    MinersService* miners = MinersService::initialize([self](const MinersMap& map) {
        if (self && self->minersCallback_)
            self->minersCallback_(map);
    });
    // Only states published from now on: the stored ranges arrive as one of them.
    queriesSubscription_ = connect(&queries, &QueriesCubit::stateChanged, miners,
                                   [miners](const CheckedQueries& state) { miners->setIpRanges(state.ranges); });
    miners->startPeriodicalUpdates();
}

void AppServices::stop() {
    if (!started_)
        return;
    started_ = false;
    // First, so that a range change during shutdown starts no discovery.
    disconnect(queriesSubscription_);
    IsolateService::dispose();
    MinersService::dispose();
    MinersTaskService::dispose();
    // Saves still queued are written before the program ends.
    QueriesCubit::instance().closeStorage();
}
