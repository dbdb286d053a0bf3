#pragma once

// The wire records of the stock firmware's web interface (/cgi-bin/*.cgi). Where each key comes
// from is told in README.md beside this file.

#include "core/protocol/json/json_record.h"

#include <QList>
#include <QString>

#include <optional>

// Answer of GET /cgi-bin/get_system_info.cgi (the keys this driver reads; the rest are ignored).
struct StockSystemInfoDto {
    QString minerType; // "Antminer S19j Pro"
    std::optional<QString> macAddress;
    std::optional<QString> hostname;
    std::optional<QString> serialNumber;
    std::optional<QString> firmwareType;
    std::optional<QString> firmwareBuild; // "system_filesystem_version": the build date
    VANTORQ_JSON_RECORD(StockSystemInfoDto)
};

// One pool slot of the miner configuration. The firmware keeps three; unused ones are empty texts.
struct StockPoolDto {
    QString url;
    QString user;
    QString pass;
    VANTORQ_JSON_RECORD(StockPoolDto)
};

// The part of GET /cgi-bin/get_miner_conf.cgi this driver reads. The answer itself is kept whole
// (StockMinerConf in stock_web_client.h) so that a write sends back every setting it does not
// change.
struct StockMinerConfDto {
    QList<StockPoolDto> pools;
    VANTORQ_JSON_RECORD(StockMinerConfDto)
};

// Answer of the writing endpoints: set_miner_conf.cgi ("stats", "code" "M000", "msg"), blink.cgi
// ("code" "B000" on, "B100" off) and passwd.cgi.
struct StockCommandReplyDto {
    std::optional<QString> stats;
    std::optional<QString> code;
    std::optional<QString> msg;
    VANTORQ_JSON_RECORD(StockCommandReplyDto)
};

// Answer of GET /cgi-bin/get_blink_status.cgi.
struct StockBlinkStatusDto {
    bool blink = false;
    VANTORQ_JSON_RECORD(StockBlinkStatusDto)
};

// Body of POST /cgi-bin/blink.cgi: the state as the text "true" or "false".
struct StockBlinkRequestDto {
    QString blink;
    VANTORQ_JSON_WRITE_ONLY_RECORD(StockBlinkRequestDto)
};

// Body of POST /cgi-bin/passwd.cgi.
struct StockPasswordRequestDto {
    QString currentPassword;
    QString newPassword;
    QString confirmPassword;
    VANTORQ_JSON_WRITE_ONLY_RECORD(StockPasswordRequestDto)
};
