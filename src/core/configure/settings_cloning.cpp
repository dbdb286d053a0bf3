/*
 * Prepares a settings map for copying and picks the ticked part of it. The cleaning functions come
 * first, because buildCheckedMap() throws on the nulls and lists that jsonTreeClean() removes. The
 * resulting tree holds keys and ticks but no values; switchField() changes the ticks, and
 * selectCheckedFields() combines them with a JSON map. Copies of a root share the tree, so a
 * switch through one shows in all of them.
 */
#include "core/configure/settings_cloning.h"

#include "core/util/app_exception.h"

#include <QJsonArray>
#include <QLocale>

void cleanMinerSettingsJson(QJsonObject& json) {
    for (const char* key : {"network", "password", "layout", "boot"})
        json.remove(QLatin1String(key));
    if (json.value(QLatin1String("ui")).isObject()) {
        // toObject() yields a copy, so the edited map has to be inserted back or the removal would
        // be lost. The same holds for the miner and overclock maps below, where the inner one goes
        // back first.
        QJsonObject ui = json.value(QLatin1String("ui")).toObject();
        ui.remove(QLatin1String("consts"));
        json.insert(QLatin1String("ui"), ui);
    }
    if (!json.value(QLatin1String("miner")).isObject())
        return;
    QJsonObject miner = json.value(QLatin1String("miner")).toObject();
    miner.remove(QLatin1String("pools"));
    if (miner.value(QLatin1String("overclock")).isObject()) {
        QJsonObject overclock = miner.value(QLatin1String("overclock")).toObject();
        overclock.remove(QLatin1String("chains"));
        miner.insert(QLatin1String("overclock"), overclock);
    }
    json.insert(QLatin1String("miner"), miner);
}

void jsonTreeClean(QJsonObject& json) {
    // Keys are collected here and removed after the loop, since removing entries while iterating
    // would disturb the iterator.
    QStringList marked;
    for (auto it = json.begin(); it != json.end(); ++it) {
        const QJsonValue value = it.value();
        if (value.isNull() || value.isUndefined() || value.isArray()) {
            marked.append(it.key());
        } else if (value.isObject()) {
            QJsonObject nested = value.toObject();
            // Nested maps are cleaned before the emptiness test, so emptiness travels upwards:
            // {"a": {"b": null}} loses "b", then "a", and ends as {}.
            jsonTreeClean(nested);
            if (nested.isEmpty())
                marked.append(it.key());
            else
                it.value() = nested;
        }
    }
    for (const QString& key : marked)
        json.remove(key);
}

// Works on its own copy, so the caller's map keeps the removed groups.
QJsonObject cleanCoolingOverclockMisc(QJsonObject json) {
    if (!json.value(QLatin1String("miner")).isObject())
        return json;
    QJsonObject miner = json.value(QLatin1String("miner")).toObject();
    for (const char* key : {"cooling", "overclock", "misc"})
        miner.remove(QLatin1String(key));
    json.insert(QLatin1String("miner"), miner);
    return json;
}

// The pointer leads into the vector of children and stays valid as long as that vector is not
// resized.
CheckedFieldItem* CheckedFieldItem::child(const QString& key) {
    for (auto& [name, item] : children)
        if (name == key)
            return &item;
    return nullptr;
}

const CheckedFieldItem* CheckedFieldItem::child(const QString& key) const {
    return const_cast<CheckedFieldItem*>(this)->child(key);
}

void CheckedFieldItem::setChecked(bool value) {
    checked = value;
    for (auto& entry : children)
        entry.second.setChecked(value);
}

void CheckedFieldItem::validateCheckedByChildren() {
    if (!hasChildren)
        return;
    // Looks at the direct children only, so their own ticks must be up to date before this is
    // called. A map without children ends up unticked.
    checked = false;
    for (const auto& entry : children)
        checked = checked || entry.second.checked;
}

