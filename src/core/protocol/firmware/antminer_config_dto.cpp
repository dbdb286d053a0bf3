/*
 * Maps the firmware's configuration documents between JSON and their C++ records. Most of it is
 * tables that pair a JSON key with a member; the time-zone table has a hand-written codec instead,
 * because it travels as a list of [zone, label] pairs rather than as an object. That codec fills
 * an AntminerTimezoneTable through set, which keeps each zone unique, and writes it back from the
 * entries in their stored order. The functions at the end build a pool record from the common pool
 * type and make changed copies of a configuration, leaving the original as it was.
 */
#include "core/protocol/firmware/antminer_config_dto.h"

using json::Codec;
using json::field;
using json::JsonDecodeException;

// Goes through set rather than filling the list directly, so a zone given twice in the initialiser
// ends up as one entry with the later label.
AntminerTimezoneTable::AntminerTimezoneTable(std::initializer_list<Entry> entries) {
    for (const auto& [zone, label] : entries)
        set(zone, label);
}

// Keeps at most one entry per zone. A known zone gets the new label but stays at its old position;
// a new one goes to the end. With Z1 and Z2 as two zones, setting Z1 to "a", Z2 to "b" and Z1 to
// "c" leaves Z1 "c", then Z2 "b".
void AntminerTimezoneTable::set(AntminerTimezoneEnum zone, const QString& label) {
    for (auto& entry : entries_) {
        if (entry.first == zone) {
            entry.second = label;
            return;
        }
    }
    entries_.append({zone, label});
}

// Searches from the front; since set never stores a zone twice, the first match is the only one.
// Nothing is returned for a zone that is not in the table, which differs from a zone whose label
// is empty.
std::optional<QString> AntminerTimezoneTable::label(AntminerTimezoneEnum zone) const {
    for (const auto& entry : entries_)
        if (entry.first == zone)
            return entry.second;
    return std::nullopt;
}

// One bad pair fails the whole table: the exception leaves the loop and the entries read so far
// are discarded. An empty list is valid and gives an empty table.
AntminerTimezoneTable Codec<AntminerTimezoneTable>::read(json::JsonRef value) {
    if (!value.isArray())
        json::throwWrongType(value, "a list");
    AntminerTimezoneTable table;
    // Counts along with the loop only to name the failing pair in an error.
    qsizetype i = 0;
    for (const json::JsonRef pair : value.elements()) {
        try {
            if (!pair.isArray())
                json::throwWrongType(pair, "a [zone, label] pair");
            // Only fewer than two elements is an error; elements after the second are ignored and
            // so do not come back when the table is written.
            if (pair.size() < 2)
                throw JsonDecodeException(
                    {}, QStringLiteral("expected a [zone, label] pair, got %1 element(s)").arg(pair.size()));
            // The zone must be one its enum codec accepts, while the label goes through textOfAny.
            // A repeated zone is not an error here: set lets the later label win.
            table.set(Codec<AntminerTimezoneEnum>::read(pair.at(0)), json::textOfAny(pair.at(1)));
        } catch (const JsonDecodeException& error) {
            // Adds the position to the error on its way out, counted from 0, so a fault in the
            // third pair is reported within "[2]". Errors of the shape checks above and of the
            // zone codec both pass through here.
            throw error.within(u'[' + QString::number(i) + u']');
        }
        // Reached only after a pair was stored, so during a failure the counter still holds the
        // index of the pair being read.
        ++i;
    }
    return table;
}

// Writes the pairs in entry order, so a list of distinct zones keeps its order through a read and
// a write, while repeated zones come back as a single pair.
QJsonValue Codec<AntminerTimezoneTable>::write(const AntminerTimezoneTable& table) {
    QJsonArray pairs;
    for (const auto& [zone, label] : table.entries())
        pairs.append(QJsonArray{json::enumText(zone), label});
    return pairs;
}

// In these tables the string is the key in the device's JSON and the pointer names the member that
// holds its value. Members can be renamed freely, but changing a string changes the format
// exchanged with the miner; the two often differ, as in "fan_min_count" and fanMinCount.
// AntminerViewConfigDto and AntminerInputConfigDto list the same seven keys in separate tables, so
// a key added to one does not appear in the other.
VANTORQ_JSON_FIELDS(AntminerConfigMinerCoolingModeDto,
                    field("name", &AntminerConfigMinerCoolingModeDto::name),
                    field("param", &AntminerConfigMinerCoolingModeDto::param))

VANTORQ_JSON_FIELDS(AntminerConfigMinerCoolingDto,
                    field("fan_min_count", &AntminerConfigMinerCoolingDto::fanMinCount),
                    field("fan_min_duty", &AntminerConfigMinerCoolingDto::fanMinDuty),
                    field("mode", &AntminerConfigMinerCoolingDto::mode))

