#include "core/miners/miner_readings.h"

#include "core/miners/miner_export.h"

#include "core/net/miner_ip.h"
#include "core/util/text_helpers.h"

#include <QStringList>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {
const QString noData = QStringLiteral("no data");

// A rate that is not a number sorts as no rate, so the order stays strict.
double hashrateInGhs(const MinerReadings& miner) {
    return hashrateGhsOf(miner).value_or(0.0);
}

int fastestFan(const MinerReadings& miner) {
    int fastest = 0;
    // An absent list and an empty one both give 0; the emptiness test has to come first because
    // first() needs an element.
    if (const auto& fans = miner.fanSpeed; fans && !fans->isEmpty()) {
        fastest = fans->first().rpm;
        for (const auto& fan : *fans)
            fastest = std::max(fastest, fan.rpm);
    }
    return fastest;
}

template <typename T> int order(const T& a, const T& b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

int sign(qint64 v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// Differences are reduced to their sign where the full difference could overflow an int.
int clampDiff(qint64 v) {
    // Values beyond the int range stop at its ends instead of wrapping, so the sign survives:
    // 3,000,000,000 becomes 2,147,483,647, while 150 stays 150.
    return static_cast<int>(
        std::clamp<qint64>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}
} // namespace

std::optional<double> hashrateGhsOf(const MinerReadings& miner) {
    // Infinities are turned away together with NaN, so either counts as a missing rate.
    if (!miner.hashrate || !std::isfinite(*miner.hashrate))
        return std::nullopt;
    // getter() falls back to the same unit, so a reading without one is shown and sorted alike.
    return *miner.hashrate * HrMeasure::getMultiplier(miner.hashrateMeasure.value_or(HrMeasureEnum::tHs));
}

MinerReadings MinerReadings::at(const QString& ip) {
    MinerReadings readings;
    readings.ip = ip;
    // The number is derived from the text only here; code that changes ip later has to set intCode
    // as well.
    readings.intCode = ipToInt(ip);
    return readings;
}

namespace {
using Text = std::optional<QString> (*)(const MinerReadings&);
using Same = bool (*)(const MinerReadings&, const MinerReadings&);
using Compare = int (*)(const MinerReadings&, const MinerReadings&);
using ExportCells = QList<CsvCell> (*)(const MinerReadings&);

// One field as every reader of it sees it.
struct FieldRow {
    MinerFieldEnum field;
    // Stored layout key.
    const char* key;
    const char16_t* title;
    // The display text (absent: "no data"); null for the fields without a description of their
    // own (ip and lockState: the table draws them itself).
    Text text;
    // Whether two readings give the same text, without formatting it: the fleet table keeps the
    // texts it made for a miner while this holds.
    Same same;
    // The field's ascending order; null: by the display text.
    Compare compare;
    bool hiddenByDefault;
    // The spreadsheet: the unit added to the title (a range becomes a min and a max column), and
    // the cells; null cells: the display text, empty without one.
    const char16_t* exportUnit;
    bool exportRange;
    ExportCells exportCells;
};

CsvCell textOf(const std::optional<QString>& text) {
    return text ? CsvCell::textCell(*text) : CsvCell::empty();
}

QList<CsvCell> rangeCells(const std::optional<TempRange>& range) {
    if (!range)
        return {CsvCell::empty(), CsvCell::empty()};
    return {CsvCell::numberCell(range->min), CsvCell::numberCell(range->max)};
}

std::optional<QString> durationText(const std::optional<std::chrono::microseconds>& d) {
    if (d)
        return toUserString(*d);
    return std::nullopt;
}

std::optional<QString> capitalized(const std::optional<QString>& text) {
    if (text)
        return capitalize(*text);
    return std::nullopt;
}

std::optional<QString> rangeText(const std::optional<TempRange>& range) {
    if (range)
        return range->toString();
    return std::nullopt;
}

CsvCell secondsCell(const std::optional<std::chrono::microseconds>& d) {
    return d ? CsvCell::numberCell(double(d->count()) / 1e6, 0) : CsvCell::empty();
}

int ipOrder(const MinerReadings& a, const MinerReadings& b) {
    return order(a.intCode, b.intCode);
}

// Reading members as plain text: shown, compared and exported as they are.
#define VANTORQ_TEXT_FIELD(member)                                                                           \
    [](const MinerReadings& m) -> std::optional<QString> { return m.member; },                               \
        [](const MinerReadings& a, const MinerReadings& b) { return a.member == b.member; }
#define VANTORQ_SAME(member)                                                                                 \
    [](const MinerReadings& a, const MinerReadings& b) { return a.member == b.member; }

constexpr FieldRow rows[] = {
    {MinerFieldEnum::ip, "ip", u"IP", nullptr,
     [](const MinerReadings&, const MinerReadings&) { return true; }, ipOrder, false, nullptr, false,
     [](const MinerReadings& m) -> QList<CsvCell> { return {CsvCell::textCell(m.ip)}; }},
    {MinerFieldEnum::lockState, "lockState", u"Lock state", nullptr,
     [](const MinerReadings&, const MinerReadings&) { return true; },
     [](const MinerReadings& a, const MinerReadings& b) {
         if (a.unlocked == b.unlocked)
             return ipOrder(a, b);
         return a.unlocked ? 1 : -1;
     },
     false, nullptr, false,
     [](const MinerReadings& m) -> QList<CsvCell> {
         return {CsvCell::textCell(m.unlocked ? QStringLiteral("Unlocked") : QStringLiteral("Locked"))};
     }},
    {MinerFieldEnum::model, "model", u"Model", VANTORQ_TEXT_FIELD(model), nullptr, false, nullptr, false,
     nullptr},
    {MinerFieldEnum::uptime, "uptime", u"Uptime",
     [](const MinerReadings& m) { return durationText(m.uptime); }, VANTORQ_SAME(uptime),
     [](const MinerReadings& a, const MinerReadings& b) {
         return order(a.uptime.value_or(std::chrono::microseconds(0)),
                      b.uptime.value_or(std::chrono::microseconds(0)));
     },
     false, u" (s)", false, [](const MinerReadings& m) -> QList<CsvCell> { return {secondsCell(m.uptime)}; }},
    {MinerFieldEnum::hashrate, "hashrate", u"Hashrate",
     [](const MinerReadings& m) -> std::optional<QString> {
         if (auto h = m.hashrate) {
             const auto unit = m.hashrateMeasure.value_or(HrMeasureEnum::tHs);
             return QString::number(*h, 'f', 2) + u' ' + HrMeasure::text(unit);
         }
         return std::nullopt;
     },
     [](const MinerReadings& a, const MinerReadings& b) {
         return a.hashrate == b.hashrate && a.hashrateMeasure == b.hashrateMeasure;
     },
     // The exact rates: a tolerance ("within 1 GH/s is equal") is not transitive, and a sort given
     // such an order can misplace chains of close rates.
     [](const MinerReadings& a, const MinerReadings& b) { return order(hashrateInGhs(a), hashrateInGhs(b)); },
     false, u" (TH/s)", false,
     [](const MinerReadings& m) -> QList<CsvCell> {
         if (const auto ghs = hashrateGhsOf(m))
             return {CsvCell::numberCell(*ghs / 1000.0, 6)};
         return {CsvCell::empty()};
     }},
    {MinerFieldEnum::platform, "platform", u"Platform",
     [](const MinerReadings& m) { return capitalized(m.platform); }, VANTORQ_SAME(platform), nullptr, false,
     nullptr, false, nullptr},
    {MinerFieldEnum::installType, "installType", u"Install type",
     [](const MinerReadings& m) { return capitalized(m.installType); }, VANTORQ_SAME(installType), nullptr,
     false, nullptr, false, nullptr},
    {MinerFieldEnum::firmware, "firmware", u"Firmware", VANTORQ_TEXT_FIELD(firmware), nullptr, false, nullptr,
     false, nullptr},
    {MinerFieldEnum::power, "power", u"Power",
     [](const MinerReadings& m) -> std::optional<QString> {
         if (auto p = m.power)
             return QString::number(*p);
         return std::nullopt;
     },
     VANTORQ_SAME(power),
     [](const MinerReadings& a, const MinerReadings& b) {
         return clampDiff(qint64(a.power.value_or(0)) - b.power.value_or(0));
     },
     false, u" (W)", false,
     [](const MinerReadings& m) -> QList<CsvCell> {
         return {m.power ? CsvCell::numberCell(*m.power, 0) : CsvCell::empty()};
     }},
    {MinerFieldEnum::chipTemp, "chipTemp", u"Chip t\u02DA",
     [](const MinerReadings& m) { return rangeText(m.chipTemp); }, VANTORQ_SAME(chipTemp),
     [](const MinerReadings& a, const MinerReadings& b) {
         return clampDiff(qint64(a.chipTemp ? a.chipTemp->max : 0) - (b.chipTemp ? b.chipTemp->max : 0));
     },
     false, u" (\u00B0C)", true, [](const MinerReadings& m) { return rangeCells(m.chipTemp); }},
    {MinerFieldEnum::boardTemp, "boardTemp", u"Board t\u02DA",
     [](const MinerReadings& m) { return rangeText(m.boardTemp); }, VANTORQ_SAME(boardTemp),
     [](const MinerReadings& a, const MinerReadings& b) {
         return clampDiff(qint64(a.boardTemp ? a.boardTemp->max : 0) - (b.boardTemp ? b.boardTemp->max : 0));
     },
     false, u" (\u00B0C)", true, [](const MinerReadings& m) { return rangeCells(m.boardTemp); }},
    {MinerFieldEnum::fanSpeed, "fanSpeed", u"FAN speed",
     [](const MinerReadings& m) -> std::optional<QString> {
         if (const auto& fans = m.fanSpeed) {
             QStringList parts;
             parts.reserve(fans->size());
             for (const auto& fan : *fans)
                 parts << QString::number(fan.rpm);
             return parts.join(QStringLiteral(" | "));
         }
         return std::nullopt;
     },
     VANTORQ_SAME(fanSpeed),
     [](const MinerReadings& a, const MinerReadings& b) {
         return clampDiff(qint64(fastestFan(a)) - fastestFan(b));
     },
     false, u" (rpm)", false,
     [](const MinerReadings& m) -> QList<CsvCell> {
         // One fan is a number; several stay the table's text.
         if (m.fanSpeed && m.fanSpeed->size() == 1)
             return {CsvCell::numberCell(m.fanSpeed->first().rpm, 0)};
         return {textOf(m[MinerFieldEnum::fanSpeed].getter())};
     }},
    {MinerFieldEnum::poolUrl, "poolUrl", u"Pool URL", VANTORQ_TEXT_FIELD(poolUrl), nullptr, true, nullptr,
     false, nullptr},
    {MinerFieldEnum::worker, "worker", u"Worker", VANTORQ_TEXT_FIELD(worker), nullptr, true, nullptr, false,
     nullptr},
    {MinerFieldEnum::mac, "mac", u"MAC address", VANTORQ_TEXT_FIELD(mac), nullptr, true, nullptr, false,
     nullptr},
    {MinerFieldEnum::hostname, "hostname", u"Hostname", VANTORQ_TEXT_FIELD(hostname), nullptr, true, nullptr,
     false, nullptr},
    {MinerFieldEnum::minerState, "minerState", u"Miner state", VANTORQ_TEXT_FIELD(minerState), nullptr, true,
     nullptr, false, nullptr},
    {MinerFieldEnum::lastError, "lastError", u"Last error", VANTORQ_TEXT_FIELD(lastError), nullptr, true,
     nullptr, false, nullptr},
    {MinerFieldEnum::lastAnswer, "lastAnswer", u"Last answer",
     [](const MinerReadings& m) -> std::optional<QString> {
         if (auto since = m.sinceLastAnswer)
             return toUserString(*since) + QStringLiteral(" ago");
         return std::nullopt;
     },
     VANTORQ_SAME(sinceLastAnswer),
     [](const MinerReadings& a, const MinerReadings& b) {
         return order(a.sinceLastAnswer.value_or(std::chrono::microseconds(0)),
                      b.sinceLastAnswer.value_or(std::chrono::microseconds(0)));
     },
     true, u" (s ago)", false,
     [](const MinerReadings& m) -> QList<CsvCell> { return {secondsCell(m.sinceLastAnswer)}; }},
};
#undef VANTORQ_TEXT_FIELD
#undef VANTORQ_SAME

constexpr bool rowsInFieldOrder() {
    for (int i = 0; i < int(std::size(rows)); ++i) {
        if (static_cast<int>(rows[i].field) != i)
            return false;
    }
    return true;
}
static_assert(std::size(rows) == MinerField::count, "one catalogue row per field");
static_assert(rowsInFieldOrder(), "catalogue rows in the order of MinerFieldEnum");

const FieldRow& rowOf(MinerFieldEnum field) {
    return rows[static_cast<int>(field)];
}
} // namespace

namespace MinerField {
QString getStringValue(MinerFieldEnum field) {
    return QString::fromUtf16(rowOf(field).title);
}

const std::array<MinerFieldEnum, count>& all() {
    static const std::array<MinerFieldEnum, count> fields = [] {
        std::array<MinerFieldEnum, count> list{};
        for (int i = 0; i < count; ++i)
            list[i] = rows[i].field;
        return list;
    }();
    return fields;
}

QString key(MinerFieldEnum field) {
    return QString::fromLatin1(rowOf(field).key);
}

bool hiddenByDefault(MinerFieldEnum field) {
    return rowOf(field).hiddenByDefault;
}

int compare(MinerFieldEnum field, const MinerReadings& a, const MinerReadings& b) {
    if (const Compare fn = rowOf(field).compare)
        return fn(a, b);
    return a[field].compareTo(b);
}
} // namespace MinerField

namespace MinerExport {
QStringList titles(MinerFieldEnum field) {
    const FieldRow& row = rowOf(field);
    const QString title = QString::fromUtf16(row.title);
    const QString unit = row.exportUnit ? QString::fromUtf16(row.exportUnit) : QString();
    if (row.exportRange)
        return {title + QStringLiteral(" min") + unit, title + QStringLiteral(" max") + unit};
    return {title + unit};
}

QList<CsvCell> cells(MinerFieldEnum field, const MinerReadings& miner) {
    if (const ExportCells fn = rowOf(field).exportCells)
        return fn(miner);
    return {textOf(miner[field].getter())};
}
} // namespace MinerExport

MinerFieldDescription MinerReadings::operator[](MinerFieldEnum field) const {
    if (!rowOf(field).text)
        return MinerFieldDescription::empty(field);
    return MinerFieldDescription(field, this);
}

std::optional<QString> MinerFieldDescription::getter() const {
    if (!owner_)
        return noData;
    return rowOf(field_).text(*owner_);
}

bool MinerFieldDescription::sameTextAs(const MinerReadings& other) const {
    if (!owner_)
        return true;
    return rowOf(field_).same(*owner_, other);
}

bool MinerFieldDescription::hasCompare() const {
    return owner_ && rowOf(field_).compare;
}

QString MinerFieldDescription::displayValue() const {
    return getter().value_or(noData);
}

int MinerFieldDescription::compareTo(const MinerReadings& other) const {
    if (!hasCompare()) {
        const QString own = displayValue();
        const QString theirs = other[field_].displayValue();
        return sign(QString::compare(own, theirs, Qt::CaseSensitive));
    }
    return rowOf(field_).compare(*owner_, other);
}
