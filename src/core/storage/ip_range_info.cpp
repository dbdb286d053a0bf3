/*
 * Keeps the entries in a vector, which gives their order, and a hash from key to vector position,
 * which gives fast lookup. Whatever changes one must change the other, so that each key's stored
 * position is that of its own entry.
 */
#include "core/storage/ip_range_info.h"

IpRangeInfo IpRangeMap::value(const QString& key) const {
    const IpRangeInfo* found = find(key);
    return found ? *found : IpRangeInfo{};
}

const IpRangeInfo* IpRangeMap::find(const QString& key) const {
    const auto it = index_.constFind(key);
    // The pointer goes into the vector, so adding a new key or removing one can leave it dangling.
    return it == index_.constEnd() ? nullptr : &entries_[std::size_t(*it)].second;
}

IpRangeInfo* IpRangeMap::find(const QString& key) {
    const auto it = index_.constFind(key);
    return it == index_.constEnd() ? nullptr : &entries_[std::size_t(*it)].second;
}

void IpRangeMap::insert(const QString& key, const IpRangeInfo& value) {
    if (IpRangeInfo* existing = find(key)) {
        *existing = value;
        return;
    }
    index_.insert(key, qsizetype(entries_.size()));
    entries_.emplace_back(key, value);
}

bool IpRangeMap::remove(const QString& key) {
    const auto it = index_.constFind(key);
    if (it == index_.constEnd())
        return false;
    // Copied out first, because the erase below invalidates the iterator.
    const qsizetype position = *it;
    index_.erase(it);
    // Removing position 1 of a, b, c moves c from 2 to 1, and its stored position must follow.
    entries_.erase(entries_.begin() + position);
    // Lists are short; re-indexing the tail keeps lookups O(1) without a second structure.
    for (auto i = std::size_t(position); i < entries_.size(); ++i)
        index_[entries_[i].first] = qsizetype(i);
    return true;
}

void IpRangeMap::clear() {
    entries_.clear();
    index_.clear();
}

QStringList IpRangeMap::keys() const {
    QStringList result;
    result.reserve(size());
    for (const auto& entry : entries_)
        result.append(entry.first);
    return result;
}