namespace {
CheckedFieldItem::Children buildChildren(const QJsonObject& json) {
    CheckedFieldItem::Children children;
    children.reserve(static_cast<std::size_t>(json.size()));
    for (auto it = json.begin(); it != json.end(); ++it) {
        const QJsonValue value = it.value();
        CheckedFieldItem item;
        if (value.isObject()) {
            // Set apart from the child list, so that an empty map is still told from a leaf.
            item.hasChildren = true;
            item.children = buildChildren(value.toObject());
        } else if (value.isNull()) {
            throw AppException(QStringLiteral("Null type have to be unreachable"));
        } else if (value.isArray()) {
            throw AppException(QStringLiteral("List type have to be unreachable"));
        } else if (!value.isString() && !value.isDouble() && !value.isBool()) {
            throw AppException(QStringLiteral("Unreachable"));
        }
        children.emplace_back(it.key(), std::move(item));
    }
    return children;
}

const CheckedFieldItem* findIn(const CheckedFieldItem::Children& map, const QString& key) {
    for (const auto& [name, item] : map)
        if (name == key)
            return &item;
    return nullptr;
}

// An unticked node drops its whole subtree, whatever the ticks below it say. Keys come from the
// tree and values from the JSON, so a key that the tree lacks is left out. A ticked leaf missing
// from the JSON adds nothing, because inserting an undefined value stores no entry; a ticked group
// missing there gives an empty map.
QJsonObject selectFrom(const CheckedFieldItem::Children& nodes, const QJsonObject& json) {
    QJsonObject result;
    for (const auto& [key, node] : nodes) {
        if (!node.checked)
            continue;
        if (node.hasChildren)
            result.insert(key, selectFrom(node.children, json.value(key).toObject()));
        else
            result.insert(key, json.value(key));
    }
    return result;
}
} // namespace

CheckedMapRoot CheckedMapRoot::buildCheckedMap(const QJsonObject& json) {
    CheckedMapRoot root;
    *root.map_ = buildChildren(json);
    return root;
}

// A path that runs through a leaf finds no children there and ends in null, like an unknown key.
const CheckedFieldItem* CheckedMapRoot::node(const QStringList& path, const QString& key) const {
    const CheckedFieldItem::Children* map = map_.get();
    for (const QString& step : path) {
        const CheckedFieldItem* next = findIn(*map, step);
        if (!next)
            return nullptr;
        map = &next->children;
    }
    return findIn(*map, key);
}

void CheckedMapRoot::switchField(const QStringList& path, const QString& key) {
    // The nodes passed on the way are remembered for the update at the end. The whole path and the
    // key are resolved before anything changes, so an unknown step leaves the tree untouched.
    std::vector<CheckedFieldItem*> along;
    CheckedFieldItem::Children* map = map_.get();
    for (const QString& step : path) {
        CheckedFieldItem* next = const_cast<CheckedFieldItem*>(findIn(*map, step));
        if (!next)
            return;
        along.push_back(next);
        map = &next->children;
    }
    CheckedFieldItem* target = const_cast<CheckedFieldItem*>(findIn(*map, key));
    if (!target)
        return;
    // A partly ticked group counts as ticked, so switching it clears everything below it.
    target->setChecked(!target->checked);
    // Deepest first, because each node derives its tick from the level below. With two ticked
    // leaves in a group, switching one off keeps the group ticked; switching off the second
    // unticks the group, and then its parent if nothing else there is ticked.
    for (auto it = along.rbegin(); it != along.rend(); ++it)
        (*it)->validateCheckedByChildren();
}

QJsonObject CheckedMapRoot::selectCheckedFields(const QJsonObject& json) const {
    return selectFrom(*map_, json);
}

QString jsonLeafText(const QJsonValue& value) {
    if (value.isString())
        return value.toString();
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Uses the fewest digits that read back as the same number, so 0.1 shows as 0.1.
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    return {};
}

QString cloneSubsetErrorText(const QString& failurePath, const QString& problem) {
    const qsizetype dot = failurePath.lastIndexOf(u'.');
    // Has to precede the test for a missing dot, since an empty path has no dot either.
    if (failurePath.isEmpty())
        return QStringLiteral("The chosen settings can not be cloned: ") + problem;
    // Passing both texts to one arg() call fills the markers in a single pass, so a "%2" inside
    // the path is not replaced.
    if (dot < 0)
        return QStringLiteral("Settings \"%1\" can not be cloned: %2").arg(failurePath, problem);
    // The last dot divides the path: "miner.cooling.mode" gives group "miner.cooling" and value
    // "mode".
    const QString group = failurePath.left(dot);
    const QString value = failurePath.mid(dot + 1);
    // Depends on the exact wording of the problem text; any other wording gets the general message
    // below.
    if (problem == QStringLiteral("required key is missing"))
        return QStringLiteral("Group \"%1\" needs \"%2\": tick it as well, or untick the whole group")
            .arg(group, value);
    return QStringLiteral("Group \"%1\" can not be cloned: \"%2\" %3").arg(group, value, problem);
}
