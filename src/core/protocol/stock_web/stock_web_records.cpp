#include "core/protocol/stock_web/stock_web_records.h"

using json::field;

VANTORQ_JSON_FIELDS(StockSystemInfoDto, field("minertype", &StockSystemInfoDto::minerType),
                    field("macaddr", &StockSystemInfoDto::macAddress),
                    field("hostname", &StockSystemInfoDto::hostname),
                    field("serinum", &StockSystemInfoDto::serialNumber),
                    field("firmware_type", &StockSystemInfoDto::firmwareType),
                    field("system_filesystem_version", &StockSystemInfoDto::firmwareBuild))

VANTORQ_JSON_FIELDS(StockPoolDto, field("url", &StockPoolDto::url), field("user", &StockPoolDto::user),
                    field("pass", &StockPoolDto::pass))

VANTORQ_JSON_FIELDS(StockMinerConfDto, field("pools", &StockMinerConfDto::pools))

VANTORQ_JSON_FIELDS(StockCommandReplyDto, field("stats", &StockCommandReplyDto::stats),
                    field("code", &StockCommandReplyDto::code), field("msg", &StockCommandReplyDto::msg))

VANTORQ_JSON_FIELDS(StockBlinkStatusDto, field("blink", &StockBlinkStatusDto::blink))

VANTORQ_JSON_WRITER_FIELDS(StockBlinkRequestDto, field("blink", &StockBlinkRequestDto::blink))

VANTORQ_JSON_WRITER_FIELDS(StockPasswordRequestDto,
                           field("curPwd", &StockPasswordRequestDto::currentPassword),
                           field("newPwd", &StockPasswordRequestDto::newPassword),
                           field("confirmPwd", &StockPasswordRequestDto::confirmPassword))
