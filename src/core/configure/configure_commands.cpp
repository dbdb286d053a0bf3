/*
 * Builds the callbacks through which screens send commands to miners, each holding its service by
 * a weak pointer. Miner commands run as detached coroutines whose exceptions end in a debug line,
 * while opening a firmware archive returns its task, so a failure there reaches the caller. A pool
 * change queues its own task, because each miner needs pools worked out from its address.
 */
#include "core/configure/configure_commands.h"

#include "core/configure/pool_change.h"
#include "core/miners/antminer.h"
#include "core/net/worker_pool.h"
#include "core/work/fleet.h"
#include "core/work/task_queue.h"
#include "core/work/tasks/miner_command_tasks.h"

#include <QDebug>
#include <QPointer>

namespace {
// The pool change whose worker templates are filled in from each miner's own address.
class WorkerTemplateChangePoolsTask : public CommandTask {
public:
    WorkerTemplateChangePoolsTask(MinersMap miners, MinerCommand::Pools pools)
        : CommandTask(std::move(miners), MinerCommand::changePools(std::move(pools))) {}

protected:
    // The task's own command keeps the templates as entered; a new command is built from them for
    // each miner.
    QCoro::Task<void> operate(qint64, BaseMiner& miner) override {
        return miner.run(
            MinerCommand::changePools(poolsForMiner(command().as<MinerCommand::Pools>(), miner.ip())));
    }
};

// Commands are fire-and-forget for the screens: their failures reach the operator through the
// task's cards and history, so only a diagnostic line is left here.
void noteCommandFailed(std::exception_ptr error) {
    qDebug() << "Command failed:" << errorText(error);
}

// Callers drop the returned task, so an exception not caught here would be seen by nobody. Taking
// the command by value keeps it alive in this coroutine's frame until it finishes.
QCoro::Task<void> forget(QCoro::Task<void> command) {
    try {
        co_await std::move(command);
    } catch (...) {
        noteCommandFailed(std::current_exception());
    }
}
} // namespace

ConfigureCommands ConfigureCommands::fromFleet(Fleet* service, WorkerPool* pool) {
    // Becomes null when the fleet is destroyed, so a callback a screen still holds then does
    // nothing.
    QPointer<Fleet> svc(service);
    ConfigureCommands c;
    c.command = [svc](Addresses a, MinerCommand command) {
        if (svc)
            forget(svc->command(a, std::move(command)));
    };
    c.changePools = [svc](Addresses a, Pools pools) {
        if (!svc || !svc->taskQueue())
            return;
        auto task = makeTask<WorkerTemplateChangePoolsTask>(svc->taskQueue()->environment(),
                                                            svc->getMinersByIps(a), std::move(pools));
        forget(Fleet::ignoreAbortException(svc->taskQueue()->addTaskToQueue(task)));
    };
    c.updateFirmware = [svc](FirmwareArchivePtr archive, Addresses a, int threadAmount) {
        if (svc)
            forget(svc->command(a, MinerCommand::updateFirmware(std::move(archive), threadAmount)));
    };
    c.openFirmware = [pool = QPointer<WorkerPool>(pool)](QString path) {
        return openFirmwareArchive(pool.data(), std::move(path));
    };
    c.cloneSettings = [svc](AntminerInputConfigDto settings) {
        if (svc)
            forget(svc->cloneSettingsOf<AntminerInputConfigDto, Antminer>(std::move(settings)));
    };
    return c;
}

QCoro::Task<FirmwareArchivePtr> openFirmwareArchive(WorkerPool* pool, QString path) {
    // Without a pool the archive is opened on the calling thread, which blocks until it is read.
    if (!pool)
        co_return FirmwareArchive::open(path);
    auto opened = pool->run([path] { return FirmwareArchive::open(path); });
    co_return co_await std::move(opened);
}

// A null fleet gives an empty list, the same as a fleet with no range checked.
QStringList enabledRangesOf(const Fleet* service) {
    QStringList ranges;
    if (!service)
        return ranges;
    for (const auto& [range, info] : service->ipRanges())
        if (info.checked)
            ranges.append(range);
    return ranges;
}
