/*
 * Declares the typed records that a device's settings JSON is decoded into and written from. The
 * enums get their wire texts from json::EnumTexts tables, and small records nest into the miner,
 * network, regional, ssh and ui branches that the two roots assemble. AntminerRepository decodes a
 * settings answer into the view root and sends the input root's toJsonText() as the body of a
 * save. A std::optional member keeps "absent" apart from 0, false or an empty text; a plain member
 * has no such state and holds its initialiser until something fills it.
 */
#pragma once

// The firmware's settings tree. AntminerViewConfigDto is read from GET /api/v1/settings (its layout
// from GET /api/v1/layout); AntminerInputConfigDto is the body of POST /api/v1/settings. Both share
// the same inner records and differ only in which top-level members are required. Field tables live
// in antminer_config_dto.cpp.

#include "core/protocol/firmware/antminer_monitoring_dto.h"
#include "core/protocol/json/json_record.h"
#include "core/values/miner_values.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <utility>

// Values that are C++ keywords carry a trailing underscore; their texts are unchanged.
enum class AntminerConfigMinerCoolingModeEnum { auto_, manual, immers };
enum class AntminerConfigMinerDevfeeRegionEnum { auto_, eu, us, cn, reserve };
enum class AntminerConfigUiLocalEnum { ru, en };
enum class AntminerConfigUiThemeEnum { light, dark, auto_ };
// Whole hours only, from GMT-11 to GMT+12. The underlying number is not the offset: gmtPlus1 is 0,
// gmt is 12 and gmtMinus11 is 23, so never compute an hour from it or cast an hour to it.
enum class AntminerTimezoneEnum {
    gmtPlus1,
    gmtPlus2,
    gmtPlus3,
    gmtPlus4,
    gmtPlus5,
    gmtPlus6,
    gmtPlus7,
    gmtPlus8,
    gmtPlus9,
    gmtPlus10,
    gmtPlus11,
    gmtPlus12,
    gmt,
    gmtMinus1,
    gmtMinus2,
    gmtMinus3,
    gmtMinus4,
    gmtMinus5,
    gmtMinus6,
    gmtMinus7,
    gmtMinus8,
    gmtMinus9,
    gmtMinus10,
    gmtMinus11
};

// The array size is written by hand here and in the tables below. A new enumerator needs both a
// new pair and a larger size: too many pairs fail to compile, but a size left too large compiles
// and fills the rest with the zero enumerator and a null text.
template <> struct json::EnumTexts<AntminerConfigMinerCoolingModeEnum> {
    using E = AntminerConfigMinerCoolingModeEnum;
    static constexpr std::array<std::pair<E, const char*>, 3> entries{
        {{E::auto_, "auto"}, {E::manual, "manual"}, {E::immers, "immers"}}};
};

template <> struct json::EnumTexts<AntminerConfigMinerDevfeeRegionEnum> {
    using E = AntminerConfigMinerDevfeeRegionEnum;
    static constexpr std::array<std::pair<E, const char*>, 5> entries{
        {{E::auto_, "auto"}, {E::eu, "eu"}, {E::us, "us"}, {E::cn, "cn"}, {E::reserve, "reserve"}}};
};

template <> struct json::EnumTexts<AntminerConfigUiLocalEnum> {
    using E = AntminerConfigUiLocalEnum;
    static constexpr std::array<std::pair<E, const char*>, 2> entries{{{E::ru, "ru"}, {E::en, "en"}}};
};

template <> struct json::EnumTexts<AntminerConfigUiThemeEnum> {
    using E = AntminerConfigUiThemeEnum;
    static constexpr std::array<std::pair<E, const char*>, 3> entries{
        {{E::light, "light"}, {E::dark, "dark"}, {E::auto_, "auto"}}};
};

