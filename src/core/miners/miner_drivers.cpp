#include "core/miners/miner_driver.h"

#include "core/miners/cgminer_driver.h"
#include "core/miners/firmware_driver.h"

MinerDrivers MinerDrivers::registered() {
    MinerDrivers drivers;
    drivers.add(cgminerDriver());
    drivers.add(firmwareDriver());
    return drivers;
}

const MinerDriver* MinerDrivers::find(QStringView name) const {
    const int i = indexOf(name);
    return i < 0 ? nullptr : &drivers_[std::size_t(i)];
}

int MinerDrivers::indexOf(QStringView name) const {
    for (std::size_t i = 0; i < drivers_.size(); ++i)
        if (drivers_[i].name == name)
            return int(i);
    return -1;
}

bool MinerDrivers::setProbe(QStringView name, MinerDriver::Probe probe) {
    const int i = indexOf(name);
    if (i < 0)
        return false;
    drivers_[std::size_t(i)].probe = std::move(probe);
    return true;
}

std::optional<std::vector<std::size_t>> MinerDrivers::handOverTargets(QStringView from,
                                                                      const QString& model) const {
    const MinerDriver* source = find(from);
    if (!source)
        return std::nullopt;
    std::optional<std::vector<std::size_t>> targets;
    for (const auto& rule : source->handOvers) {
        if (!rule.recognises || !rule.recognises(model))
            continue;
        if (!targets)
            targets.emplace();
        const int i = indexOf(rule.to);
        if (i >= 0 && drivers_[std::size_t(i)].probe)
            targets->push_back(std::size_t(i));
    }
    return targets;
}
