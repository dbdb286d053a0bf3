#pragma once

// A copy of one miner's readings, taken on the main thread. Miner objects belong to the main
// thread; a snapshot holds only values, so the miners list can sort and format it in a worker.

#include "core/miners/base_miner.h"
#include "core/miners/miner_readings.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

class MinerSnapshot final {
public:
    // Reads every reading of `miner` once. Call on the main thread.
    static std::shared_ptr<MinerSnapshot> of(const BaseMiner& miner);

    explicit MinerSnapshot(MinerReadings readings) : readings_(std::move(readings)) {}

    const MinerReadings& readings() const { return readings_; }
    const QString& ip() const { return readings_.ip; }

    // A cell shows at most this much of a reading (a model, a pool address, a worker): room for
    // any real one, while a device's megabyte of text never reaches the table's measuring.
    static constexpr qsizetype displayTextMaxChars = 256;

    // The display text of a field, formatted once on first use (from any thread), as one line of
    // at most displayTextMaxChars.
    const QString& text(MinerFieldEnum field) const;

    // Formats the texts unless they are, taking from `earlier` (the same miner's snapshot of the
    // last refresh) the text of every field whose readings are unchanged, when earlier's texts are
    // formatted: most of a miner's readings hold still from one refresh to the next.
    void formatTextsFrom(const MinerSnapshot& earlier) const;

private:
    void formatTexts(const MinerSnapshot* earlier = nullptr) const;

    MinerReadings readings_;
    // Not std::once_flag: glibc ends every call_once with a wake-up system call, whether anyone
    // waits or not, and the ordering job formats all 10,000 snapshots of a refresh.
    mutable std::atomic<bool> textsReady_{false};
    mutable std::mutex textsMutex_;
    mutable std::array<QString, MinerField::count> texts_;
};

using MinerSnapshotPtr = std::shared_ptr<const MinerSnapshot>;