template <> struct json::EnumTexts<AntminerTimezoneEnum> {
    using E = AntminerTimezoneEnum;
    static constexpr std::array<std::pair<E, const char*>, 24> entries{{
        {E::gmtPlus1, "GMT+1"},   {E::gmtPlus2, "GMT+2"},    {E::gmtPlus3, "GMT+3"},
        {E::gmtPlus4, "GMT+4"},   {E::gmtPlus5, "GMT+5"},    {E::gmtPlus6, "GMT+6"},
        {E::gmtPlus7, "GMT+7"},   {E::gmtPlus8, "GMT+8"},    {E::gmtPlus9, "GMT+9"},
        {E::gmtPlus10, "GMT+10"}, {E::gmtPlus11, "GMT+11"},  {E::gmtPlus12, "GMT+12"},
        {E::gmt, "GMT"},          {E::gmtMinus1, "GMT-1"},   {E::gmtMinus2, "GMT-2"},
        {E::gmtMinus3, "GMT-3"},  {E::gmtMinus4, "GMT-4"},   {E::gmtMinus5, "GMT-5"},
        {E::gmtMinus6, "GMT-6"},  {E::gmtMinus7, "GMT-7"},   {E::gmtMinus8, "GMT-8"},
        {E::gmtMinus9, "GMT-9"},  {E::gmtMinus10, "GMT-10"}, {E::gmtMinus11, "GMT-11"},
    }};
};

// Zone to label, in the order the device listed them; a later pair for the same zone replaces the
// earlier label in place. On the wire: a list of [zone text, label] pairs.
class AntminerTimezoneTable {
public:
    using Entry = std::pair<AntminerTimezoneEnum, QString>;
    // Declaring the list constructor suppresses the implicit default one, which
    // AntminerConfigUiConstsDto needs for its timezones member.
    AntminerTimezoneTable() = default;
    AntminerTimezoneTable(std::initializer_list<Entry> entries);

    void set(AntminerTimezoneEnum zone, const QString& label);
    // The optional tells a zone without an entry from one whose label is an empty text.
    std::optional<QString> label(AntminerTimezoneEnum zone) const;
    // A reference to the table's own list: it shows later changes by set and must not outlive the
    // table.
    const QList<Entry>& entries() const { return entries_; }
    qsizetype size() const { return entries_.size(); }
    // Compares the entries in order, so two tables with the same pairs listed differently are
    // unequal.
    bool operator==(const AntminerTimezoneTable&) const = default;

private:
    QList<Entry> entries_;
};

// The table needs its own codec because it is a list on the wire, not an object with named
// members. A QJsonObject would also sort its keys and lose the device's order.
template <> struct json::Codec<AntminerTimezoneTable> {
    static AntminerTimezoneTable read(json::JsonRef value);
    static QJsonValue write(const AntminerTimezoneTable& table);
};

struct AntminerConfigMinerCoolingModeDto {
    AntminerConfigMinerCoolingModeEnum name = AntminerConfigMinerCoolingModeEnum::auto_;
    std::optional<int> param;
    VANTORQ_JSON_RECORD(AntminerConfigMinerCoolingModeDto)
};

// Both fan minimums are plain numbers, so a record built just to set the mode also holds 0 and 0.
// Start from the device's current values when only one member is to change.
struct AntminerConfigMinerCoolingDto {
    int fanMinCount = 0;
    int fanMinDuty = 0;
    std::optional<AntminerConfigMinerCoolingModeDto> mode;
    VANTORQ_JSON_RECORD(AntminerConfigMinerCoolingDto)
};

struct AntminerConfigMinerDevfeeDto {
    AntminerConfigMinerDevfeeRegionEnum region = AntminerConfigMinerDevfeeRegionEnum::auto_;
    VANTORQ_JSON_RECORD(AntminerConfigMinerDevfeeDto)
};

struct AntminerConfigMinerHotelFeePoolDto {
    double percent = 0;
    QString url;
    QString worker;
    VANTORQ_JSON_RECORD(AntminerConfigMinerHotelFeePoolDto)
};

// The pool is present even while enable is false; in a fresh record it has percent 0 and empty
// texts.
struct AntminerConfigMinerHotelFeeDto {
    bool enable = false;
    AntminerConfigMinerHotelFeePoolDto pool;
    VANTORQ_JSON_RECORD(AntminerConfigMinerHotelFeeDto)
};

