#include "app/fleet_services.h"

#include "core/net/worker_pool.h"
#include "core/util/credential_store.h"
#include "core/work/app_settings.h"
#include "core/work/default_unlock_password.h"
#include "core/work/fleet.h"
#include "core/work/notification_service.h"
#include "core/work/task_queue.h"

#include <QCoreApplication>

FleetServices::FleetServices(Clock& clock, NotificationService& notifications, QObject* parent)
    : QObject(parent), clock_(clock), notifications_(notifications) {}

FleetServices::~FleetServices() {
    stop();
}

void FleetServices::start() {
    if (started_ || stopped_)
        return;
    started_ = true;

    WorkerPool::Options poolOptions;
    poolOptions.clock = &clock_;
    pool_ = new WorkerPool(poolOptions);
    pool_->setParent(this);
    clients_ = MinerClients::over(pool_, urlOpener_);

    auto settings = std::make_shared<AppSettings>();
    TaskQueue::Options queueOptions = TaskQueue::optionsFrom(*settings);
    queueOptions.probes = MinerProbes::over(clients_);
    queueOptions.environment = TaskEnvironment{&clock_, &notifications_};
    queue_ = new TaskQueue(std::move(queueOptions), this);
    fleet_ = new Fleet(queue_, this);

    if (!credentialStore_)
        credentialStore_ = std::make_shared<SystemCredentialStore>(QCoreApplication::applicationName());
    defaultPassword_ = new DefaultUnlockPassword(std::move(settings), credentialStore_, this);
    connect(defaultPassword_, &DefaultUnlockPassword::changed, queue_, &TaskQueue::adoptDefaultPassword);
    connect(defaultPassword_, &DefaultUnlockPassword::notice, this, [this](const QString& text) {
        if (credentialNotice_)
            credentialNotice_(text);
        else
            notifications_.add(
                std::make_shared<WarningNotification>(false, text, QStringLiteral("Unlock password")));
    });
    // Not waited for: the queue takes the stored password when it has been read.
    defaultPassword_->load();
}

// Past this check the pool, fleet and queue all exist, since start() makes them. A call before
// start() changes nothing, so starting remains possible.
void FleetServices::stop() {
    if (!started_)
        return;
    started_ = false;
    stopped_ = true;
    pool_->shutdown();
    fleet_->shutdown();
    queue_->shutdown();
}
