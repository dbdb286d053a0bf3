#include "core/values/miner_values.h"

#include <charconv>

#include <cmath>

namespace HrMeasure {
namespace {
const char* const texts[count] = {"H/s", "KH/s", "MH/s", "GH/s", "TH/s", "PH/s", "EH/s", "ZH/s", "YH/s"};
}

int index(HrMeasureEnum unit) {
    return static_cast<int>(unit);
}
HrMeasureEnum fromIndex(int index) {
    return static_cast<HrMeasureEnum>(std::clamp(index, 0, count - 1));
}
QString text(HrMeasureEnum unit) {
    return QString::fromLatin1(texts[index(unit)]);
}

std::optional<HrMeasureEnum> fromText(const QString& text) {
    for (int i = 0; i < count; ++i)
        if (text == QLatin1String(texts[i]))
            return fromIndex(i);
    return std::nullopt;
}

double getMultiplier(HrMeasureEnum unit) {
    return std::pow(10.0, 3 * (index(unit) - 3));
}

void normalize(HrMeasureEnum unit, const std::function<void(HrMeasureEnum)>& onUnit,
               const std::function<void(double)>& onValue, double value) {
    int steps = 0;
    double x = value;
    // 1,500,000 MH/s takes two steps and becomes 1.5 TH/s; exactly 1000 stays as it is.
    while (x > 1000) { // NaN compares false and stops at once
        x /= 1000;
        ++steps;
    }
    const int k = index(unit);
    // Capped at the last unit: 5,000,000 ZH/s gets one step instead of two and shows as 5000 YH/s.
    if (k + steps > count - 1)
        steps = count - 1 - k;
    onValue(value / std::pow(10.0, 3 * steps));
    onUnit(fromIndex(k + steps));
}
} // namespace HrMeasure

QString TempRange::toString() const {
    // One buffer, one text: the fleet table formats two ranges per miner at every refresh.
    char text[24];
    char* at = std::to_chars(text, text + 11, min).ptr;
    *at++ = '~';
    at = std::to_chars(at, text + sizeof text, max).ptr;
    return QString::fromLatin1(text, at - text);
}
