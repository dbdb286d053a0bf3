#pragma once

// Answers of the firmware's reading requests (/api/v1/info, /status, /summary) and of the two
// commands that return a record (settings save, firmware removal or update). Field tables live in
// antminer_monitoring_dto.cpp; decoding is strict (see json_record.h).

#include "core/protocol/json/json_record.h"
#include "core/values/miner_values.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

struct AntminerSystemInfoNetworkStatusDto {
    std::optional<bool> dhcp;
    QStringList dns;
    QString gateway;
    QString hostname;
    QString ip;
    QString mac;
    QString netmask;
    VANTORQ_JSON_RECORD(AntminerSystemInfoNetworkStatusDto)
};

struct AntminerSystemInfoDto {
    qint64 memBuf = 0;
    int memBufPercent = 0;
    qint64 memFree = 0;
    int memFreePercent = 0;
    qint64 memTotal = 0;
    QString fileSystemVersion;
    QString minerName;
    AntminerSystemInfoNetworkStatusDto networkStatus;
    QString os;
    QString uptime;
    VANTORQ_JSON_RECORD(AntminerSystemInfoDto)
};

// Answer of GET /api/v1/info.
struct AntminerInfoDto {
    QString buildTime;
    QString fwName;
    QString fwVersion;
    QString installType;
    QString miner;
    std::optional<QString> minerModel;
    QString model;
    QString platform;
    // The unit of the summary's hash rates; a device that does not say reports TH/s.
    HrMeasureEnum hrMeasure = HrMeasureEnum::tHs;
    std::optional<AntminerSystemInfoDto> system;
    VANTORQ_JSON_RECORD(AntminerInfoDto)
};

// Answer of GET /api/v1/status.
struct AntminerStatusDto {
    std::optional<QString> description;
    QString minerState;
    qint64 minerStateTime = 0;
    bool rebootRequired = false;
    bool restartRequired = false;
    bool findMiner = false;
    // Whether the device took this request as authenticated.
    bool unlocked = false;
    std::optional<QString> warranty;
    VANTORQ_JSON_RECORD(AntminerStatusDto)
};

struct AntminerMinerStatusDto {
    std::optional<QString> description;
    QString minerState;
    std::chrono::microseconds minerStateTime{0};
    VANTORQ_JSON_RECORD(AntminerMinerStatusDto)
};

// Chip counts per state on one hash board.
struct AntminerChainChipStatusesDto {
    int grey = 0;
    int orange = 0;
    int red = 0;
    VANTORQ_JSON_RECORD(AntminerChainChipStatusesDto)
};

struct AntminerChainStatusDto {
    std::optional<QString> description;
    QString state;
    VANTORQ_JSON_RECORD(AntminerChainStatusDto)
};

// One hash board.
struct AntminerChainDto {
    AntminerChainChipStatusesDto chipStatuses;
    TempRange chipTemp;
    double frequency = 0;
    double hashrateIdeal = 0;
    double hashratePercentage = 0;
    double hashrateRt = 0;
    std::optional<double> hrError;
    qint64 hwErrors = 0;
    int id = 0;
    std::optional<TempRange> pcbTemp;
    std::optional<int> powerConsumption;
    AntminerChainStatusDto status;
    int voltage = 0;
    VANTORQ_JSON_RECORD(AntminerChainDto)
};

struct AntminerPoolDto {
    std::optional<QString> pass;
    QString url;
    QString user;
    VANTORQ_JSON_RECORD(AntminerPoolDto)
};

// A fan as the firmware reports it: the common Fan (rpm) plus its id and status.
struct AntminerFanDto : Fan {
    int id = 0;
    std::optional<QString> status;
    VANTORQ_JSON_RECORD(AntminerFanDto)
};

struct AntminerFanSettingsModeDto {
    QString name;
    VANTORQ_JSON_RECORD(AntminerFanSettingsModeDto)
};

struct AntminerFanSettingsDto {
    AntminerFanSettingsModeDto mode;
    VANTORQ_JSON_RECORD(AntminerFanSettingsDto)
};

struct AntminerCoolingDto {
    std::optional<int> fanDuty;
    std::optional<int> fanNum;
    std::optional<QList<AntminerFanDto>> fans;
    std::optional<AntminerFanSettingsDto> settings;
    VANTORQ_JSON_RECORD(AntminerCoolingDto)
};

// "miner" of the summary: the figures the fleet table shows.
struct AntminerMinerSummaryDto {
    double averageHashrate = 0;
    qint64 bestShare = 0;
    QList<AntminerChainDto> chains;
    TempRange chipTemp;
    AntminerCoolingDto cooling;
    double devfee = 0;
    double devfeePercent = 0;
    qint64 foundBlocks = 0;
    // In the info's unit as read; the normalised value once normalizeHashrateValue has run.
    std::optional<double> hrAverage;
    std::optional<double> hrError;
    std::optional<double> hrRealtime;
    qint64 hwErrors = 0;
    double hwErrorsPercent = 0;
    double instantHashrate = 0;
    AntminerMinerStatusDto minerStatus;
    QString minerType;
    TempRange pcbTemp;
    QList<AntminerPoolDto> pools;
    std::optional<int> powerConsumption;
    double powerEfficiency = 0;
    std::optional<double> powerUsage;
    std::optional<HrMeasureEnum> normalizedHrMeasure;

    // Brings the hash rate (hrAverage, else averageHashrate) from `unit` to the largest unit that
    // keeps it at most 1000, storing the value in hrAverage and the unit in normalizedHrMeasure.
    // Run once, right after decoding.
    void normalizeHashrateValue(HrMeasureEnum unit);

    VANTORQ_JSON_RECORD(AntminerMinerSummaryDto)
};

// Answer of GET /api/v1/summary.
struct AntminerSummaryDto {
    std::optional<AntminerMinerSummaryDto> miner;
    VANTORQ_JSON_RECORD(AntminerSummaryDto)
};

// Answer of POST /api/v1/settings.
struct AntminerSaveConfigResponseDto {
    bool rebootRequired = false;
    bool restartRequired = false;
    VANTORQ_JSON_RECORD(AntminerSaveConfigResponseDto)
};

// Answer of the firmware removal and update: seconds until the device reboots.
struct AntminerRebootAfterResponseDto {
    qint64 after = 0;
    VANTORQ_JSON_RECORD(AntminerRebootAfterResponseDto)
};
