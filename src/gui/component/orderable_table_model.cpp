#include "gui/component/orderable_table_model.h"

namespace orderable_detail {

UpdatePlan planUpdate(const QStringList& oldKeys, const QStringList& newKeys) {
    // One hash of the new keys and one lookup per old key: at 10,000 rows every refresh runs this
    // on the window's thread, so it avoids further sets and maps.
    UpdatePlan plan;
    QHash<QString, int> newPosition;
    newPosition.reserve(newKeys.size());
    for (int i = 0; i < newKeys.size(); ++i)
        newPosition.insert(newKeys.at(i), i);

    const int oldCount = static_cast<int>(oldKeys.size());
    QList<int> oldToNew(oldCount, -1);
    QList<bool> newIsKept(newKeys.size(), false);
    for (int i = 0; i < oldCount; ++i) {
        const auto found = newPosition.constFind(oldKeys.at(i));
        if (found != newPosition.cend()) {
            oldToNew[i] = found.value();
            newIsKept[found.value()] = true;
        }
    }

    // Removals, bottom-up so that earlier row numbers stay valid.
    for (int i = oldCount - 1; i >= 0;) {
        if (oldToNew.at(i) >= 0) {
            --i;
            continue;
        }
        const int last = i;
        while (i >= 0 && oldToNew.at(i) < 0)
            --i;
        plan.removals.append({i + 1, last});
    }

    // The rank of each kept new row among the kept ones is the row it takes after the removals.
    QList<int> keptRank(newKeys.size(), -1);
    int rank = 0;
    for (int i = 0; i < newKeys.size(); ++i) {
        if (newIsKept.at(i))
            keptRank[i] = rank++;
    }
    bool reordered = false;
    QList<int> permutation;
    permutation.reserve(rank);
    for (int i = 0; i < oldCount; ++i) {
        if (oldToNew.at(i) < 0)
            continue;
        const int target = keptRank.at(oldToNew.at(i));
        reordered = reordered || target != permutation.size();
        permutation.append(target);
    }
    if (reordered)
        plan.permutation = std::move(permutation);
    plan.oldToNew = std::move(oldToNew);

    // Insertions in final positions, top-down.
    for (int i = 0; i < newKeys.size();) {
        if (newIsKept.at(i)) {
            ++i;
            continue;
        }
        const int first = i;
        while (i < newKeys.size() && !newIsKept.at(i))
            ++i;
        plan.insertions.append({first, i - 1});
    }
    return plan;
}

} // namespace orderable_detail