// Each flag has three states: absent, false and true. Testing the optional itself asks only for
// presence: with quickStart set to false, "if (misc.quickStart)" still passes. Read the value
// through value_or or after a presence check.
struct AntminerConfigMinerMiscDto {
    std::optional<bool> asicBoost;
    std::optional<bool> bitmainDisableVoltComp;
    std::optional<bool> disableChainBreakProtection;
    std::optional<bool> disableRestartUnbalanced;
    std::optional<int> higherVoltOffset;
    std::optional<int> maxRestartAttempts;
    std::optional<bool> quickStart;
    std::optional<int> restartHashrate;
    std::optional<int> restartTemp;
    std::optional<int> tunerBadChipHrThreshold;
    VANTORQ_JSON_RECORD(AntminerConfigMinerMiscDto)
};

struct AntminerConfigMinerOverclockGlobals {
    std::optional<int> freq;
    std::optional<int> volt;
    VANTORQ_JSON_RECORD(AntminerConfigMinerOverclockGlobals)
};

// A chain carries no id, so its position in the chains list is all that tells it from its
// neighbours here. Removing or reordering an entry shifts the ones after it. For chips, an absent
// list and an empty list are different values.
struct AntminerConfigMinerOverclockChain {
    std::optional<QList<int>> chips;
    std::optional<bool> disabled;
    std::optional<int> freq;
    VANTORQ_JSON_RECORD(AntminerConfigMinerOverclockChain)
};

struct AntminerConfigMinerOverclockDto {
    std::optional<QList<AntminerConfigMinerOverclockChain>> chains;
    std::optional<AntminerConfigMinerOverclockGlobals> globals;
    std::optional<bool> moddedPsu;
    std::optional<QString> preset;
    VANTORQ_JSON_RECORD(AntminerConfigMinerOverclockDto)
};

// Unlike AntminerPoolDto, whose pass may be absent, this record can show a missing password only
// as an empty text.
struct AntminerMinerConfigPoolDto {
    QString pass;
    QString url;
    QString user;
    static AntminerMinerConfigPoolDto fromBaseMinerPool(const BaseMinerPool& pool);
    VANTORQ_JSON_RECORD(AntminerMinerConfigPoolDto)
};

// Shared by both roots, so even in a view, where miner itself is a plain member, each branch has
// to be checked for presence before it is read. An absent pools list is not the same as an empty
// one.
struct AntminerMinerConfigDto {
    std::optional<AntminerConfigMinerCoolingDto> cooling;
    std::optional<AntminerConfigMinerDevfeeDto> devfee;
    std::optional<AntminerConfigMinerHotelFeeDto> hotelFee;
    std::optional<AntminerConfigMinerMiscDto> misc;
    std::optional<AntminerConfigMinerOverclockDto> overclock;
    std::optional<QList<AntminerMinerConfigPoolDto>> pools;
    VANTORQ_JSON_RECORD(AntminerMinerConfigDto)
};

// Apart from enableNetworkCheck the members are plain. A record built only to change the hostname
// also says dhcp = false with an empty address, gateway and netmask, so copy the device's current
// block first and then edit it.
struct AntminerConfigNetworkDto {
    bool dhcp = false;
    QStringList dnsservers;
    QString gateway;
    QString hostname;
    QString ipaddress;
    QString netmask;
    std::optional<bool> enableNetworkCheck;
    VANTORQ_JSON_RECORD(AntminerConfigNetworkDto)
};

// The password block: the password now set and the new one.
struct AntminerConfigPasswordDto {
    QString current;
    QString pw;
    VANTORQ_JSON_RECORD(AntminerConfigPasswordDto)
};

struct AntminerConfigRegionalTimezoneCurrentDto {
    // Named explicitly because a zero-initialised zone would be gmtPlus1, the first enumerator.
    AntminerTimezoneEnum current = AntminerTimezoneEnum::gmt;
    VANTORQ_JSON_RECORD(AntminerConfigRegionalTimezoneCurrentDto)
};

struct AntminerConfigRegionalTimezoneDto {
    // The optional is on this inner level: the outer regional.timezone is always there, so check
    // this member before reading current.
    std::optional<AntminerConfigRegionalTimezoneCurrentDto> timezone;
    VANTORQ_JSON_RECORD(AntminerConfigRegionalTimezoneDto)
};

