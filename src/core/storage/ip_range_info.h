#pragma once

#include <QHash>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

// One stored range entry. The range text is not part of it: it is the key the entry is held under.
struct IpRangeInfo {
    // Enabled for scanning ("Usage" in the scanner table).
    bool checked = false;
    QString descr;
    // What the operator is typing into this range's cell right now; never stored, exported or compared.
    QString editedRange;

    // A fresh entry as every creator makes it: description trimmed, nothing being edited.
    static IpRangeInfo create(bool checked, const QString& descr) { return {checked, descr.trimmed(), {}}; }

    bool operator==(const IpRangeInfo& other) const {
        return checked == other.checked && descr == other.descr;
    }
};

// Range text to entry, keeping the order in which keys were first inserted. Putting a value under
// an existing key replaces the value in place; the key keeps its position.
class IpRangeMap {
public:
    using Entry = std::pair<QString, IpRangeInfo>;
    using const_iterator = std::vector<Entry>::const_iterator;

    IpRangeMap() = default;
    IpRangeMap(std::initializer_list<Entry> entries) {
        for (const auto& [key, value] : entries)
            insert(key, value);
    }

    qsizetype size() const { return qsizetype(entries_.size()); }
    bool isEmpty() const { return entries_.empty(); }
    bool contains(const QString& key) const { return index_.contains(key); }
    // The entry under `key`, or a default entry when there is none.
    IpRangeInfo value(const QString& key) const;
    const IpRangeInfo* find(const QString& key) const;
    IpRangeInfo* find(const QString& key);
    // Adds at the end, or replaces the value of an existing key in place.
    void insert(const QString& key, const IpRangeInfo& value);
    // Returns whether the key was there.
    bool remove(const QString& key);
    void clear();
    QStringList keys() const;

    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    const Entry& at(qsizetype i) const { return entries_[std::size_t(i)]; }

    // Same keys in the same order with equal entries.
    bool operator==(const IpRangeMap& other) const { return entries_ == other.entries_; }

private:
    std::vector<Entry> entries_;
    QHash<QString, qsizetype> index_;
};

Q_DECLARE_METATYPE(IpRangeMap)
