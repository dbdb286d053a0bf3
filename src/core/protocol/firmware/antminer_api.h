#pragma once

// The firmware HTTP API as the main thread uses it: every call runs one repository exchange as a
// job of the worker pool. Reading operations yield absent on any failure (unreachable device,
// error answer, answer that does not decode, pool time-out, no pool); commands throw the
// AntminerApiException (or the pool's own error) to their caller.
//
// Operations that take an endpoint read its address and authentication header when called; the job
// carries copies of both.

#include "core/protocol/firmware/antminer_repository.h"
#include "core/protocol/firmware/antminer_requests.h"
#include "core/util/progress_function.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <optional>

class WorkerPool;

class AntminerApi {
public:
    // Requests run as jobs of `pool`; without one (or once it is gone) reads yield absent and
    // commands fail.
    explicit AntminerApi(AntminerRepository repository = AntminerRepository(), WorkerPool* pool = nullptr);

    const AntminerRepository& repository() const { return repository_; }

    QCoro::Task<std::optional<AntminerInfoDto>> getInfo(QString host) const;
    QCoro::Task<std::optional<AntminerStatusDto>> updateStatus(const AntminerEndpoint& endpoint) const;
    // The summary's "miner" part; absent also when the answer has none.
    QCoro::Task<std::optional<AntminerMinerSummaryDto>> updateSummary(const AntminerEndpoint& endpoint) const;
    QCoro::Task<std::optional<AntminerViewConfigDto>> getSettings(const AntminerEndpoint& endpoint) const;
    QCoro::Task<std::optional<AntminerConfigLayoutDto>> getLayout(const AntminerEndpoint& endpoint) const;
    // The settings and layout answers as sent, checked to decode; absent on any failure.
    QCoro::Task<std::optional<QByteArray>> getSettingsText(const AntminerEndpoint& endpoint) const;
    QCoro::Task<std::optional<QByteArray>> getLayoutText(const AntminerEndpoint& endpoint) const;

    QCoro::Task<QString> getUnlockToken(const AntminerEndpoint& endpoint, QString password) const;
    QCoro::Task<AntminerSaveConfigResponseDto> updateSettings(const AntminerEndpoint& endpoint,
                                                              AntminerInputConfigDto config) const;
    QCoro::Task<void> addApiKey(const AntminerEndpoint& endpoint, QString key, QString description) const;
    QCoro::Task<void> deleteApiKey(const AntminerEndpoint& endpoint, QString key) const;
    QCoro::Task<void> reboot(const AntminerEndpoint& endpoint) const;
    QCoro::Task<void> start(const AntminerEndpoint& endpoint) const;
    QCoro::Task<void> stop(const AntminerEndpoint& endpoint) const;
    QCoro::Task<void> restart(const AntminerEndpoint& endpoint) const;
    QCoro::Task<AntminerRebootAfterResponseDto> removeFirmware(const AntminerEndpoint& endpoint) const;
    // Streams the archive to the miner; `onProgress` is called on this thread with the fraction
    // sent, before the result arrives.
    QCoro::Task<AntminerRebootAfterResponseDto> updateFirmware(const AntminerEndpoint& endpoint,
                                                               FirmwareArchivePtr archive,
                                                               ProgressFunction onProgress) const;

    // The job limit of an upload of `fileBytes`: an upload of hundreds of megabytes to many miners at
    // once cannot finish within the ordinary 60 s, and the stall time-out of the send side already
    // catches a dead upload. Ten minutes at least, plus a second per 256 KiB.
    static qint64 uploadLimitMs(qint64 fileBytes);

private:
    WorkerPool* pool() const;

    AntminerRepository repository_;
    QPointer<WorkerPool> pool_;
};
