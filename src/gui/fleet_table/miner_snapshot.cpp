#include "gui/fleet_table/miner_snapshot.h"

#include "core/util/text_helpers.h"

std::shared_ptr<MinerSnapshot> MinerSnapshot::of(const BaseMiner& miner) {
    return std::make_shared<MinerSnapshot>(miner.readings());
}

const QString& MinerSnapshot::text(MinerFieldEnum field) const {
    if (!textsReady_.load(std::memory_order_acquire))
        formatTexts();
    return texts_[static_cast<std::size_t>(field)];
}

void MinerSnapshot::formatTextsFrom(const MinerSnapshot& earlier) const {
    if (textsReady_.load(std::memory_order_acquire))
        return;
    const bool usable = &earlier != this && earlier.textsReady_.load(std::memory_order_acquire);
    formatTexts(usable ? &earlier : nullptr);
}

void MinerSnapshot::formatTexts(const MinerSnapshot* earlier) const {
    const std::lock_guard lock(textsMutex_);
    if (textsReady_.load(std::memory_order_relaxed))
        return; // another thread formatted them while this one waited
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
            text = boundedLine(readings_[f].displayValue(), displayTextMaxChars);
    }
    textsReady_.store(true, std::memory_order_release);
}
