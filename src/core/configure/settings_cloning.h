#pragma once

// Blind cloning of settings: cleaning a miner's settings JSON of what must never be copied, and
// the tree of ticks that chooses what is copied.

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

// Removes network, password, layout and boot settings, the interface constants, the pools and the
// per-chain overclock values. In place.
void cleanMinerSettingsJson(QJsonObject& json);
// Removes, at every depth, absent values, lists, and maps that are empty once cleaned. In place.
void jsonTreeClean(QJsonObject& json);
// The map without the miner group's "cooling", "overclock" and "misc": settings that only make
// sense for the same model.
QJsonObject cleanCoolingOverclockMisc(QJsonObject json);

// One node of the tick tree. A node has children exactly when its JSON value is a map.
struct CheckedFieldItem {
    using Children = std::vector<std::pair<QString, CheckedFieldItem>>;

    bool checked = true;
    bool hasChildren = false;
    Children children;

    CheckedFieldItem* child(const QString& key);
    const CheckedFieldItem* child(const QString& key) const;

    // Sets this node and everything below it.
    void setChecked(bool value);
    // A node with children is ticked when at least one child is; a leaf keeps its tick.
    void validateCheckedByChildren();
};

// The root of the tick tree. Copies share one tree: publishing a change publishes a new root over
// the same nodes.
class CheckedMapRoot {
public:
    // Every node ticked. Throws AppException for a value that cleaning removes (null, list).
    static CheckedMapRoot buildCheckedMap(const QJsonObject& json);

    const CheckedFieldItem::Children& map() const { return *map_; }
    // The node at path + key, or null.
    const CheckedFieldItem* node(const QStringList& path, const QString& key) const;

    // Flips the node under `key` in the map reached by `path` (with its whole subtree), then
    // re-derives the ticks of the nodes along the path, deepest first.
    void switchField(const QStringList& path, const QString& key);

    // The part of `json` whose nodes are ticked, with the same nesting.
    QJsonObject selectCheckedFields(const QJsonObject& json) const;

    CheckedMapRoot clone() const { return *this; }

private:
    std::shared_ptr<CheckedFieldItem::Children> map_ = std::make_shared<CheckedFieldItem::Children>();
};

// The text a tree row shows for a leaf value: text as is, booleans as true/false, numbers in their
// shortest decimal form.
QString jsonLeafText(const QJsonValue& value);

// A JSON decoding failure's path ("ssh.port") as the message shown on the clone page: which group
// misses which value.
QString cloneSubsetErrorText(const QString& failurePath, const QString& problem);
