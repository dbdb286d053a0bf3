#include "core/work/tasks/miner_command_tasks.h"
#include "core/work/tasks/unlock_task.h"
#include "core/work/tasks/update_statistics_task.h"

QCoro::Task<void> UpdateStatisticsTask::start() {
    if (passLimitMs_ && !isStarted() && !isAborted()) {
        std::weak_ptr<AnyTask> weak = weak_from_this();
        passTimer_ = clock().singleShot(*passLimitMs_, nullptr, [weak] {
            if (const auto self = std::static_pointer_cast<UpdateStatisticsTask>(weak.lock()))
                self->endPass();
        });
    }
    return BaseMinersTask::start();
}

QCoro::Task<MinerPtr> UpdateStatisticsTask::iterate(qint64, MinerPtr miner) {
    if (!miner)
        throw AppException(TaskTexts::noMiner);
    ExternalResult<bool> ended;
    waiting_.push_back(ended);
    BaseMiner::joinPollRefresh(miner, [ended](std::exception_ptr failure) {
        if (failure)
            ended.fail(std::move(failure));
        else
            ended.set(true);
    });
    const bool refreshed = co_await ended;
    if (!refreshed)
        miner->countOutlivedPass();
    co_return miner;
}

void UpdateStatisticsTask::onIterationRecorded() {
    if (completedIterations() < iterations())
        return;
    if (passTimer_)
        passTimer_->cancel();
    passTimer_.reset();
    waiting_.clear();
}

void UpdateStatisticsTask::endPass() {
    passTimer_.reset();
    if (completedIterations() >= iterations() || isAborted())
        return;
    // Whoever waits on the task may let go of it as it completes below.
    const auto keepAlive = shared_from_this();
    // Nothing further starts; the miners not started yet end as not sent.
    cancel();
    auto waiting = std::exchange(waiting_, {});
    for (const auto& wait : waiting)
        wait.set(false);
}

QCoro::Task<MinerPtr> UnlockTask::iterate(qint64, MinerPtr miner) {
    if (!miner)
        throw AppException(TaskTexts::noMiner);
    if (!miner->takesCommands())
        throw AppException(TaskTexts::operationNotSupported);
    UnlockCredentials credentials;
    credentials.password = unlockPassword_;
    credentials.apiKey = unlockApiKey_;
    if (credentialsFor_) {
        const auto granted = credentialsFor_(*miner);
        // Quiet work passes such a miner by; a task the operator sees says why it was left out.
        if (!granted && quiet())
            co_return miner;
        if (!granted)
            throw AppException(TaskTexts::outsideCredentialRanges);
        credentials = *granted;
    }
    const MinerHold hold(miner, busyText());
    if (!credentials.isEmpty())
        sentTo_.append(miner->ip());
    co_await miner->unlock(std::move(credentials.password), std::move(credentials.apiKey));
    co_return miner;
}

QCoro::Task<MinerPtr> CommandTask::iterate(qint64 i, MinerPtr miner) {
    if (!miner)
        throw AppException(TaskTexts::noMiner);
    if (!miner->supports(command_.kind))
        throw AppException(notSupportedBy(miner->kindName()));
    const MinerHold hold(miner, busyText());
    co_await operate(i, *miner);
    co_return miner;
}

QCoro::Task<void> CommandTask::operate(qint64, BaseMiner& miner) {
    return miner.run(command_);
}

std::shared_ptr<CommandTask> makeCommandTask(const TaskEnvironment& environment, MinersMap miners,
                                             MinerCommand command) {
    if (command.kind == CommandKind::updateFirmware) {
        const auto& firmware = command.as<MinerCommand::Firmware>();
        return makeTask<UpdateFirmwareTask>(environment, std::move(miners), firmware.archive,
                                            firmware.threadAmount);
    }
    return makeTask<CommandTask>(environment, std::move(miners), std::move(command));
}

UpdateFirmwareTask::UpdateFirmwareTask(MinersMap miners, FirmwareArchivePtr archive, int threadAmount)
    : CommandTask(std::move(miners),
                  MinerCommand::updateFirmware(nullptr)), // the archive is held here, to be let go
      archive_(std::move(archive)), threadAmount_(std::max(0, threadAmount)) {
    if (archive_)
        details_ = QStringLiteral("Archive %1, SHA-256 %2").arg(archive_->fileName(), archive_->sha256());
    if (threadAmount_ > 0)
        setMaxIterationsInFlight(std::min(threadAmount_, maxIterationsInFlight()));
}

void UpdateFirmwareTask::onIterationRecorded() {
    CommandTask::onIterationRecorded();
    if (completedIterations() >= iterations())
        archive_.reset();
}

QCoro::Task<void> UpdateFirmwareTask::operate(qint64 i, BaseMiner& miner) {
    // Values that arrive after the iteration has ended must not move its bar back from 1.
    auto ended = std::make_shared<bool>(false);
    std::weak_ptr<AnyTask> weak = weak_from_this();
    std::exception_ptr failure;
    // The callback is built and the upload started before the co_await: GCC 12 destroys a
    // temporary of a co_await expression twice, which released `ended` while the upload still held
    // it (a use after free the address sanitizer caught).
    ProgressFunction onProgress = [weak, i, ended](double fraction) {
        if (*ended)
            return;
        if (auto self = std::static_pointer_cast<UpdateFirmwareTask>(weak.lock()))
            self->setIterationProgress(i, std::clamp(fraction, 0.0, 1.0));
    };
    try {
        MinerCommand upload = command();
        upload.arguments = MinerCommand::Firmware{archive_, threadAmount_, std::move(onProgress)};
        auto sent = miner.run(std::move(upload));
        co_await std::move(sent);
    } catch (...) {
        failure = std::current_exception();
    }
    *ended = true;
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<MinerPtr> UpdateFirmwareTask::iterate(qint64 i, MinerPtr miner) {
    std::exception_ptr failure;
    try {
        co_await CommandTask::iterate(i, miner);
    } catch (...) {
        failure = std::current_exception();
    }
    setIterationProgress(i, 1.0);
    if (failure)
        std::rethrow_exception(failure);
    co_return miner;
}
