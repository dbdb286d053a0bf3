/*
 * Builds the worker pool, miner clients, task queue and fleet as a chain in which each is handed
 * the one before it, and shuts them down once, leaving the objects in place for whoever still
 * points at them.
 */
#include "app/fleet_services.h"

#include "core/net/worker_pool.h"
#include "core/work/app_settings.h"
#include "core/work/fleet.h"
#include "core/work/task_queue.h"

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

    TaskQueue::Options queueOptions = TaskQueue::optionsFrom(AppSettings());
    queueOptions.probes = MinerProbes::over(clients_);
    queueOptions.environment = TaskEnvironment{&clock_, &notifications_};
    queue_ = new TaskQueue(std::move(queueOptions), this);
    fleet_ = new Fleet(queue_, this);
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
