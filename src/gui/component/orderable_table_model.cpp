#include "component/orderable_table_model.h"

namespace orderable_detail {

UpdatePlan planUpdate(const QStringList& oldKeys, const QStringList& newKeys) {
    UpdatePlan plan;
    QHash<QString, int> newPosition;
    newPosition.reserve(newKeys.size());
    for (int i = 0; i < newKeys.size(); ++i)
        newPosition.insert(newKeys.at(i), i);

    // Removals, bottom-up so that earlier row numbers stay valid.
    QSet<QString> kept;
    kept.reserve(oldKeys.size());
    for (int i = static_cast<int>(oldKeys.size()) - 1; i >= 0;) {
        if (newPosition.contains(oldKeys.at(i))) {
            kept.insert(oldKeys.at(i));
            --i;
            continue;
        }
        const int last = i;
        while (i >= 0 && !newPosition.contains(oldKeys.at(i)))
            --i;
        plan.removals.append({i + 1, last});
    }

    // The rows that stay, in their old order, and the order they must take.
    QStringList staying;
    staying.reserve(kept.size());
    for (const auto& key : oldKeys) {
        if (kept.contains(key))
            staying.append(key);
    }
    QHash<QString, int> targetRow;
    targetRow.reserve(staying.size());
    int rank = 0;
    for (const auto& key : newKeys) {
        if (kept.contains(key))
            targetRow.insert(key, rank++);
    }
    bool reordered = false;
    QList<int> permutation(staying.size());
    for (int from = 0; from < staying.size(); ++from) {
        permutation[from] = targetRow.value(staying.at(from));
        reordered = reordered || permutation[from] != from;
    }
    if (reordered)
        plan.permutation = std::move(permutation);

    // Insertions in final positions, top-down.
    for (int i = 0; i < newKeys.size();) {
        if (kept.contains(newKeys.at(i))) {
            ++i;
            continue;
        }
        const int first = i;
        while (i < newKeys.size() && !kept.contains(newKeys.at(i)))
            ++i;
        plan.insertions.append({first, i - 1});
    }
    return plan;
}

} // namespace orderable_detail
