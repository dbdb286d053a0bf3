#pragma once

#include "core/protocol/cgminer/cgminer_stats_dto.h"
#include "core/util/external_result.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

class WorkerPool;

// The cgminer API as the rest of the program uses it, on the main thread: every exchange runs as a
// job in the worker pool (the socket lives in the worker) and every failure, whatever its kind,
// yields an absent result. Requests to one address are sent one after the other, never side by
// side, whichever worker would take them.
class CgminerApi {
public:
    // Exchanges run as jobs of `pool`; without one (or once it is gone) every request is absent.
    explicit CgminerApi(WorkerPool* pool = nullptr);
    CgminerApi(const CgminerApi&) = delete;
    CgminerApi& operator=(const CgminerApi&) = delete;

    // The device's statistics, or absent when the device did not answer with a readable reply,
    // the pool is missing, or the job failed or ran past its limit.
    QCoro::Task<std::optional<CgminerStatsDto>> stats(QString host);

    // The port asked (4028 on real devices; tests and benchmarks may point it elsewhere).
    void setPort(quint16 port) { state_->port = port; }

private:
    // The latest request to a host. `done` is set when it ends: the next request to that host waits
    // on it, since the request's own task belongs to its caller and can be awaited only there.
    struct InFlight {
        quint64 id;
        ExternalResult<void> done;
    };
    // Shared with the running requests, so that they end safely even when the API object goes first.
    struct State {
        QPointer<WorkerPool> pool;
        quint16 port = 0;
        QHash<QString, InFlight> inFlight;
        quint64 sequence = 0;
    };
    static QCoro::Task<std::optional<CgminerStatsDto>> request(std::shared_ptr<State> state, QString host);
    static QCoro::Task<std::optional<CgminerStatsDto>> safeExecute(std::shared_ptr<State> state,
                                                                   QString host);

    std::shared_ptr<State> state_;
};
