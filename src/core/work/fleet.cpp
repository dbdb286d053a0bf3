#include "core/work/fleet.h"

#include "core/net/miner_ip.h"
#include "core/util/app_exception.h"
#include "core/work/tasks/address_sequence.h"
#include "core/work/tasks/task_abort_exception.h"

#include <QDebug>
#include <algorithm>
#include <memory>

namespace {
Pending<void> failed(std::exception_ptr error) {
    Pending<void> result;
    result.tryCompleteError(std::move(error));
    return result;
}
} // namespace

Fleet::Fleet(TaskQueue* queue, QObject* parent)
    : QObject(parent), queue_(queue), clock_(Clock::orSystem(queue ? queue->environment().clock : nullptr)) {}

Fleet::~Fleet() {
    if (updateTimer_)
        updateTimer_->cancel();
}

// --- Polling loop ---

void Fleet::startPeriodicalUpdates(int reviewRangeEvery, qint64 updatePeriodMs) {
    if (reviewRangeEvery < 1)
        throw InvalidArgumentException(QStringLiteral("reviewRangeEvery must be at least 1"));
    shutDown_ = false;
    runUpdateIteration(0, reviewRangeEvery, updatePeriodMs);
}

void Fleet::stopPeriodicalUpdates() {
    if (updateTimer_)
        updateTimer_->cancel();
    updateTimer_.reset();
}

void Fleet::shutdown() {
    shutDown_ = true;
    stopPeriodicalUpdates();
}

void Fleet::runUpdateIteration(int iteration, int reviewRangeEvery, qint64 updatePeriodMs) {
    const qint64 startedAt = clock_.nowMs();
    const bool discovery = iteration % reviewRangeEvery == 0;
    Q_EMIT iterationStarted(discovery);
    Pending<void> work;
    if (discovery) {
        work = discoverMiners();
        iteration = 1; // the next is number 2, so a discovery comes every (reviewRangeEvery - 1) iterations
    } else {
        work = withQueue(
            [this](TaskQueue& queue) { return ignoreAbortException(queue.updateSummary(minersByIp_)); });
    }
    QPointer<Fleet> self(this);
    work.onDone([self, work, iteration, reviewRangeEvery, updatePeriodMs, startedAt] {
        if (!self)
            return;
        if (work.hasError())
            qDebug().noquote() << "Polling iteration failed:" << errorText(work.error());
        self->filterNotRespondingMiners();
        self->notify();
        const qint64 elapsed = self->clock_.nowMs() - startedAt;
        self->planNextUpdate(iteration + 1, reviewRangeEvery, updatePeriodMs,
                             std::max<qint64>(0, updatePeriodMs - elapsed));
    });
}

void Fleet::planNextUpdate(int iteration, int reviewRangeEvery, qint64 updatePeriodMs, qint64 delayMs) {
    if (shutDown_)
        return;
    // A newer plan replaces the older one, so two chains merge into one.
    if (updateTimer_)
        updateTimer_->cancel();
    updateTimer_ = clock_.singleShot(delayMs, this, [this, iteration, reviewRangeEvery, updatePeriodMs] {
        updateTimer_.reset();
        runUpdateIteration(iteration, reviewRangeEvery, updatePeriodMs);
    });
}

void Fleet::filterNotRespondingMiners() {
    minersByIp_.removeIf(
        [](const auto& entry) { return entry.value()->notRespondingCount() > maxNotResponding; });
}

void Fleet::notify() {
    Q_EMIT minersChanged(minersByIp_);
}

// --- Discovery ---

Pending<void> Fleet::discoverMiners(bool cleanCache) {
    if (cleanCache) {
        minersByIp_.clear();
        Q_EMIT minersChanged(minersByIp_);
    }
    QStringList enabled;
    for (const auto& [range, info] : ipRanges_) {
        if (info.checked)
            enabled.append(range);
    }
    AddressSequence addresses;
    try {
        addresses = AddressSequence::fromRangeTexts(enabled);
    } catch (...) {
        return failed(std::current_exception());
    }
    QPointer<Fleet> self(this);
    return withQueue([&](TaskQueue& queue) {
        return ignoreAbortException<MinersMap>(
            queue.discoverMiners(addresses, minersByIp_,
                                 cleanCache ? cleanDiscoveryPriority : backgroundPriority),
            [self, cleanCache](const MinersMap& found) {
                if (!self)
                    return;
                if (cleanCache)
                    self->minersByIp_.clear();
                for (auto it = found.begin(); it != found.end(); ++it)
                    self->minersByIp_.insert(it.key(), it.value());
                self->notify();
            });
    });
}

