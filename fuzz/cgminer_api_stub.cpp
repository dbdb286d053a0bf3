// The fuzz targets read replies handed to them and never reach a device or the worker pool, so the
// cgminer miner is linked against this stand-in for its API instead of the pooled one.

#include "protocol/cgminer/cgminer_api.h"

CgminerApi::CgminerApi(IsolateService* pool) : state_(std::make_shared<State>()) {
    state_->usesGlobalPool = pool == nullptr;
}

QCoro::Task<std::optional<CgminerStatsDto>> CgminerApi::stats(QString /*host*/) { co_return std::nullopt; }
