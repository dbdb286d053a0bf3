/*
 * Binds the JSON keys of the firmware's monitoring answers to struct members, one field table per
 * record, and rescales the summary's hash rate. AntminerRepository starts a decode with
 * json::readObject on the outermost record, and the nested ones, such as the chains, pools and
 * cooling inside the miner summary, are described by their own tables here. The unit of the rates
 * comes from the info answer, not from the device's summary figures, so a caller needs hrMeasure
 * from AntminerInfoDto before it can run normalizeHashrateValue on a decoded summary. That method
 * is the only code here that changes a record after decoding.
 */
#include "core/protocol/firmware/antminer_monitoring_dto.h"

using json::field;
using json::fieldOr;
using json::fieldWith;

// In this and the following tables the quoted text is the wire name and the pointer names the
// member, so renaming a member is harmless while changing a text breaks the exchange with the
// device. A member missing from its table is not filled and keeps its initialiser. Two entries
// differ from the plain form: hr_measure falls back to TH/s, and the miner status passes
// miner_state_time through a converter because its member is a duration, whereas AntminerStatusDto
// keeps the same key as a plain integer. The rpm entry of AntminerFanDto names a member inherited
// from Fan.
VANTORQ_JSON_FIELDS(AntminerSystemInfoNetworkStatusDto,
                    field("dhcp", &AntminerSystemInfoNetworkStatusDto::dhcp),
                    field("dns", &AntminerSystemInfoNetworkStatusDto::dns),
                    field("gateway", &AntminerSystemInfoNetworkStatusDto::gateway),
                    field("hostname", &AntminerSystemInfoNetworkStatusDto::hostname),
                    field("ip", &AntminerSystemInfoNetworkStatusDto::ip),
                    field("mac", &AntminerSystemInfoNetworkStatusDto::mac),
                    field("netmask", &AntminerSystemInfoNetworkStatusDto::netmask))

VANTORQ_JSON_FIELDS(AntminerSystemInfoDto, field("mem_buf", &AntminerSystemInfoDto::memBuf),
                    field("mem_buf_percent", &AntminerSystemInfoDto::memBufPercent),
                    field("mem_free", &AntminerSystemInfoDto::memFree),
                    field("mem_free_percent", &AntminerSystemInfoDto::memFreePercent),
                    field("mem_total", &AntminerSystemInfoDto::memTotal),
                    field("file_system_version", &AntminerSystemInfoDto::fileSystemVersion),
                    field("miner_name", &AntminerSystemInfoDto::minerName),
                    field("network_status", &AntminerSystemInfoDto::networkStatus),
                    field("os", &AntminerSystemInfoDto::os), field("uptime", &AntminerSystemInfoDto::uptime))

VANTORQ_JSON_FIELDS(AntminerInfoDto, field("build_time", &AntminerInfoDto::buildTime),
                    field("fw_name", &AntminerInfoDto::fwName),
                    field("fw_version", &AntminerInfoDto::fwVersion),
                    field("install_type", &AntminerInfoDto::installType),
                    field("miner", &AntminerInfoDto::miner),
                    field("miner_model", &AntminerInfoDto::minerModel),
                    field("model", &AntminerInfoDto::model), field("platform", &AntminerInfoDto::platform),
                    fieldOr("hr_measure", &AntminerInfoDto::hrMeasure, HrMeasureEnum::tHs),
                    field("system", &AntminerInfoDto::system))

VANTORQ_JSON_FIELDS(AntminerStatusDto, field("description", &AntminerStatusDto::description),
                    field("miner_state", &AntminerStatusDto::minerState),
                    field("miner_state_time", &AntminerStatusDto::minerStateTime),
                    field("reboot_required", &AntminerStatusDto::rebootRequired),
                    field("restart_required", &AntminerStatusDto::restartRequired),
                    field("find_miner", &AntminerStatusDto::findMiner),
                    field("unlocked", &AntminerStatusDto::unlocked),
                    field("warranty", &AntminerStatusDto::warranty))

VANTORQ_JSON_FIELDS(AntminerMinerStatusDto, field("description", &AntminerMinerStatusDto::description),
                    field("miner_state", &AntminerMinerStatusDto::minerState),
                    fieldWith<json::IntToDurationJsonHelper>("miner_state_time",
                                                             &AntminerMinerStatusDto::minerStateTime))

VANTORQ_JSON_FIELDS(AntminerChainChipStatusesDto, field("grey", &AntminerChainChipStatusesDto::grey),
                    field("orange", &AntminerChainChipStatusesDto::orange),
                    field("red", &AntminerChainChipStatusesDto::red))

VANTORQ_JSON_FIELDS(AntminerChainStatusDto, field("description", &AntminerChainStatusDto::description),
                    field("state", &AntminerChainStatusDto::state))

