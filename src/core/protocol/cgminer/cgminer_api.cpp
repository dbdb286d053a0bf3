/*
 * Fetches cgminer stats through the worker pool, one request at a time per host. Each request
 * waits for the one before it, then runs its exchange on a worker; any failure there becomes an
 * empty optional.
 */
#include "core/protocol/cgminer/cgminer_api.h"

#include "core/net/worker_pool.h"
#include "core/protocol/cgminer/cgminer_repository.h"

namespace {
// One "stats" exchange on the worker thread. CgminerApi already sends one request per address at a
// time, so each exchange can have a repository of its own.
QCoro::Task<CgminerStatsDto> exchangeStats(QString host, quint16 port) {
    CgminerRepository repository;
    co_return co_await repository.stats(std::move(host), port);
}
} // namespace

CgminerApi::CgminerApi(WorkerPool* pool) : state_(std::make_shared<State>()) {
    state_->pool = pool;
    state_->port = CgminerRepository::defaultPort;
}

QCoro::Task<std::optional<CgminerStatsDto>> CgminerApi::stats(QString host) {
    return request(state_, std::move(host));
}

QCoro::Task<std::optional<CgminerStatsDto>> CgminerApi::request(std::shared_ptr<State> state, QString host) {
    const quint64 id = ++state->sequence;
    ExternalResult<void> done;
    std::optional<ExternalResult<void>> previous;
    // Taken before the insert replaces it, so requests form a chain: with A, B and C for one host,
    // B waits for A and C for B.
    if (auto it = state->inFlight.constFind(host); it != state->inFlight.cend())
        previous = it->done;
    state->inFlight.insert(host, InFlight{id, done});

    if (previous)
        co_await *previous; // completes without error, always
    auto result = co_await safeExecute(state, host);

    // Looked up again, as the table may have changed during the waits. A newer request's entry has
    // another id and must stay.
    if (auto it = state->inFlight.find(host); it != state->inFlight.end() && it->id == id)
        state->inFlight.erase(it);
    done.set();
    co_return result;
}

QCoro::Task<std::optional<CgminerStatsDto>> CgminerApi::safeExecute(std::shared_ptr<State> state,
                                                                    QString host) {
    // Read only when the request's turn comes, since the pool may have stopped meanwhile.
    WorkerPool* pool = state->pool.data();
    if (!pool || !pool->isRunning())
        co_return std::nullopt;
    try {
        auto pending = pool->run([host, port = state->port]() -> QCoro::Task<CgminerStatsDto> {
            // The lambda is no coroutine itself: exchangeStats() copies the host and port into its
            // own frame, so the captures need not outlive this call.
            return exchangeStats(host, port);
        });
        co_return co_await pending;
    } catch (...) {
        co_return std::nullopt;
    }
}
