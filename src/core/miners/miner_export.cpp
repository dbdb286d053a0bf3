/*
 * Turns a table field into spreadsheet columns in two matching steps: titles() names the columns
 * and cells() fills them for one miner. Both must yield the same number of entries for a field,
 * two for a temperature range and one otherwise, or values would slide under the wrong titles. An
 * absent reading therefore still takes up its cells.
 */
#include "core/miners/miner_export.h"

#include "core/miners/fleet_totals.h"

namespace {
CsvCell textOf(const std::optional<QString>& text) {
    return text ? CsvCell::textCell(*text) : CsvCell::empty();
}

QList<CsvCell> rangeCells(const std::optional<TempRange>& range) {
    if (!range)
        return {CsvCell::empty(), CsvCell::empty()};
    return {CsvCell::numberCell(range->min), CsvCell::numberCell(range->max)};
}
} // namespace

namespace MinerExport {
QStringList titles(MinerFieldEnum field) {
    const QString title = MinerField::getStringValue(field);
    switch (field) {
    case MinerFieldEnum::uptime:
        return {title + QStringLiteral(" (s)")};
    case MinerFieldEnum::hashrate:
        return {title + QStringLiteral(" (TH/s)")};
    case MinerFieldEnum::power:
        return {title + QStringLiteral(" (W)")};
    case MinerFieldEnum::chipTemp:
    case MinerFieldEnum::boardTemp:
        return {title + QStringLiteral(" min (\u00B0C)"), title + QStringLiteral(" max (\u00B0C)")};
    case MinerFieldEnum::fanSpeed:
        return {title + QStringLiteral(" (rpm)")};
    case MinerFieldEnum::lastAnswer:
        return {title + QStringLiteral(" (s ago)")};
    default:
        return {title};
    }
}

QList<CsvCell> cells(MinerFieldEnum field, const MinerReadings& miner) {
    switch (field) {
    case MinerFieldEnum::ip:
        return {CsvCell::textCell(miner.ip)};
    case MinerFieldEnum::lockState:
        return {CsvCell::textCell(miner.unlocked ? QStringLiteral("Unlocked") : QStringLiteral("Locked"))};
    // The reading is in microseconds and the title promises seconds: 90000000 becomes 90.
    case MinerFieldEnum::uptime:
        if (miner.uptime)
            return {CsvCell::numberCell(double(miner.uptime->count()) / 1e6, 0)};
        return {CsvCell::empty()};
    case MinerFieldEnum::hashrate:
        // From GH/s to the TH/s of the title: 13500 becomes 13.5.
        if (const auto ghs = hashrateGhsOf(miner))
            return {CsvCell::numberCell(*ghs / 1000.0, 6)};
        return {CsvCell::empty()};
    case MinerFieldEnum::power:
        if (miner.power)
            return {CsvCell::numberCell(*miner.power, 0)};
        return {CsvCell::empty()};
    case MinerFieldEnum::chipTemp:
        return rangeCells(miner.chipTemp);
    case MinerFieldEnum::boardTemp:
        return rangeCells(miner.boardTemp);
    case MinerFieldEnum::lastAnswer:
        if (miner.sinceLastAnswer)
            return {CsvCell::numberCell(double(miner.sinceLastAnswer->count()) / 1e6, 0)};
        return {CsvCell::empty()};
    // One fan gives a number that a spreadsheet can calculate with. Several speeds do not fit one
    // numeric cell, so they go out as the field's text, as does an empty or absent list.
    case MinerFieldEnum::fanSpeed:
        if (miner.fanSpeed && miner.fanSpeed->size() == 1)
            return {CsvCell::numberCell(miner.fanSpeed->first().rpm, 0)};
        return {textOf(miner[field].getter())};
    // The remaining fields export the text their getter gives, or an empty cell when it gives
    // none.
    default:
        return {textOf(miner[field].getter())};
    }
}
} // namespace MinerExport
