/*
 * Copies a miner's readings into a snapshot and formats its display texts together on the first
 * request, under a once-flag so that several threads may ask at the same time.
 */
#include "gui/fleet_table/miner_snapshot.h"

std::shared_ptr<MinerSnapshot> MinerSnapshot::of(const BaseMiner& miner) {
    return std::make_shared<MinerSnapshot>(miner.readings());
}

const QString& MinerSnapshot::text(MinerFieldEnum field) const {
    std::call_once(textsOnce_, [this] {
        for (const auto f : MinerField::all()) {
            // The lock state is given no text and stays empty.
            auto& text = texts_[static_cast<std::size_t>(f)];
            if (f == MinerFieldEnum::ip)
                text = readings_.ip;
            else if (f != MinerFieldEnum::lockState)
                text = readings_[f].displayValue();
        }
    });
    return texts_[static_cast<std::size_t>(field)];
}
