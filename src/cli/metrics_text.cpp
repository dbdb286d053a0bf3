#include "cli/metrics_text.h"

#include "core/miners/fleet_totals.h"

#include <QLocale>
#include <algorithm>

namespace {
// A whole 65.0 becomes 65, while 0.25 keeps its fraction in the shortest form that reads back as
// the same double.
QByteArray number(double value) {
    // Most readings are whole numbers: written without the shortest-decimal search.
    if (value == double(qint64(value)) && value > -1e15 && value < 1e15)
        return QByteArray::number(qint64(value));
    return QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

// Call once per metric, before its samples. The help text is written unescaped, so it must not
// contain a backslash or a line feed.
void family(QByteArray& out, const char* name, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += " gauge\n";
}

// Both label arguments go out as they are: values must already be escaped, and extraLabel brings
// its own leading comma or is empty. Labels ending in firmware="x" with ,bound="min" and 55 give
// firmware="x",bound="min"} 55.
void sample(QByteArray& out, const char* name, const QByteArray& labels, const QByteArray& extraLabel,
            double value) {
    out += name;
    out += '{';
    out += labels;
    out += extraLabel;
    out += "} ";
    out += number(value);
    out += '\n';
}

// One per-miner gauge: `value` gives the miner's sample or absent.
template <typename Value>
void minerFamily(QByteArray& out, const char* name, const char* help, const QList<MinerReadings>& miners,
                 const QList<QByteArray>& labels, Value value) {
    // The header is written even when no miner has a value. labels must hold one entry per miner
    // in the same order, since both lists are read with one index.
    family(out, name, help);
    for (qsizetype i = 0; i < miners.size(); ++i) {
        // Tests presence, not the number, so a reading of 0 still gets its sample.
        if (const std::optional<double> v = value(miners[i]))
            sample(out, name, labels[i], QByteArray(), *v);
    }
}

// The member pointer selects which range to read, so chip and board temperatures share this code.
// A range gives two samples that differ only in the bound label, and a miner without one gives
// none.
void temperatureFamily(QByteArray& out, const char* name, const char* help,
                       const QList<MinerReadings>& miners, const QList<QByteArray>& labels,
                       std::optional<TempRange> MinerReadings::*member) {
    family(out, name, help);
    for (qsizetype i = 0; i < miners.size(); ++i) {
        if (const auto& range = miners[i].*member) {
            sample(out, name, labels[i], QByteArrayLiteral(",bound=\"min\""), range->min);
            sample(out, name, labels[i], QByteArrayLiteral(",bound=\"max\""), range->max);
        }
    }
}

// An absent value leaves out the header as well, unlike the miners' families.
void instanceGauge(QByteArray& out, const char* name, const char* help, std::optional<double> value) {
    if (!value)
        return;
    family(out, name, help);
    out += name;
    out += ' ';
    out += number(*value);
    out += '\n';
}
} // namespace

namespace MetricsText {
QByteArray escapeLabelValue(const QString& value) {
    // Control characters are dropped (a line feed is kept, escaped, as the format has a way to write
    // it); the value is cut to its first characters, with an ellipsis where it was cut.
    QString kept;
    qsizetype characters = 0;
    // Where the last character that still fits the bound with an ellipsis after it ends.
    qsizetype cutAt = 0;
    for (qsizetype i = 0; i < value.size() && characters <= maxLabelCharacters; ++i) {
        const bool pair = value[i].isHighSurrogate() && i + 1 < value.size() && value[i + 1].isLowSurrogate();
        const char16_t c = value[i].unicode();
        if ((c < 0x20 && c != u'\n') || (c >= 0x7f && c <= 0x9f))
            continue;
        kept += value[i];
        if (pair)
            kept += value[++i];
        if (++characters == maxLabelCharacters - 1)
            cutAt = kept.size();
    }
    if (characters > maxLabelCharacters) {
        kept.truncate(cutAt);
        kept += QChar(0x2026);
    }
    QByteArray out;
    const QByteArray utf8 = kept.toUtf8();
    out.reserve(utf8.size() + 8);
    for (const char c : utf8) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

QByteArray render(const QList<MinerReadings>& miners, const InstanceFigures& instance) {
    return renderMiners(miners) + renderInstance(instance);
}

QByteArray renderMiners(const QList<MinerReadings>& miners) {
    QList<QByteArray> labels;
    labels.reserve(miners.size());
    for (const MinerReadings& miner : miners) {
        // The pieces open and close each other's quotes, so their order matters: each following
        // text starts by closing the value before it. A missing model or firmware becomes an empty
        // label value, which keeps the label set the same for every miner.
        QByteArray text = "address=\"" + escapeLabelValue(miner.ip);
        text += "\",model=\"" + escapeLabelValue(miner.model.value_or(QString()));
        text += "\",kind=\"" + escapeLabelValue(miner.kindName);
        text += "\",firmware=\"" + escapeLabelValue(miner.firmware.value_or(QString())) + '"';
        labels.append(std::move(text));
    }

    // For 100 miners the reservation comes to 162,048 bytes, which spares repeated growth; a
    // longer text still fits by growing.
    QByteArray out;
    // About ten series of some 150 bytes per miner.
    out.reserve(miners.size() * 1600 + 2048);
    minerFamily(out, "vantorq_miner_up", "Whether the miner answered its last refresh (1) or not (0).",
                miners, labels,
                [](const MinerReadings& m) { return std::optional<double>(m.notRespondingCount == 0); });
    minerFamily(out, "vantorq_miner_hashrate_hashes_per_second",
                "Hash rate the miner reports, in hashes per second.", miners, labels,
                [](const MinerReadings& m) -> std::optional<double> {
                    // The reading is in units of 1e9 hashes per second: 110,000 becomes 1.1e14,
                    // which number still writes out as a whole number.
                    if (const auto ghs = hashrateGhsOf(m))
                        return *ghs * 1e9;
                    return std::nullopt;
                });
    temperatureFamily(out, "vantorq_miner_chip_temperature_celsius",
                      "Lowest and highest chip temperature of the miner.", miners, labels,
                      &MinerReadings::chipTemp);
    temperatureFamily(out, "vantorq_miner_board_temperature_celsius",
                      "Lowest and highest board temperature of the miner.", miners, labels,
                      &MinerReadings::boardTemp);
    family(out, "vantorq_miner_fan_speed_rpm", "Speed of each fan of the miner, in revolutions per minute.");
    // Written as its own loop because one miner can have several samples here. Fans are numbered
    // from 1 in list order, and a miner without fan readings is skipped.
    for (qsizetype i = 0; i < miners.size(); ++i) {
        if (!miners[i].fanSpeed)
            continue;
        const QList<Fan>& fans = *miners[i].fanSpeed;
        for (qsizetype f = 0; f < fans.size(); ++f)
            sample(out, "vantorq_miner_fan_speed_rpm", labels[i], ",fan=\"" + QByteArray::number(f + 1) + '"',
                   fans[f].rpm);
    }
    minerFamily(out, "vantorq_miner_power_watts", "Power the miner reports drawing.", miners, labels,
                [](const MinerReadings& m) -> std::optional<double> {
                    if (m.power)
                        return *m.power;
                    return std::nullopt;
                });
    minerFamily(out, "vantorq_miner_uptime_seconds", "Time since the miner started.", miners, labels,
                [](const MinerReadings& m) -> std::optional<double> {
                    // Uptime is counted in microseconds, so 90,500,000 is written as 90.5 seconds.
                    if (m.uptime)
                        return double(m.uptime->count()) / 1e6;
                    return std::nullopt;
                });
    minerFamily(out, "vantorq_miner_missed_refreshes", "Refreshes in a row the miner did not answer.", miners,
                labels, [](const MinerReadings& m) { return std::optional<double>(m.notRespondingCount); });
    minerFamily(out, "vantorq_miner_locked",
                "Whether the miner's management interface is locked to this instance (1) or unlocked (0).",
                miners, labels, [](const MinerReadings& m) { return std::optional<double>(!m.unlocked); });
    return out;
}

QByteArray renderInstance(const InstanceFigures& instance) {
    QByteArray out;
    // The two counts are written even when zero; the durations appear only once a task of their
    // kind has finished.
    instanceGauge(out, "vantorq_miners_known", "Miners this instance knows.", double(instance.minersKnown));
    instanceGauge(out, "vantorq_scan_duration_seconds", "Duration of the last finished discovery.",
                  instance.scanDurationSeconds);
    instanceGauge(out, "vantorq_refresh_duration_seconds",
                  "Duration of the last finished refresh of the known miners.",
                  instance.refreshDurationSeconds);
    instanceGauge(out, "vantorq_iterations_in_flight", "Miner exchanges and probes running at this moment.",
                  double(instance.iterationsInFlight));
    return out;
}
} // namespace MetricsText