VANTORQ_JSON_FIELDS(AntminerChainDto, field("chip_statuses", &AntminerChainDto::chipStatuses),
                    field("chip_temp", &AntminerChainDto::chipTemp),
                    field("frequency", &AntminerChainDto::frequency),
                    field("hashrate_ideal", &AntminerChainDto::hashrateIdeal),
                    field("hashrate_percentage", &AntminerChainDto::hashratePercentage),
                    field("hashrate_rt", &AntminerChainDto::hashrateRt),
                    field("hr_error", &AntminerChainDto::hrError),
                    field("hw_errors", &AntminerChainDto::hwErrors), field("id", &AntminerChainDto::id),
                    field("pcb_temp", &AntminerChainDto::pcbTemp),
                    field("power_consumption", &AntminerChainDto::powerConsumption),
                    field("status", &AntminerChainDto::status), field("voltage", &AntminerChainDto::voltage))

VANTORQ_JSON_FIELDS(AntminerPoolDto, field("pass", &AntminerPoolDto::pass),
                    field("url", &AntminerPoolDto::url), field("user", &AntminerPoolDto::user))

VANTORQ_JSON_FIELDS(AntminerFanDto, field("rpm", &AntminerFanDto::rpm), field("id", &AntminerFanDto::id),
                    field("status", &AntminerFanDto::status))

VANTORQ_JSON_FIELDS(AntminerFanSettingsModeDto, field("name", &AntminerFanSettingsModeDto::name))

VANTORQ_JSON_FIELDS(AntminerFanSettingsDto, field("mode", &AntminerFanSettingsDto::mode))

VANTORQ_JSON_FIELDS(AntminerCoolingDto, field("fan_duty", &AntminerCoolingDto::fanDuty),
                    field("fan_num", &AntminerCoolingDto::fanNum), field("fans", &AntminerCoolingDto::fans),
                    field("settings", &AntminerCoolingDto::settings))

VANTORQ_JSON_FIELDS(
    AntminerMinerSummaryDto, field("average_hashrate", &AntminerMinerSummaryDto::averageHashrate),
    field("best_share", &AntminerMinerSummaryDto::bestShare),
    field("chains", &AntminerMinerSummaryDto::chains), field("chip_temp", &AntminerMinerSummaryDto::chipTemp),
    field("cooling", &AntminerMinerSummaryDto::cooling), field("devfee", &AntminerMinerSummaryDto::devfee),
    field("devfee_percent", &AntminerMinerSummaryDto::devfeePercent),
    field("found_blocks", &AntminerMinerSummaryDto::foundBlocks),
    field("hr_average", &AntminerMinerSummaryDto::hrAverage),
    field("hr_error", &AntminerMinerSummaryDto::hrError),
    field("hr_realtime", &AntminerMinerSummaryDto::hrRealtime),
    field("hw_errors", &AntminerMinerSummaryDto::hwErrors),
    field("hw_errors_percent", &AntminerMinerSummaryDto::hwErrorsPercent),
    field("instant_hashrate", &AntminerMinerSummaryDto::instantHashrate),
    field("miner_status", &AntminerMinerSummaryDto::minerStatus),
    field("miner_type", &AntminerMinerSummaryDto::minerType),
    field("pcb_temp", &AntminerMinerSummaryDto::pcbTemp), field("pools", &AntminerMinerSummaryDto::pools),
    field("power_consumption", &AntminerMinerSummaryDto::powerConsumption),
    field("power_efficiency", &AntminerMinerSummaryDto::powerEfficiency),
    field("power_usage", &AntminerMinerSummaryDto::powerUsage),
    field("normalizedHrMeasure", &AntminerMinerSummaryDto::normalizedHrMeasure))

VANTORQ_JSON_FIELDS(AntminerSummaryDto, field("miner", &AntminerSummaryDto::miner))

VANTORQ_JSON_FIELDS(AntminerSaveConfigResponseDto,
                    field("reboot_required", &AntminerSaveConfigResponseDto::rebootRequired),
                    field("restart_required", &AntminerSaveConfigResponseDto::restartRequired))

VANTORQ_JSON_FIELDS(AntminerRebootAfterResponseDto, field("after", &AntminerRebootAfterResponseDto::after))

void AntminerMinerSummaryDto::normalizeHashrateValue(HrMeasureEnum unit) {
    // A present hr_average wins even when it is 0.
    const double value = hrAverage.value_or(averageHashrate);
    // The input is copied into value first, so overwriting hrAverage cannot disturb it. With
    // hrAverage absent and averageHashrate 95.5, 95.5 goes in and the result lands in hrAverage,
    // while averageHashrate keeps its old figure. hrRealtime, instantHashrate and the chains'
    // rates also stay in the device's unit, so do not compare them directly with hrAverage
    // afterwards. A second run with the same unit would go wrong: hrAverage is then already
    // scaled, and a stored 13.5 of a larger unit would be taken as 13.5 of the original one. Read
    // hrAverage together with normalizedHrMeasure, which names its unit.
    HrMeasure::normalize(
        unit, [this](HrMeasureEnum reached) { normalizedHrMeasure = reached; },
        [this](double normalized) { hrAverage = normalized; }, value);
}