// The device's zone sits at regional.timezone.timezone.current.
struct AntminerConfigRegionalDto {
    AntminerConfigRegionalTimezoneDto timezone;
    VANTORQ_JSON_RECORD(AntminerConfigRegionalDto)
};

struct AntminerConfigSshDto {
    bool enabled = false;
    int port = 0;
    VANTORQ_JSON_RECORD(AntminerConfigSshDto)
};

// The device's fixed overclocking limits.
struct AntminerOverclockDto {
    // The limits are plain numbers starting at 0. A record that was never filled therefore reads
    // as a maximum of 0, not as "no limit".
    int defaultFreq = 0;
    int defaultVoltage = 0;
    int maxFreq = 0;
    int maxVoltage = 0;
    int maxVoltageStockPsu = 0;
    int minFreq = 0;
    int minVoltage = 0;
    int warnFreq = 0;
    VANTORQ_JSON_RECORD(AntminerOverclockDto)
};

// Read-only constants the device's own interface works with.
struct AntminerConfigUiConstsDto {
    // The same record the summary uses for its live cooling figures; a change to
    // AntminerCoolingDto or its field table also affects how settings are read.
    AntminerCoolingDto cooling;
    AntminerOverclockDto overclock;
    AntminerTimezoneTable timezones;
    VANTORQ_JSON_RECORD(AntminerConfigUiConstsDto)
};

// Copying this block from a view into an input config brings the device's consts along unless they
// are cleared. The timezone here is separate from the one under regional, and setting one leaves
// the other as it was.
struct AntminerConfigUiDto {
    std::optional<AntminerConfigUiConstsDto> consts;
    std::optional<bool> darkSidePane;
    std::optional<bool> disableAnimation;
    std::optional<AntminerConfigUiLocalEnum> locale;
    std::optional<AntminerConfigUiThemeEnum> theme;
    std::optional<AntminerTimezoneEnum> timezone;
    VANTORQ_JSON_RECORD(AntminerConfigUiDto)
};

// Dashboard layout per screen size: widget name to place, all texts.
struct AntminerConfigLayoutDto {
    // QMap iterates by key, so widgets come out sorted by name and not in the order received.
    std::optional<QMap<QString, QString>> lg;
    std::optional<QMap<QString, QString>> md;
    std::optional<QMap<QString, QString>> sm;
    std::optional<QMap<QString, QString>> xs;
    std::optional<QMap<QString, QString>> xxs;
    VANTORQ_JSON_RECORD(AntminerConfigLayoutDto)
};

// The settings as a device reports them.
struct AntminerViewConfigDto {
    std::optional<AntminerConfigLayoutDto> layout;
    AntminerMinerConfigDto miner;
    AntminerConfigNetworkDto network;
    std::optional<AntminerConfigPasswordDto> password;
    AntminerConfigRegionalDto regional;
    AntminerConfigSshDto ssh;
    AntminerConfigUiDto ui;

    // A copy with `layout`, or with the current layout when none is given.
    AntminerViewConfigDto withLayout(std::optional<AntminerConfigLayoutDto> newLayout = std::nullopt) const;
    VANTORQ_JSON_RECORD(AntminerViewConfigDto)
};

// Settings to write: only the present members are meant to change on the device.
struct AntminerInputConfigDto {
    std::optional<AntminerConfigLayoutDto> layout;
    std::optional<AntminerMinerConfigDto> miner;
    std::optional<AntminerConfigNetworkDto> network;
    std::optional<AntminerConfigPasswordDto> password;
    std::optional<AntminerConfigRegionalDto> regional;
    std::optional<AntminerConfigSshDto> ssh;
    std::optional<AntminerConfigUiDto> ui;

    // Passing no layout keeps the current one, so this cannot remove a layout; reset does that.
    // The call is const and changes nothing in place, so use the returned copy.
    AntminerInputConfigDto withLayout(std::optional<AntminerConfigLayoutDto> newLayout = std::nullopt) const;
    // The same settings without the layout.
    AntminerInputConfigDto reset() const;
    VANTORQ_JSON_RECORD(AntminerInputConfigDto)
};
