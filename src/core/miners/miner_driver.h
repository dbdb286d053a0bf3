#pragma once

// A driver: one protocol a miner can speak. Each declares its name (what it speaks), the client
// its miners talk through, its discovery probe and the hand-overs it makes to other drivers; the
// program's drivers are registered in one list (MinerDrivers::registered()). Discovery asks the
// registered drivers' probes in the list's order; the fleet, the tasks, the table, alerts, the
// command line and the exporter see only miners, never drivers.

#include "core/miners/base_miner.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class WorkerPool;
struct MinerClients;
using MinerClientsPtr = std::shared_ptr<const MinerClients>;

// Offered to a probe that found a device another driver may speak to better: given the model text
// the device reports, asks the drivers that the probing driver's hand-overs name for that model,
// one after another, until one finds a miner. nullopt: no hand-over recognises the model;
// otherwise that miner, or nullptr when none of them answers there (or is registered).
using HandOver = std::function<QCoro::Task<std::optional<MinerPtr>>(QString model)>;

struct MinerDriver {
    // Given the address and the miner known there (or nullptr), the miner found: a known one of
    // this driver refreshed, a new one, or nullptr (also for a known miner of another driver).
    using Probe = std::function<QCoro::Task<MinerPtr>(MinerClientsPtr clients, QString ip, MinerPtr existing,
                                                      HandOver handOver)>;
    // A device whose model text `recognises` is asked of the driver named `to`, once, at the same
    // address; the miner that driver finds takes the place of this driver's. The rules are tried
    // in their order. Hand-overs must not lead back to the driver that made them.
    struct HandOverRule {
        std::function<bool(const QString& model)> recognises;
        QString to;
    };

    // What the driver speaks; the key it is registered and handed over by.
    QString name;
    // Puts the client its miners talk through into `clients`, over the program's worker pool.
    std::function<void(MinerClients& clients, WorkerPool* pool)> makeClient;
    Probe probe;
    std::vector<HandOverRule> handOvers;
};

// The registered drivers, in the order discovery starts their probes (300 ms apart).
class MinerDrivers {
public:
    // The program's drivers: one line each.
    static MinerDrivers registered();

    void add(MinerDriver driver) { drivers_.push_back(std::move(driver)); }
    const std::vector<MinerDriver>& list() const { return drivers_; }
    // The driver of that name and its place in the list; nullptr / -1 when none is registered.
    const MinerDriver* find(QStringView name) const;
    int indexOf(QStringView name) const;
    // Replaces the probe of the named driver (tests stand in for a device with it); false when
    // no driver of that name is registered.
    bool setProbe(QStringView name, MinerDriver::Probe probe);
    // The places of the registered drivers that `from`'s hand-overs recognising `model` name, in
    // the rules' order; absent when none of them recognises it.
    std::optional<std::vector<std::size_t>> handOverTargets(QStringView from, const QString& model) const;

private:
    std::vector<MinerDriver> drivers_;
};