VANTORQ_JSON_FIELDS(AntminerConfigMinerDevfeeDto, field("region", &AntminerConfigMinerDevfeeDto::region))

VANTORQ_JSON_FIELDS(AntminerConfigMinerHotelFeePoolDto,
                    field("percent", &AntminerConfigMinerHotelFeePoolDto::percent),
                    field("url", &AntminerConfigMinerHotelFeePoolDto::url),
                    field("worker", &AntminerConfigMinerHotelFeePoolDto::worker))

VANTORQ_JSON_FIELDS(AntminerConfigMinerHotelFeeDto, field("enable", &AntminerConfigMinerHotelFeeDto::enable),
                    field("pool", &AntminerConfigMinerHotelFeeDto::pool))

VANTORQ_JSON_FIELDS(
    AntminerConfigMinerMiscDto, field("asic_boost", &AntminerConfigMinerMiscDto::asicBoost),
    field("bitmain_disable_volt_comp", &AntminerConfigMinerMiscDto::bitmainDisableVoltComp),
    field("disable_chain_break_protection", &AntminerConfigMinerMiscDto::disableChainBreakProtection),
    field("disable_restart_unbalanced", &AntminerConfigMinerMiscDto::disableRestartUnbalanced),
    field("higher_volt_offset", &AntminerConfigMinerMiscDto::higherVoltOffset),
    field("max_restart_attempts", &AntminerConfigMinerMiscDto::maxRestartAttempts),
    field("quick_start", &AntminerConfigMinerMiscDto::quickStart),
    field("restart_hashrate", &AntminerConfigMinerMiscDto::restartHashrate),
    field("restart_temp", &AntminerConfigMinerMiscDto::restartTemp),
    field("tuner_bad_chip_hr_threshold", &AntminerConfigMinerMiscDto::tunerBadChipHrThreshold))

VANTORQ_JSON_FIELDS(AntminerConfigMinerOverclockGlobals,
                    field("freq", &AntminerConfigMinerOverclockGlobals::freq),
                    field("volt", &AntminerConfigMinerOverclockGlobals::volt))

VANTORQ_JSON_FIELDS(AntminerConfigMinerOverclockChain,
                    field("chips", &AntminerConfigMinerOverclockChain::chips),
                    field("disabled", &AntminerConfigMinerOverclockChain::disabled),
                    field("freq", &AntminerConfigMinerOverclockChain::freq))

VANTORQ_JSON_FIELDS(AntminerConfigMinerOverclockDto,
                    field("chains", &AntminerConfigMinerOverclockDto::chains),
                    field("globals", &AntminerConfigMinerOverclockDto::globals),
                    field("modded_psu", &AntminerConfigMinerOverclockDto::moddedPsu),
                    field("preset", &AntminerConfigMinerOverclockDto::preset))

VANTORQ_JSON_FIELDS(AntminerMinerConfigPoolDto, field("pass", &AntminerMinerConfigPoolDto::pass),
                    field("url", &AntminerMinerConfigPoolDto::url),
                    field("user", &AntminerMinerConfigPoolDto::user))

VANTORQ_JSON_FIELDS(AntminerMinerConfigDto, field("cooling", &AntminerMinerConfigDto::cooling),
                    field("devfee", &AntminerMinerConfigDto::devfee),
                    field("hotel_fee", &AntminerMinerConfigDto::hotelFee),
                    field("misc", &AntminerMinerConfigDto::misc),
                    field("overclock", &AntminerMinerConfigDto::overclock),
                    field("pools", &AntminerMinerConfigDto::pools))

VANTORQ_JSON_FIELDS(AntminerConfigNetworkDto, field("dhcp", &AntminerConfigNetworkDto::dhcp),
                    field("dnsservers", &AntminerConfigNetworkDto::dnsservers),
                    field("gateway", &AntminerConfigNetworkDto::gateway),
                    field("hostname", &AntminerConfigNetworkDto::hostname),
                    field("ipaddress", &AntminerConfigNetworkDto::ipaddress),
                    field("netmask", &AntminerConfigNetworkDto::netmask),
                    field("enable_network_check", &AntminerConfigNetworkDto::enableNetworkCheck))

VANTORQ_JSON_FIELDS(AntminerConfigPasswordDto, field("current", &AntminerConfigPasswordDto::current),
                    field("pw", &AntminerConfigPasswordDto::pw))

VANTORQ_JSON_FIELDS(AntminerConfigRegionalTimezoneCurrentDto,
                    field("current", &AntminerConfigRegionalTimezoneCurrentDto::current))

