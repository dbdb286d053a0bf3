#include "core/protocol/firmware/antminer_api.h"

#include "core/net/worker_pool.h"

#include <algorithm>

namespace {

// A reading request: any failure, including a missing pool, yields absent.
template <typename Job>
auto readQuietly(WorkerPool* pool, Job job)
    -> QCoro::Task<std::optional<typename worker_pool_detail::TaskResult<std::invoke_result_t<Job&>>::type>> {
    // A QCoro task starts running at once, so this check and the hand-over of the job both happen
    // during the call, while the plain pointer taken from the QPointer is still current.
    if (!pool)
        co_return std::nullopt;
    try {
        // The call to run() is inside the try as well, so a failure to hand the job over ends the
        // same way as a failure of the job itself.
        auto pending = pool->run(std::move(job));
        co_return co_await pending;
    } catch (...) {
        co_return std::nullopt;
    }
}

template <typename Job>
auto runCommand(WorkerPool* pool, Job job)
    -> QCoro::Task<typename worker_pool_detail::TaskResult<std::invoke_result_t<Job&>>::type> {
    // Thrown inside the coroutine, so the error is kept in the task and surfaces at the caller's
    // co_await, not at the call.
    if (!pool)
        throw AppException(QStringLiteral("The worker pool is not running"));
    auto pending = pool->run(std::move(job));
    co_return co_await pending;
}

} // namespace

AntminerApi::AntminerApi(AntminerRepository repository, WorkerPool* pool)
    : repository_(std::move(repository)), pool_(pool) {}

// Null once the pool object is destroyed, because the QPointer clears itself; callers therefore
// fetch it anew for each operation.
WorkerPool* AntminerApi::pool() const {
    return pool_.data();
}

// The limit is the larger of the floor and the transfer time, not their sum. A file of 100 MiB
// needs 400 s at this rate and gets the 600 s floor; one of 300 MiB gets 1200 s. The two meet at
// 150 MiB.
qint64 AntminerApi::uploadLimitMs(qint64 fileBytes) {
    constexpr qint64 floorMs = 10 * 60 * 1000;
    constexpr qint64 bytesPerSecond = 256 * 1024;
    // A negative size counts as 0. The division comes first, so a part of a second is dropped
    // before the change to milliseconds.
    return std::max(floorMs, std::max<qint64>(fileBytes, 0) / bytesPerSecond * 1000);
}

QCoro::Task<std::optional<AntminerInfoDto>> AntminerApi::getInfo(QString host) const {
    return readQuietly(pool(), [repo = repository_, host] { return repo.info(host); });
}

QCoro::Task<std::optional<AntminerStatusDto>>
AntminerApi::updateStatus(const AntminerEndpoint& endpoint) const {
    return readQuietly(pool(), [repo = repository_, host = endpoint.host, headers = endpoint.headers()] {
        return repo.status(host, headers);
    });
}

QCoro::Task<std::optional<AntminerMinerSummaryDto>>
AntminerApi::updateSummary(const AntminerEndpoint& endpoint) const {
    // Unlike the other reads, this function is itself a coroutine, and its endpoint is a reference
    // that may be gone after a suspension. All it needs from the endpoint is copied into the job
    // before the co_await.
    auto read = readQuietly(pool(), [repo = repository_, host = endpoint.host, headers = endpoint.headers()] {
        return repo.summary(host, headers);
    });
    auto summary = co_await std::move(read);
    // A failed read and an answer without a miner part both end as absent; the caller cannot tell
    // them apart.
    co_return summary ? summary->miner : std::nullopt;
}

QCoro::Task<std::optional<AntminerViewConfigDto>>
AntminerApi::getSettings(const AntminerEndpoint& endpoint) const {
    return readQuietly(pool(), [repo = repository_, host = endpoint.host, headers = endpoint.headers()] {
        return repo.getSettings(host, headers);
    });
}

QCoro::Task<std::optional<AntminerConfigLayoutDto>>
AntminerApi::getLayout(const AntminerEndpoint& endpoint) const {
    return readQuietly(pool(), [repo = repository_, host = endpoint.host] { return repo.getLayout(host); });
}

