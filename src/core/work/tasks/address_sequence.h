#pragma once

#include "core/net/miner_ip.h"

#include <QList>
#include <QStringList>
#include <vector>

// The addresses a discovery probes: a list of ascending ranges, concatenated and not
// de-duplicated (overlapping ranges give repeated addresses). Its size is counted from the
// ranges and its i-th address is found by arithmetic, so neither needs to walk the addresses.
class AddressSequence {
public:
    AddressSequence() = default;
    explicit AddressSequence(QList<IpSequence> ranges);

    // Parses every range text; fails with the parser's error on the first invalid one.
    static AddressSequence fromRangeTexts(const QStringList& rangeTexts);
    // Single addresses, in the order given; fails on the first invalid one.
    static AddressSequence fromAddresses(const QStringList& addresses);

    void append(const IpSequence& range);
    const QList<IpSequence>& ranges() const { return ranges_; }
    quint64 size() const { return total_; }
    bool isEmpty() const { return total_ == 0; }
    // The i-th address (0-based); i must be below size().
    MinerIp at(quint64 i) const;

private:
    QList<IpSequence> ranges_;
    std::vector<quint64> ends_; // running totals: range k covers [ends_[k-1], ends_[k])
    quint64 total_ = 0;
};