VANTORQ_JSON_FIELDS(AntminerConfigRegionalTimezoneDto,
                    field("timezone", &AntminerConfigRegionalTimezoneDto::timezone))

VANTORQ_JSON_FIELDS(AntminerConfigRegionalDto, field("timezone", &AntminerConfigRegionalDto::timezone))

VANTORQ_JSON_FIELDS(AntminerConfigSshDto, field("enabled", &AntminerConfigSshDto::enabled),
                    field("port", &AntminerConfigSshDto::port))

VANTORQ_JSON_FIELDS(AntminerOverclockDto, field("default_freq", &AntminerOverclockDto::defaultFreq),
                    field("default_voltage", &AntminerOverclockDto::defaultVoltage),
                    field("max_freq", &AntminerOverclockDto::maxFreq),
                    field("max_voltage", &AntminerOverclockDto::maxVoltage),
                    field("max_voltage_stock_psu", &AntminerOverclockDto::maxVoltageStockPsu),
                    field("min_freq", &AntminerOverclockDto::minFreq),
                    field("min_voltage", &AntminerOverclockDto::minVoltage),
                    field("warn_freq", &AntminerOverclockDto::warnFreq))

VANTORQ_JSON_FIELDS(AntminerConfigUiConstsDto, field("cooling", &AntminerConfigUiConstsDto::cooling),
                    field("overclock", &AntminerConfigUiConstsDto::overclock),
                    field("timezones", &AntminerConfigUiConstsDto::timezones))

VANTORQ_JSON_FIELDS(AntminerConfigUiDto, field("consts", &AntminerConfigUiDto::consts),
                    field("dark_side_pane", &AntminerConfigUiDto::darkSidePane),
                    field("disable_animation", &AntminerConfigUiDto::disableAnimation),
                    field("locale", &AntminerConfigUiDto::locale),
                    field("theme", &AntminerConfigUiDto::theme),
                    field("timezone", &AntminerConfigUiDto::timezone))

VANTORQ_JSON_FIELDS(AntminerConfigLayoutDto, field("lg", &AntminerConfigLayoutDto::lg),
                    field("md", &AntminerConfigLayoutDto::md), field("sm", &AntminerConfigLayoutDto::sm),
                    field("xs", &AntminerConfigLayoutDto::xs), field("xxs", &AntminerConfigLayoutDto::xxs))

VANTORQ_JSON_FIELDS(AntminerViewConfigDto, field("layout", &AntminerViewConfigDto::layout),
                    field("miner", &AntminerViewConfigDto::miner),
                    field("network", &AntminerViewConfigDto::network),
                    field("password", &AntminerViewConfigDto::password),
                    field("regional", &AntminerViewConfigDto::regional),
                    field("ssh", &AntminerViewConfigDto::ssh), field("ui", &AntminerViewConfigDto::ui))

VANTORQ_JSON_FIELDS(AntminerInputConfigDto, field("layout", &AntminerInputConfigDto::layout),
                    field("miner", &AntminerInputConfigDto::miner),
                    field("network", &AntminerInputConfigDto::network),
                    field("password", &AntminerInputConfigDto::password),
                    field("regional", &AntminerInputConfigDto::regional),
                    field("ssh", &AntminerInputConfigDto::ssh), field("ui", &AntminerInputConfigDto::ui))

AntminerMinerConfigPoolDto AntminerMinerConfigPoolDto::fromBaseMinerPool(const BaseMinerPool& pool) {
    // The values are matched by position, not by name: password, url and user must stay in the
    // order of the record's pass, url and user.
    return {pool.password, pool.url, pool.user};
}

// Gives a copy with another layout and leaves this object untouched. An absent newLayout means
// "keep the present one", not "remove it", so this function cannot clear a layout.
AntminerViewConfigDto
AntminerViewConfigDto::withLayout(std::optional<AntminerConfigLayoutDto> newLayout) const {
    AntminerViewConfigDto copy = *this;
    if (newLayout)
        copy.layout = std::move(newLayout);
    return copy;
}

// Follows the same rule as the view configuration: an absent argument keeps the layout already
// there. To drop it, call reset.
AntminerInputConfigDto
AntminerInputConfigDto::withLayout(std::optional<AntminerConfigLayoutDto> newLayout) const {
    AntminerInputConfigDto copy = *this;
    if (newLayout)
        copy.layout = std::move(newLayout);
    return copy;
}

// Clears the layout only; the miner, network, password and all other parts are carried over into
// the copy. This is the counterpart to withLayout: calling withLayout on the result with an absent
// value leaves it without a layout.
AntminerInputConfigDto AntminerInputConfigDto::reset() const {
    AntminerInputConfigDto copy = *this;
    copy.layout.reset();
    return copy;
}
