// The stock firmware's wire records against small fixtures shaped like the devices' answers.
#include "core/protocol/stock_web/stock_web_client.h"
#include "core/protocol/stock_web/stock_web_records.h"

#include <QJsonArray>
#include <gtest/gtest.h>

namespace {

TEST(StockWebRecords, SystemInfoNeedsTheModelAndTakesTheRestWhenGiven) {
    const auto info = json::readObject<StockSystemInfoDto>(
        R"({"minertype":"Antminer S21","macaddr":"02:AB:CD:EF:00:01","hostname":"Antminer","serinum":"X1",)"
        R"("firmware_type":"Release","system_filesystem_version":"Wed Aug 28 2024","nettype":"DHCP"})");
    EXPECT_EQ(info.minerType, "Antminer S21");
    EXPECT_EQ(info.macAddress, "02:AB:CD:EF:00:01");
    EXPECT_EQ(info.firmwareBuild, "Wed Aug 28 2024");
    EXPECT_FALSE(json::readObject<StockSystemInfoDto>(R"({"minertype":"Antminer L7"})").hostname);

    const char* broken[] = {R"({"macaddr":"x"})", R"({"minertype":7})", R"({"minertype":"S","hostname":[]})"};
    for (const char* text : broken)
        EXPECT_THROW(json::readObject<StockSystemInfoDto>(text), std::exception) << text;
}

TEST(StockWebRecords, ConfigurationKeepsEveryKeyAndReadsTheWorkModeEitherWay) {
    StockMinerConf conf;
    conf.object = json::parseObject(R"({"pools":[{"url":"a","user":"u","pass":"p"}],"bitmain-fan-pwm":"100",)"
                                    R"("bitmain-work-mode":"1","vendor-extra":{"k":1}})");
    conf.known = StockMinerConfDto::fromJson(conf.object);
    EXPECT_EQ(conf.workMode(), 1);

    const StockMinerConf written =
        conf.withPools({std::nullopt, StockPoolDto{"b", "v", "q"}}).withWorkMode(0);
    const QJsonArray pools = written.object.value("pools").toArray();
    ASSERT_EQ(pools.size(), 3) << "the firmware's three slots are always sent";
    EXPECT_EQ(pools[0].toObject().value("url").toString(), "a");
    EXPECT_EQ(pools[1].toObject().value("url").toString(), "b");
    EXPECT_EQ(pools[2].toObject(), (QJsonObject{{"url", ""}, {"user", ""}, {"pass", ""}}));
    EXPECT_EQ(written.object.value("vendor-extra"), conf.object.value("vendor-extra"));
    EXPECT_EQ(written.object.value("bitmain-fan-pwm").toString(), "100");
    EXPECT_EQ(written.object.value("bitmain-work-mode").toString(), "0");
    EXPECT_EQ(written.object.value("miner-mode"), QJsonValue(0));

    StockMinerConf numeric;
    numeric.object = json::parseObject(R"({"pools":[],"bitmain-work-mode":3})");
    EXPECT_EQ(numeric.workMode(), 3);
    numeric.object = json::parseObject(R"({"pools":[],"bitmain-work-mode":""})");
    EXPECT_FALSE(numeric.workMode());
    EXPECT_THROW(StockMinerConfDto::fromJson(json::parseObject(R"({"pools":[{"url":"a"}]})")),
                 std::exception);
}

TEST(StockWebRecords, RequestBodiesKeepTheDeviceKeysInOrder) {
    EXPECT_EQ(StockPasswordRequestDto({"old", "new", "new"}).toJsonText(),
              R"({"curPwd":"old","newPwd":"new","confirmPwd":"new"})");
    EXPECT_EQ(StockBlinkRequestDto{"true"}.toJsonText(), R"({"blink":"true"})");
    const auto reply =
        json::readObject<StockCommandReplyDto>(R"({"stats":"success","code":"M000","msg":"OK!"})");
    EXPECT_EQ(reply.code, "M000");
    EXPECT_FALSE(json::readObject<StockCommandReplyDto>(R"({"code":"B000"})").stats);
}

} // namespace