QCoro::Task<std::optional<QByteArray>> AntminerApi::getSettingsText(const AntminerEndpoint& endpoint) const {
    return readQuietly(pool(), [repo = repository_, host = endpoint.host, headers = endpoint.headers()] {
        return repo.getSettingsText(host, headers);
    });
}

QCoro::Task<std::optional<QByteArray>> AntminerApi::getLayoutText(const AntminerEndpoint& endpoint) const {
    return readQuietly(pool(),
                       [repo = repository_, host = endpoint.host] { return repo.getLayoutText(host); });
}

QCoro::Task<QString> AntminerApi::getUnlockToken(const AntminerEndpoint& endpoint, QString password) const {
    return runCommand(
        pool(), [repo = repository_, host = endpoint.host, password] { return repo.unlock(host, password); });
}

QCoro::Task<AntminerSaveConfigResponseDto> AntminerApi::updateSettings(const AntminerEndpoint& endpoint,
                                                                       AntminerInputConfigDto config) const {
    return runCommand(pool(), [repo = repository_, host = endpoint.host, headers = endpoint.headers(),
                               config] { return repo.updateSettings(host, config, headers); });
}

QCoro::Task<void> AntminerApi::addApiKey(const AntminerEndpoint& endpoint, QString key,
                                         QString description) const {
    return runCommand(pool(), [repo = repository_, host = endpoint.host, headers = endpoint.headers(), key,
                               description] { return repo.addApiKey(host, key, description, headers); });
}

QCoro::Task<void> AntminerApi::deleteApiKey(const AntminerEndpoint& endpoint, QString key) const {
    return runCommand(pool(), [repo = repository_, host = endpoint.host, headers = endpoint.headers(), key] {
        return repo.deleteApiKey(host, key, headers);
    });
}

QCoro::Task<void> AntminerApi::reboot(const AntminerEndpoint& endpoint) const {
    return runCommand(pool(), [repo = repository_, host = endpoint.host, headers = endpoint.headers()] {
        return repo.reboot(host, headers);
    });
}

QCoro::Task<void> AntminerApi::start(const AntminerEndpoint& endpoint) const {
    return runCommand(pool(), [repo = repository_, host = endpoint.host, headers = endpoint.headers()] {
        return repo.start(host, headers);
    });
}

QCoro::Task<void> AntminerApi::stop(const AntminerEndpoint& endpoint) const {
    return runCommand(pool(), [repo = repository_, host = endpoint.host, headers = endpoint.headers()] {
        return repo.stop(host, headers);
    });
}

QCoro::Task<void> AntminerApi::restart(const AntminerEndpoint& endpoint) const {
    return runCommand(pool(), [repo = repository_, host = endpoint.host, headers = endpoint.headers()] {
        return repo.restart(host, headers);
    });
}

QCoro::Task<AntminerRebootAfterResponseDto>
AntminerApi::removeFirmware(const AntminerEndpoint& endpoint) const {
    return runCommand(pool(), [repo = repository_, host = endpoint.host, headers = endpoint.headers()] {
        return repo.removeFirmware(host, headers);
    });
}

QCoro::Task<AntminerRebootAfterResponseDto> AntminerApi::updateFirmware(const AntminerEndpoint& endpoint,
                                                                        FirmwareArchivePtr archive,
                                                                        ProgressFunction onProgress) const {
    WorkerPool* workers = pool();
    if (!workers)
        throw AppException(QStringLiteral("The worker pool is not running"));
    auto callback = std::make_shared<JobProgress<double>>([onProgress](const double& value) {
        if (onProgress)
            onProgress(value);
    });
    if (!archive)
        throw AppException(QStringLiteral("No firmware archive given"));
    const qint64 limitMs = uploadLimitMs(archive->size());
    auto pending = workers->run<double>(
        [repo = repository_, host = endpoint.host, headers = endpoint.headers(),
         archive](ProgressSender<double> send) {
            return repo.updateFirmware(host, archive, headers, [send](double fraction) { send(fraction); });
        },
        callback, limitMs);
    try {
        auto answer = co_await pending;
        callback->dispose();
        co_return answer;
    } catch (...) {
        callback->dispose();
        throw;
    }
}