void Fleet::setIpRanges(const IpRangeMap& ranges) {
    bool changed = ranges.size() != ipRanges_.size();
    for (auto it = ranges.begin(); !changed && it != ranges.end(); ++it) {
        const IpRangeInfo* old = ipRanges_.find(it->first);
        changed = !old || old->checked != it->second.checked;
    }
    if (!changed)
        return;
    ipRanges_ = ranges;
    auto discovery = discoverMiners(true);
    discovery.onDone([discovery] {
        if (discovery.hasError())
            qDebug().noquote() << "Discovery after a range change failed:" << errorText(discovery.error());
    });
}

// --- Commands ---

MinersMap Fleet::getMinersByIps(const QStringList& addresses) const {
    if (addresses.isEmpty())
        return minersByIp_;
    const QSet<QString> wanted(addresses.begin(), addresses.end());
    MinersMap result;
    for (auto it = minersByIp_.begin(); it != minersByIp_.end(); ++it) {
        if (wanted.contains(it.key()))
            result.insert(it.key(), it.value());
    }
    return result;
}

Pending<void> Fleet::unlockMiners(std::optional<QString> apiKey, std::optional<QString> password,
                                  bool skipUnlocked) {
    QPointer<Fleet> self(this);
    return withQueue([&](TaskQueue& queue) {
        Pending<void> result;
        auto unlocked =
            queue.unlock(minersByIp_, std::move(apiKey), std::move(password), false, skipUnlocked);
        unlocked.onDone([self, unlocked, result] {
            if (unlocked.hasError()) {
                settleError(result, unlocked.error());
                return;
            }
            if (self)
                self->notify();
            result.tryComplete();
        });
        return result;
    });
}

Pending<void> Fleet::reboot(const QStringList& addresses) {
    return withQueue(
        [&](TaskQueue& queue) { return ignoreAbortException(queue.reboot(getMinersByIps(addresses))); });
}

Pending<void> Fleet::start(const QStringList& addresses) {
    return withQueue(
        [&](TaskQueue& queue) { return ignoreAbortException(queue.start(getMinersByIps(addresses))); });
}

Pending<void> Fleet::stop(const QStringList& addresses) {
    return withQueue(
        [&](TaskQueue& queue) { return ignoreAbortException(queue.stop(getMinersByIps(addresses))); });
}

Pending<void> Fleet::changePools(const QStringList& addresses, QList<std::optional<BaseMinerPool>> pools) {
    return withQueue([&](TaskQueue& queue) {
        return ignoreAbortException(queue.changePools(getMinersByIps(addresses), std::move(pools)));
    });
}

Pending<void> Fleet::removeApiKey(const QString& key, const QStringList& addresses) {
    return withQueue([&](TaskQueue& queue) {
        return ignoreAbortException(queue.removeApiKey(getMinersByIps(addresses), key));
    });
}

Pending<void> Fleet::addApiKey(const QString& key, const QString& description, const QStringList& addresses) {
    return withQueue([&](TaskQueue& queue) {
        return ignoreAbortException(queue.addApiKey(getMinersByIps(addresses), key, description));
    });
}

Pending<void> Fleet::changePassword(const QString& currentPassword, const QStringList& addresses,
                                    const QString& newPassword) {
    return withQueue([&](TaskQueue& queue) {
        return ignoreAbortException(
            queue.changePassword(getMinersByIps(addresses), currentPassword, newPassword));
    });
}

Pending<void> Fleet::removeFirmware(const QStringList& addresses) {
    return withQueue([&](TaskQueue& queue) {
        return ignoreAbortException(queue.removeFirmware(getMinersByIps(addresses)));
    });
}

Pending<void> Fleet::updateFirmware(const QString& firmwareFile, const QStringList& addresses) {
    return withQueue([&](TaskQueue& queue) {
        return ignoreAbortException(queue.updateFirmware(getMinersByIps(addresses), firmwareFile));
    });
}

Pending<void> Fleet::cloneSettings(AntminerInputConfigDto settings) {
    return withQueue([&](TaskQueue& queue) {
        return ignoreAbortException(queue.cloneSettings(minersByIp_, std::move(settings)));
    });
}

// --- Helpers ---

Pending<void> Fleet::withQueue(const std::function<Pending<void>(TaskQueue&)>& enter) {
    if (!queue_)
        return failed(std::make_exception_ptr(StateException(QStringLiteral("The task queue is gone"))));
    try {
        return enter(*queue_);
    } catch (...) {
        return failed(std::current_exception());
    }
}

Pending<void> Fleet::ignoreAbortException(Pending<void> pending) {
    Pending<void> result;
    pending.onDone([pending, result] {
        if (pending.hasError())
            settleError(result, pending.error());
        else
            result.tryComplete();
    });
    return result;
}

void Fleet::settleError(const Pending<void>& result, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const TaskAbortException&) {
        qDebug("Task aborted. Ignoring");
        result.tryComplete();
    } catch (...) {
        result.tryCompleteError(std::current_exception());
    }
}
