#include "core/protocol/cgminer/cgminer_stats_details_dto.h"

#include "core/protocol/cgminer/double_to_string.h"
#include "core/protocol/cgminer/int_to_duration_json_helper.h"
#include "core/protocol/cgminer/strict_json.h"

#include <QLocale>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>

namespace {
using DetailsRecord = CgminerStatsDetailsDto;

// "GHS 5s" comes as text from most devices and as a number from others; both are held as text.
struct TextOrNumber {
    static constexpr const char* name = "text or number";
    static std::optional<QString> read(json::JsonRef value) {
        if (value.isString())
            return value.toString();
        if (value.isNumber())
            return cgminer_json::numberText(value);
        return std::nullopt;
    }
    static QJsonValue write(const QString& text) { return text; }
};

const std::vector<cgminer_json::Field<DetailsRecord>>& detailsFields() {
    using cgminer_json::field;
    using Dts = DoubleToString::Converter;
    using Secs = IntToDurationJsonHelper::Converter;
    static const std::vector<cgminer_json::Field<DetailsRecord>> table = {
        field<Secs>(QStringLiteral("Elapsed"), &DetailsRecord::elapsed),
        field<TextOrNumber>(QStringLiteral("GHS 5s"), &DetailsRecord::ghs5s),
        field(QStringLiteral("GHS av"), &DetailsRecord::ghsAv),
        field(QStringLiteral("temp_sens1"), &DetailsRecord::tempSens1),
        field(QStringLiteral("temp_sens2"), &DetailsRecord::tempSens2),
        field(QStringLiteral("temp_sens3"), &DetailsRecord::tempSens3),
        field(QStringLiteral("temp1"), &DetailsRecord::temp1),
        field(QStringLiteral("temp2"), &DetailsRecord::temp2),
        field(QStringLiteral("temp3"), &DetailsRecord::temp3),
        field(QStringLiteral("temp2_1"), &DetailsRecord::temp2_1),
        field(QStringLiteral("temp2_2"), &DetailsRecord::temp2_2),
        field(QStringLiteral("temp2_3"), &DetailsRecord::temp2_3),
        field(QStringLiteral("temp3_1"), &DetailsRecord::temp3_1),
        field(QStringLiteral("temp3_2"), &DetailsRecord::temp3_2),
        field(QStringLiteral("temp3_3"), &DetailsRecord::temp3_3),
        field(QStringLiteral("temp_chip1"), &DetailsRecord::tempChip1),
        field(QStringLiteral("temp_chip2"), &DetailsRecord::tempChip2),
        field(QStringLiteral("temp_chip3"), &DetailsRecord::tempChip3),
        field(QStringLiteral("temp_pcb1"), &DetailsRecord::tempPcb1),
        field(QStringLiteral("temp_pcb2"), &DetailsRecord::tempPcb2),
        field(QStringLiteral("temp_pcb3"), &DetailsRecord::tempPcb3),
        field(QStringLiteral("chain_consumption1"), &DetailsRecord::chainConsumption1),
        field(QStringLiteral("chain_consumption2"), &DetailsRecord::chainConsumption2),
        field(QStringLiteral("chain_consumption3"), &DetailsRecord::chainConsumption3),
        field(QStringLiteral("chain_hw1"), &DetailsRecord::chainHw1),
        field(QStringLiteral("chain_hw2"), &DetailsRecord::chainHw2),
        field(QStringLiteral("chain_hw3"), &DetailsRecord::chainHw3),
        field(QStringLiteral("fan_num"), &DetailsRecord::fanNum),
        field(QStringLiteral("fan_mode"), &DetailsRecord::fanMode),
        field(QStringLiteral("fan_pwm"), &DetailsRecord::fanPwm),
        field(QStringLiteral("fan1"), &DetailsRecord::fan1),
        field(QStringLiteral("fan2"), &DetailsRecord::fan2),
        field(QStringLiteral("fan3"), &DetailsRecord::fan3),
        field(QStringLiteral("fan4"), &DetailsRecord::fan4),
        field<Dts>(QStringLiteral("chain_rateideal1"), &DetailsRecord::chainRateideal1),
        field<Dts>(QStringLiteral("chain_rateideal2"), &DetailsRecord::chainRateideal2),
        field<Dts>(QStringLiteral("chain_rateideal3"), &DetailsRecord::chainRateideal3),
        field<Dts>(QStringLiteral("chain_rate1"), &DetailsRecord::chainRate1),
        field<Dts>(QStringLiteral("chain_rate2"), &DetailsRecord::chainRate2),
        field<Dts>(QStringLiteral("chain_rate3"), &DetailsRecord::chainRate3),
        field(QStringLiteral("freq_avg1"), &DetailsRecord::freqAvg1),
        field(QStringLiteral("freq_avg2"), &DetailsRecord::freqAvg2),
        field(QStringLiteral("freq_avg3"), &DetailsRecord::freqAvg3),
        field(QStringLiteral("chain_vol1"), &DetailsRecord::chainVol1),
        field(QStringLiteral("chain_vol2"), &DetailsRecord::chainVol2),
        field(QStringLiteral("chain_vol3"), &DetailsRecord::chainVol3),
        field(QStringLiteral("state"), &DetailsRecord::state),
        field(QStringLiteral("total_rate"), &DetailsRecord::totalRate),
        field(QStringLiteral("total_rateideal"), &DetailsRecord::totalRateideal),
        field(QStringLiteral("total_acn"), &DetailsRecord::totalAcn),
        field(QStringLiteral("chain_state1"), &DetailsRecord::chainState1),
        field(QStringLiteral("chain_state2"), &DetailsRecord::chainState2),
        field(QStringLiteral("chain_state3"), &DetailsRecord::chainState3),
        field(QStringLiteral("chain_fault1"), &DetailsRecord::chainFault1),
        field(QStringLiteral("chain_fault2"), &DetailsRecord::chainFault2),
        field(QStringLiteral("chain_fault3"), &DetailsRecord::chainFault3),
        field(QStringLiteral("chain_acn1"), &DetailsRecord::chainAcn1),
        field(QStringLiteral("chain_acn2"), &DetailsRecord::chainAcn2),
        field(QStringLiteral("chain_acn3"), &DetailsRecord::chainAcn3),
    };
    return table;
}

// A piece of a "-"-joined temperature text: decimal digits with an optional sign, blanks around
// ignored.
std::optional<int> readTemperature(QStringView piece) {
    piece = piece.trimmed();
    if (piece.isEmpty())
        return std::nullopt;
    qsizetype i = 0;
    const bool negative = piece.front() == u'-';
    if (negative || piece.front() == u'+')
        ++i;
    if (i == piece.size())
        return std::nullopt;
    // Read here rather than by toInt: a reply holds a dozen of these texts.
    qint64 value = 0;
    for (; i < piece.size(); ++i) {
        const char16_t c = piece[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        if (value > qint64(std::numeric_limits<int>::max()) + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(value);
}
} // namespace

std::optional<TempRange>
CgminerStatsDetailsDto::getTempRangeFromStrings(const QList<std::optional<QString>>& texts) {
    // Piece by piece in place: every reply has a few of these texts per chain.
    std::optional<TempRange> range;
    for (const auto& text : texts) {
        if (!text)
            continue;
        QStringView rest(*text);
        for (;;) {
            const qsizetype dash = rest.indexOf(u'-');
            if (auto value = readTemperature(dash < 0 ? rest : rest.first(dash))) {
                if (!range)
                    range = TempRange{.max = *value, .min = *value};
                range->max = std::max(range->max, *value);
                range->min = std::min(range->min, *value);
            }
            if (dash < 0)
                break;
            rest = rest.sliced(dash + 1);
        }
    }
    return range;
}

namespace {
// The number N of a key "<prefix>N" (decimal digits only, N ≥ 1), else nothing.
std::optional<int> numberAfter(QStringView key, QLatin1StringView prefix) {
    if (!key.startsWith(prefix) || key.size() == prefix.size() || key.size() > prefix.size() + 3)
        return std::nullopt;
    int number = 0;
    for (const QChar c : key.mid(prefix.size())) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        number = number * 10 + (c.unicode() - u'0');
    }
    return number >= 1 ? std::optional<int>(number) : std::nullopt;
}

// Whether a key's UTF-8 bytes start with an ASCII prefix, compared in place: this runs for most keys
// of a reply, against several prefixes each.
bool bytesStartWith(QByteArrayView bytes, QLatin1StringView prefix) {
    return bytes.size() >= prefix.size() &&
           std::memcmp(bytes.data(), prefix.data(), std::size_t(prefix.size())) == 0;
}

// The same over a key's UTF-8 bytes: a byte beyond ASCII is no digit, as a character beyond ASCII
// is none.
std::optional<int> numberAfter(QByteArrayView key, QLatin1StringView prefix) {
    if (key.size() == prefix.size() || key.size() > prefix.size() + 3 || !bytesStartWith(key, prefix))
        return std::nullopt;
    int number = 0;
    for (const char c : key.sliced(prefix.size())) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + (c - '0');
    }
    return number >= 1 ? std::optional<int>(number) : std::nullopt;
}

// A key's text as UTF-8 bytes: a view into the reply when it has no escapes, else decoded into
// `decoded`.
QByteArrayView keyBytes(json::JsonRef key, QByteArray& decoded) {
    if (key.hasEscapes()) {
        decoded = key.toString().toUtf8();
        return decoded;
    }
    const QByteArrayView quoted = key.text();
    return quoted.sliced(1, quoted.size() - 2);
}

int clampToInt(qint64 value) {
    return static_cast<int>(
        std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::optional<TempRange> rangeOf(const std::vector<int>& values) {
    if (values.empty())
        return std::nullopt;
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return TempRange{.max = *high, .min = *low};
}

void setHashrate(DetailsRecord& d, std::optional<double> ghs) {
    d.ghsAv = ghs;
    d.normalizedGhsAv.reset();
    d.normalizedGhsUnits = HrMeasureEnum::gHs;
    // A rate converted from a large unit can leave the range of a double: no reading then.
    if (!ghs || !std::isfinite(*ghs))
        return;
    HrMeasure::normalize(
        HrMeasureEnum::gHs, [&d](HrMeasureEnum unit) { d.normalizedGhsUnits = unit; },
        [&d](double value) { d.normalizedGhsAv = value; }, *ghs);
}

// Summed in 64 bits: readings near the int limit must not overflow; a total beyond it stops at the
// limit.
std::optional<int> sumOf(const std::map<int, int>& perChain) {
    if (perChain.empty())
        return std::nullopt;
    qint64 total = 0;
    for (const auto& [chain, watts] : perChain)
        total += watts;
    return clampToInt(total);
}

std::vector<int> integersOf(json::JsonRef list) {
    std::vector<int> out;
    for (const json::JsonRef v : list.elements()) {
        if (auto x = cgminer_json::Plain<int>::read(v))
            out.push_back(*x);
    }
    return out;
}

// The derived readings of the classic element, gathered key by key: every "<reading>N" key,
// whatever chain and fan numbers the device uses.
class ClassicTally {
public:
    void add(QByteArrayView key, json::JsonRef value) {
        // Every key read here starts with "f", "t" or "c"; most of the element's keys do not.
        const char first = key.isEmpty() ? '\0' : key.front();
        if (first == 'f') {
            if (auto n = numberAfter(key, QLatin1StringView("fan"))) {
                if (auto rpm = cgminer_json::Plain<int>::read(value))
                    keep(fans_, *n, *rpm, key.size());
            }
            return;
        }
        if (first != 't' && first != 'c')
            return;
        if (first == 't' && key == QByteArrayView("total_power")) {
            totalPower_ = value;
            return;
        }
        for (const ChainKey& chainKey : chainKeys) {
            if (chainKey.prefix.front() != first)
                continue;
            const auto n = numberAfter(key, chainKey.prefix);
            if (!n)
                continue;
            chains_.insert(*n);
            switch (chainKey.reading) {
            case Reading::chipText:
                if (value.isString())
                    chipTexts_.append(value.toString());
                break;
            case Reading::pcbText:
                if (value.isString())
                    pcbTexts_.append(value.toString());
                break;
            case Reading::hwErrors:
                // Each chain's count is held between 0 and the int limit, so the sum cannot overflow.
                if (auto errors = cgminer_json::Plain<qint64>::read(value))
                    hw_ = hw_.value_or(0) + std::clamp<qint64>(*errors, 0, std::numeric_limits<int>::max());
                break;
            case Reading::watts:
                if (auto watts = cgminer_json::Plain<int>::read(value))
                    keep(consumption_, *n, *watts, key.size());
                break;
            case Reading::other:
                break;
            }
            break;
        }
    }

    void finish(DetailsRecord& d) const {
        d.chipTemp = CgminerStatsDetailsDto::getTempRangeFromStrings(chipTexts_);
        d.pcbTemp = CgminerStatsDetailsDto::getTempRangeFromStrings(pcbTexts_);
        for (const auto& [number, rpm] : fans_)
            d.fans.append(Fan{rpm.value});
        std::map<int, int> watts;
        for (const auto& [number, reading] : consumption_)
            watts[number] = reading.value;
        d.totalConsumption = sumOf(watts);
        if (!d.totalConsumption) {
            if (auto total = cgminer_json::Plain<int>::read(totalPower_))
                d.totalConsumption = *total;
        }
        d.hwErrors = hw_;
        d.chainNumbers = QList<int>(chains_.begin(), chains_.end());
        setHashrate(d, d.ghsAv);
    }

private:
    enum class Reading { chipText, pcbText, hwErrors, watts, other };
    struct ChainKey {
        QLatin1StringView prefix;
        Reading reading;
    };
    // Chain N's keys. Some models give the chip and board temperatures at the inlet and the outlet
    // ("temp_in_chip_1"); both count.
    static constexpr ChainKey chainKeys[] = {
        {QLatin1StringView("temp_chip"), Reading::chipText},
        {QLatin1StringView("temp_in_chip_"), Reading::chipText},
        {QLatin1StringView("temp_out_chip_"), Reading::chipText},
        {QLatin1StringView("temp_pcb"), Reading::pcbText},
        {QLatin1StringView("temp_in_pcb_"), Reading::pcbText},
        {QLatin1StringView("temp_out_pcb_"), Reading::pcbText},
        {QLatin1StringView("chain_hw"), Reading::hwErrors},
        {QLatin1StringView("chain_consumption"), Reading::watts},
        {QLatin1StringView("chain_rate"), Reading::other},
        {QLatin1StringView("chain_acn"), Reading::other},
    };

    QList<std::optional<QString>> chipTexts_, pcbTexts_;
    // A reading per number, with the length of the key that gave it: of "fan1" and "fan01" (one
    // number) the key QJsonObject sorts last counts, the one with fewer leading zeros.
    struct Numbered {
        int value;
        qsizetype keyLength;
    };
    static void keep(std::map<int, Numbered>& readings, int number, int value, qsizetype keyLength) {
        const auto it = readings.find(number);
        if (it == readings.end() || keyLength <= it->second.keyLength)
            readings[number] = Numbered{value, keyLength};
    }
    std::map<int, Numbered> consumption_, fans_;
    std::optional<qint64> hw_;
    std::set<int> chains_;
    json::JsonRef totalPower_;
};

// The field of the table read from `key` (its UTF-8 bytes), if any.
const cgminer_json::Field<DetailsRecord>* fieldOf(QByteArrayView key) {
    static const json::KeyIndex keys = [] {
        std::vector<QByteArray> bytes;
        for (const auto& f : detailsFields())
            bytes.push_back(f.key.toUtf8());
        return json::KeyIndex(std::move(bytes));
    }();
    const int i = keys.find(key);
    return i < 0 ? nullptr : &detailsFields()[std::size_t(i)];
}

constexpr QLatin1StringView avalonPrefix("MM ID");

bool isAvalonKey(json::JsonRef key) {
    return key.textStartsWith(avalonPrefix);
}

// Whether two members may share a key: a key with escapes, or two keys with the same bytes.
bool mayRepeatKeys(const json::JsonRef::Members& members) {
    // Open addressing over the keys' bytes, in a table at least twice the size of the object.
    qsizetype size = 64;
    while (size < 2 * members.size())
        size *= 2;
    QVarLengthArray<qsizetype, 256> slots(size);
    std::fill(slots.begin(), slots.end(), qsizetype(-1));
    for (qsizetype i = 0; i < members.size(); ++i) {
        const json::JsonRef key = members[i].key;
        if (key.hasEscapes())
            return true;
        const QByteArrayView bytes = key.text();
        for (qsizetype at = json::KeyIndex::hashOf(bytes) & (size - 1);; at = (at + 1) & (size - 1)) {
            if (slots[at] < 0) {
                slots[at] = i;
                break;
            }
            if (members[slots[at]].key.text() == bytes)
                return true;
        }
    }
    return false;
}

// The classic element in one walk over its keys: the fields of the table and the derived readings
// together. `avalonKey` tells whether a key of the Avalon shape came by. Nothing here depends on
// the order of the keys (see ClassicTally::keep), so they are taken as sent unless a key may repeat;
// then QJsonObject's order, where the later of equal keys counts.
DetailsRecord readClassic(json::JsonRef object, bool* avalonKey = nullptr) {
    DetailsRecord d;
    ClassicTally tally;
    QByteArray decoded;
    // Built, never assigned: Qt 6.4's move assignment of a QVarLengthArray drops the buffer it held
    // without freeing it (an element of more than 128 keys would leak it at every reply).
    const json::JsonRef::Members members = [&object] {
        json::JsonRef::Members sent = object.membersAsSent();
        if (mayRepeatKeys(sent))
            return object.members();
        return sent;
    }();
    for (const json::JsonMember& member : members) {
        const QByteArrayView key = keyBytes(member.key, decoded);
        if (const auto* f = fieldOf(key)) {
            if (f->readValue)
                f->readValue(d, member.value);
            else
                f->read(d, object);
        }
        tally.add(key, member.value);
        // The key's bytes, escapes already decoded: the same test as isAvalonKey on its text.
        if (avalonKey && bytesStartWith(key, avalonPrefix))
            *avalonKey = true;
    }
    tally.finish(d);
    return d;
}

// The newer stock element: "chain" objects, a "fan" list, rates in "rate_unit".
DetailsRecord readNewer(json::JsonRef object) {
    DetailsRecord d;
    d.elapsed = IntToDurationJsonHelper::Converter::read(object.value(QLatin1StringView("elapsed")));
    d.fanNum = cgminer_json::Plain<int>::read(object.value(QLatin1StringView("fan_num")));
    const auto unit = HrMeasure::fromText(object.value(QLatin1StringView("rate_unit")).toString());
    const auto inGhs = [&](const char* key) -> std::optional<double> {
        const json::JsonRef value = object.value(QLatin1StringView(key));
        if (!unit || !value.isNumber())
            return std::nullopt;
        return value.toDouble() * HrMeasure::getMultiplier(*unit);
    };
    if (auto rate = inGhs("rate_5s"))
        d.ghs5s = QString::number(*rate, 'g', QLocale::FloatingPointShortest);
    setHashrate(d, inGhs("rate_avg") ? inGhs("rate_avg") : inGhs("rate_5s"));

    std::vector<int> chip, pcb;
    std::set<int> chains;
    qsizetype i = 0;
    for (const json::JsonRef chain : object.value(QLatin1StringView("chain")).elements()) {
        const auto index = cgminer_json::Plain<int>::read(chain.value(QLatin1StringView("index")));
        chains.insert(index && *index >= 0 && *index < 1000 ? *index + 1 : int(i) + 1);
        for (int t : integersOf(chain.value(QLatin1StringView("temp_chip"))))
            chip.push_back(t);
        for (int t : integersOf(chain.value(QLatin1StringView("temp_pcb"))))
            pcb.push_back(t);
        ++i;
    }
    d.chipTemp = rangeOf(chip);
    d.pcbTemp = rangeOf(pcb);
    d.chainNumbers = QList<int>(chains.begin(), chains.end());
    for (int rpm : integersOf(object.value(QLatin1StringView("fan"))))
        d.fans.append(Fan{rpm});
    d.totalConsumption = cgminer_json::Plain<int>::read(object.value(QLatin1StringView("watt")));
    return d;
}

// An Avalon element: only what its "MM ID" texts state plainly: the fans ("FanN[rpm]"), the
// per-chip temperatures ("PVT_TN[...]") and the average hash rate in GH/s ("GHSavg", else
// "GHSmm"), summed over the modules.
DetailsRecord readAvalon(json::JsonRef object) {
    DetailsRecord d;
    d.elapsed = IntToDurationJsonHelper::Converter::read(object.value(QLatin1StringView("Elapsed")));
    static const QRegularExpression item(QStringLiteral("([A-Za-z_0-9]+)\\[([^\\]]*)\\]"));
    std::vector<int> chip;
    std::optional<double> ghs;
    for (const json::JsonMember& member : object.members()) {
        if (!isAvalonKey(member.key) || !member.value.isString())
            continue;
        std::map<int, int> fans;
        std::optional<double> average, nominal;
        for (const auto& match : item.globalMatch(member.value.toString())) {
            const QString name = match.captured(1);
            const QString body = match.captured(2);
            bool ok = false;
            if (auto n = numberAfter(name, QLatin1StringView("Fan"))) {
                const int rpm = body.trimmed().toInt(&ok);
                if (ok)
                    fans[*n] = rpm;
            } else if (numberAfter(name, QLatin1StringView("PVT_T"))) {
                for (const QString& piece : body.split(u' ', Qt::SkipEmptyParts)) {
                    const int t = piece.toInt(&ok);
                    if (ok)
                        chip.push_back(t);
                }
            } else if (name == QLatin1StringView("GHSavg") || name == QLatin1StringView("GHSmm")) {
                const double value = body.trimmed().toDouble(&ok);
                if (ok && std::isfinite(value))
                    (name == QLatin1StringView("GHSavg") ? average : nominal) = value;
            }
        }
        for (const auto& [number, rpm] : fans)
            d.fans.append(Fan{rpm});
        if (auto module = average ? average : nominal)
            ghs = ghs.value_or(0) + *module;
    }
    d.chipTemp = rangeOf(chip);
    setHashrate(d, ghs);
    return d;
}
} // namespace

CgminerStatsDetailsDto CgminerStatsDetailsDto::fromJson(json::JsonRef json) {
    if (!json.isObject())
        throw cgminer_json::DecodeException(QStringLiteral("STATS element 1 is not a JSON object"));
    return readClassic(json);
}

CgminerStatsDetailsDto CgminerStatsDetailsDto::readFieldByField(json::JsonRef json) {
    DetailsRecord d = cgminer_json::readRecord(json, detailsFields(), "STATS element 1");
    ClassicTally tally;
    QByteArray decoded;
    for (const json::JsonMember& member : json.members())
        tally.add(keyBytes(member.key, decoded), member.value);
    tally.finish(d);
    return d;
}

bool CgminerStatsDetailsDto::isReadingsElement(json::JsonRef element) {
    if (element.value(QLatin1StringView("chain")).isArray())
        return true;
    for (const json::JsonMember& member : element.membersAsSent()) {
        if (isAvalonKey(member.key))
            return true;
    }
    return false;
}

std::optional<CgminerStatsDetailsDto> CgminerStatsDetailsDto::fromStats(json::JsonRef stats) {
    // The newer or Avalon shape in any element wins over the classic element 1. Element 1 is read
    // as the classic one in the same walk that looks for the Avalon keys.
    std::optional<DetailsRecord> classic;
    qsizetype i = 0;
    for (const json::JsonRef element : stats.elements()) {
        if (element.value(QLatin1StringView("chain")).isArray())
            return readNewer(element);
        if (i++ == 1 && element.isObject()) {
            bool avalon = false;
            classic = readClassic(element, &avalon);
            if (avalon)
                return readAvalon(element);
            continue;
        }
        if (isReadingsElement(element))
            return readAvalon(element);
    }
    return classic;
}

QJsonObject CgminerStatsDetailsDto::toJson() const {
    return cgminer_json::writeRecord(*this, detailsFields());
}
