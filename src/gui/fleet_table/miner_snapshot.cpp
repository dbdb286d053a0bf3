#include "gui/fleet_table/miner_snapshot.h"

std::shared_ptr<MinerSnapshot> MinerSnapshot::of(const BaseMiner& miner) {
    return std::make_shared<MinerSnapshot>(miner.readings());
}

const QString& MinerSnapshot::text(MinerFieldEnum field) const {
    if (!textsReady_.load(std::memory_order_acquire))
        formatTexts();
    return texts_[static_cast<std::size_t>(field)];
}

void MinerSnapshot::reuseTextsOf(const std::shared_ptr<const MinerSnapshot>& earlier) {
    if (earlier && earlier.get() != this && earlier->textsReady_.load(std::memory_order_acquire))
        earlier_ = earlier;
}

void MinerSnapshot::formatTexts() const {
    const std::lock_guard lock(textsMutex_);
    if (textsReady_.load(std::memory_order_relaxed))
        return; // another thread formatted them while this one waited
    const MinerSnapshot* earlier = earlier_.get();
    for (const auto f : MinerField::all()) {
        const auto at = static_cast<std::size_t>(f);
        auto& text = texts_[at];
        if (f == MinerFieldEnum::ip)
            text = readings_.ip;
        else if (f == MinerFieldEnum::lockState)
            continue;
        else if (earlier && readings_[f].sameTextAs(earlier->readings_))
            text = earlier->texts_[at];
        else
            text = readings_[f].displayValue();
    }
    earlier_.reset();
    textsReady_.store(true, std::memory_order_release);
}
