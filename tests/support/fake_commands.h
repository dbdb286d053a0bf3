/*
 * Maps each command kind to a method call on whatever fake is passed in, so that fakes of
 * different types share one mapping. Their supports() and run() overrides both rely on it.
 */
#pragma once

// Carries a catalogue command out through a fake's named operations, as the firmware driver does:
// sleep and wake are its stop and start; locate is not taken.

#include "core/miners/miner_command.h"

#include <QCoro/QCoroTask>

inline bool fakeFirmwareSupports(CommandKind kind) {
    return kind != CommandKind::locateOn && kind != CommandKind::locateOff;
}

// Not a coroutine itself: it returns the task of the method it picks. The command may be gone once
// the caller's run() returns, so those methods must take their arguments by value.
template <typename TMiner> QCoro::Task<void> runOnFake(TMiner& miner, const MinerCommand& command) {
    switch (command.kind) {
    case CommandKind::reboot:
        return miner.reboot();
    case CommandKind::start:
    case CommandKind::wake:
        return miner.start();
    case CommandKind::stop:
    case CommandKind::sleep:
        return miner.stop();
    case CommandKind::restart:
        return miner.restart();
    case CommandKind::changePools:
        return miner.changePools(command.template as<MinerCommand::Pools>());
    case CommandKind::changePassword:
        return miner.changePassword(command.template as<MinerCommand::Password>().current,
                                    command.template as<MinerCommand::Password>().next);
    case CommandKind::addApiKey:
        // Both are strings, so a swapped order would still compile: the key comes first.
        return miner.addApiKey(command.template as<MinerCommand::ApiKey>().key,
                               command.template as<MinerCommand::ApiKey>().description);
    case CommandKind::removeApiKey:
        return miner.deleteApiKey(command.template as<MinerCommand::ApiKey>().key);
    case CommandKind::removeFirmware:
        return miner.removeFirmware();
    case CommandKind::updateFirmware:
        return miner.updateFirmware(command.template as<MinerCommand::Firmware>().archive,
                                    command.template as<MinerCommand::Firmware>().onProgress);
    case CommandKind::locateOn:
    case CommandKind::locateOff:
        break;
    }
    // The qualified call skips virtual dispatch. A plain run(command) would reach the fake's
    // override, which calls this function again without end.
    return miner.BaseMiner::run(command);
}
