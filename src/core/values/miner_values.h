#pragma once

// Small value types used in miner readings and pool changes.

#include <QJsonObject>
#include <QString>
#include <functional>
#include <optional>

// Hash-rate units, in declaration order; the unit text is both the display text and the text the
// firmware's records use.
enum class HrMeasureEnum { hs, kHs, mHs, gHs, tHs, pHs, eHs, zHs, yHs };

namespace HrMeasure {
constexpr int count = 9;
int index(HrMeasureEnum unit);
HrMeasureEnum fromIndex(int index);
QString text(HrMeasureEnum unit);
std::optional<HrMeasureEnum> fromText(const QString& text);
// 10^(3·(index − 3)): the factor from this unit to GH/s.
double getMultiplier(HrMeasureEnum unit);
// Picks a larger unit so the shown number stays at most 1000; never beyond YH/s and never to a
// smaller unit. The value callback is called first, then the unit callback.
void normalize(HrMeasureEnum unit, const std::function<void(HrMeasureEnum)>& onUnit,
               const std::function<void(double)>& onValue, double value);
} // namespace HrMeasure

struct Fan {
    int rpm = 0;
    bool operator==(const Fan&) const = default;
    QJsonObject toJson() const { return {{QStringLiteral("rpm"), rpm}}; }
};

struct TempRange {
    int max = 0;
    int min = 0;
    bool operator==(const TempRange&) const = default;
    // min~max, for example 55~71
    QString toString() const;
    QJsonObject toJson() const { return {{QStringLiteral("max"), max}, {QStringLiteral("min"), min}}; }
};

// One pool slot. All three texts empty means the slot holds no pool.
struct BaseMinerPool {
    QString url;
    QString user;
    QString password;
    bool operator==(const BaseMinerPool&) const = default;
    bool isEmpty() const { return url.isEmpty() && user.isEmpty() && password.isEmpty(); }
};

// What to do with one pool slot when pools are changed.
enum class PoolMarker { edit, skip, empty };
