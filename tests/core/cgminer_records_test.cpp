// Decoding of cgminer replies into records: the reply repairs, the keys a reply needs, the readings
// that stay absent when a device leaves them out, and the derived readings, against small fixtures
// in tests/data/cgminer that each show one shape devices send and replies captured from real
// devices in tests/data/cgminer/captured.

#include "core/miners/cgminer.h"
#include "core/protocol/cgminer/cgminer_repository.h"
#include "core/protocol/cgminer/cgminer_request.h"
#include "core/protocol/cgminer/cgminer_stats_dto.h"
#include "core/protocol/cgminer/double_to_string.h"
#include "core/protocol/cgminer/int_to_duration_json_helper.h"
#include "core/protocol/cgminer/strict_json.h"
#include "core/protocol/json/json_view.h"
#include "support/test_support.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <functional>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

QByteArray cgminerFixture(const QString& name) {
    QFile file(testDataPath(QStringLiteral("cgminer/") + name));
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "missing fixture " << name.toStdString();
    return file.readAll();
}

CgminerStatsDto readReply(const QByteArray& bytes) {
    return CgminerRepository::decodeStats(bytes);
}

// A record read from a value built in the test.
template <typename R> R readValue(const QJsonValue& value) {
    return R::fromJson(json::JsonCopy(value).value());
}

QJsonObject parseObject(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

// The required keys of the readings element, to which each case adds its own.
QJsonObject detailsWith(const QJsonObject& extra) {
    QJsonObject d{{"Elapsed", 60},  {"GHS 5s", "1.0"}, {"GHS av", 1.0}, {"fan_num", 0},
                  {"chain_hw1", 0}, {"chain_hw2", 0},  {"chain_hw3", 0}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        d.insert(it.key(), it.value());
    return d;
}

QList<int> rpms(const QList<Fan>& fans) {
    QList<int> out;
    for (const auto& f : fans)
        out.append(f.rpm);
    return out;
}

template <typename T> bool completedWithError(QCoro::Task<T>&& task, const QString& message) {
    auto pending = track(std::move(task));
    return pending.isCompleted() && pending.hasError() && errorText(pending.error()) == message;
}

} // namespace

// One table over the fixture files: what each reply shape reads as, down to the derived readings.
TEST(CgminerRecordsTest, FixtureRepliesDecodeToRecordsAndReadings) {
    struct Expected {
        QString type;
        QString sgMiner;
        bool hasDetails = false;
        double hashrate = 0;
        HrMeasureEnum unit = HrMeasureEnum::gHs;
        std::optional<TempRange> chip;
        std::optional<TempRange> pcb;
        QList<int> fans;
        std::optional<int> power;
        std::chrono::seconds elapsed{0};
        QString ghs5s;
    };
    struct Case {
        const char* file;
        Expected expected;
    };
    const std::vector<Case> cases = {
        // A complete reply as one chunk, ending in its NUL; the version part of "Type" is cut out.
        {"full.json",
         {"Antminer S9",
          "4.9.0",
          true,
          13.5,
          HrMeasureEnum::tHs,
          TempRange{76, 55},
          TempRange{77, 57},
          {0, 4800, 4920},
          1323,
          3600s,
          "13512.42"}},
        // "}{" between the STATS objects and a run of NULs at the end; all-zero chip temperatures.
        {"brace_join.json",
         {"Antminer S9",
          "4.9.0",
          true,
          950.0,
          HrMeasureEnum::gHs,
          TempRange{0, 0},
          std::nullopt,
          {3600},
          std::nullopt,
          125s,
          "950.1"}},
        // bmminer's version key; "GHS 5s" as a number; chip texts without numbers; a "-" before the
        // first PCB temperature is a separator, not a sign.
        {"bmminer_number_ghs5s.json",
         {"Antminer S9j",
          "2.0.0",
          true,
          14.0,
          HrMeasureEnum::pHs,
          std::nullopt,
          TempRange{12, 5},
          {6000, 6120},
          2350,
          86461s,
          "14021.5"}},
        // "Cgminer" wins over "CGMiner"; the version is a pattern ("." matches any character).
        {"both_version_keys.json",
         {"Hashbox X3",
          "4.11.1",
          true,
          1.0005,
          HrMeasureEnum::tHs,
          std::nullopt,
          std::nullopt,
          {},
          std::nullopt,
          60s,
          "1000.5"}},
        // One STATS element: info without readings.
        {"one_stats.json",
         {"Antminer S9",
          "4.9.0",
          false,
          0,
          HrMeasureEnum::gHs,
          std::nullopt,
          std::nullopt,
          {},
          std::nullopt,
          0s,
          {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const CgminerStatsDto dto = readReply(cgminerFixture(QString::fromLatin1(c.file)));
        const Expected& e = c.expected;
        ASSERT_EQ(dto.status().size(), 1);
        EXPECT_EQ(dto.status()[0].status, "S");
        EXPECT_EQ(dto.status()[0].code, 70);
        ASSERT_TRUE(dto.info());
        EXPECT_EQ(dto.info()->type, e.type);
        EXPECT_EQ(dto.info()->sgMiner, e.sgMiner);
        ASSERT_EQ((dto.details() != nullptr), e.hasDetails);
        if (!e.hasDetails)
            continue;
        const auto& d = *dto.details();
        ASSERT_TRUE(d.normalizedGhsAv);
        EXPECT_DOUBLE_EQ(*d.normalizedGhsAv, e.hashrate);
        EXPECT_EQ(d.normalizedGhsUnits, e.unit);
        EXPECT_EQ(d.chipTemp, e.chip);
        EXPECT_EQ(d.pcbTemp, e.pcb);
        EXPECT_EQ(rpms(d.fans), e.fans);
        EXPECT_EQ(d.totalConsumption, e.power);
        EXPECT_EQ(d.elapsed, e.elapsed);
        EXPECT_EQ(d.ghs5s, e.ghs5s);
    }
}

// Replies captured from real devices (sources in tests/data/cgminer/captured/README.md): every one
// is a miner with the readings its reply holds, whatever the firmware leaves out, and the readings
// it does not hold stay absent.
TEST(CgminerRecordsTest, CapturedRepliesOfManyFirmwaresGiveTheirReadings) {
    struct Case {
        const char* file;
        QString model;
        std::optional<QString> firmware;
        std::chrono::seconds uptime;
        double hashrate;
        HrMeasureEnum unit;
        std::optional<TempRange> chip;
        std::optional<TempRange> board;
        QList<int> fans;
        std::optional<int> power;
        QList<int> chains;
        std::optional<qint64> hwErrors;
    };
    const std::vector<Case> cases = {
        // Stock S19 Pro: four chains numbered 1 to 4, the fourth empty; no chain power.
        {"antminer_s19pro_stock.json",
         "Antminer S19 Pro",
         "1.0.0",
         50474s,
         111.83463,
         HrMeasureEnum::tHs,
         TempRange{78, 0},
         TempRange{73, 0},
         {6000, 5880, 5040, 5040},
         std::nullopt,
         {1, 2, 3, 4},
         562},
        // Aftermarket S19: no "chain_hw" keys, a fifth fan, the device's own power total.
        {"antminer_s19_aftermarket.json",
         "Antminer S19x88 Aftermarket",
         "4.11.1 rwglr",
         805625s,
         6.42151,
         HrMeasureEnum::tHs,
         TempRange{61, 0},
         TempRange{50, 0},
         {3090, 3000, 3000, 3090, 0},
         1345,
         {1, 2, 3, 4},
         std::nullopt},
        // Stock Z15 Pro: chains 1, 2 and 4, temperatures at the inlet and the outlet of each chain.
        {"antminer_z15pro_stock.json",
         "Antminer Z15 Pro",
         "2.12",
         1893038s,
         819.73,
         HrMeasureEnum::gHs,
         TempRange{64, 49},
         TempRange{55, 36},
         {4560, 4440},
         std::nullopt,
         {1, 2, 4},
         575471},
        // Newer stock firmware: STATUS an object, INFO at the top, one STATS element with chains.
        {"antminer_ks7_stock_2026.json",
         "Antminer KS7",
         "86.48-2.0.0",
         2634239s,
         41.25691,
         HrMeasureEnum::tHs,
         TempRange{66, 46},
         TempRange{54, 36},
         {5070, 5070, 5250, 5190},
         3123,
         {1, 2, 3},
         std::nullopt},
        // Avalon: no model, readings only in the "MM ID" text.
        {"avalon_1246_excerpt.json",
         "Unknown Cgminer",
         std::nullopt,
         24684s,
         79.65663,
         HrMeasureEnum::tHs,
         TempRange{75, 62},
         std::nullopt,
         {5344, 5392, 5349, 5309},
         std::nullopt,
         {},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const CgminerStatsDto dto =
            readReply(cgminerFixture(QStringLiteral("captured/") + QLatin1String(c.file)));
        ASSERT_TRUE(dto.details());
        Cgminer miner("127.9.0.9");
        miner.applyStats(dto);
        EXPECT_EQ(miner.readings().model, c.model);
        EXPECT_EQ(miner.readings().firmware, c.firmware);
        EXPECT_EQ(miner.readings().uptime, std::chrono::microseconds(c.uptime));
        ASSERT_TRUE(miner.readings().hashrate);
        EXPECT_NEAR(*miner.readings().hashrate, c.hashrate, 1e-9);
        EXPECT_EQ(miner.readings().hashrateMeasure, c.unit);
        EXPECT_EQ(miner.readings().chipTemp, c.chip);
        EXPECT_EQ(miner.readings().boardTemp, c.board);
        EXPECT_EQ(rpms(*miner.readings().fanSpeed), c.fans);
        EXPECT_EQ(miner.readings().power, c.power);
        EXPECT_EQ(dto.details()->chainNumbers, c.chains);
        EXPECT_EQ(dto.details()->hwErrors, c.hwErrors);

        // Written and read again, the reply gives the same records.
        const CgminerStatsDto again = readValue<CgminerStatsDto>(dto.toJson());
        EXPECT_EQ(again.toJson(), dto.toJson());
        EXPECT_EQ(again.info(), dto.info());
        EXPECT_EQ(again.details()->toJson(), dto.details()->toJson());
    }
}

// Only a reply that is no cgminer reply at all fails: no "STATUS", or bytes that are no JSON.
TEST(CgminerRecordsTest, UnreadableRepliesFailTheWholeRecord) {
    for (const char* file : {"leading_blank.json",  // "{" not first: a raw_response map, which has no STATUS
                             "missing_status.json", // STATUS is required
                             "not_utf8.bin", "truncated.json"}) {
        SCOPED_TRACE(file);
        EXPECT_THROW(readReply(cgminerFixture(QString::fromLatin1(file))), AppException);
    }
    EXPECT_THROW(readValue<CgminerStatsDto>(parseObject(R"({"STATUS":"S","STATS":[]})")), AppException)
        << "STATUS must be a list or an object";
    EXPECT_THROW(readValue<CgminerStatsDto>(parseObject(R"({"STATUS":[{"When":1}],"STATS":[]})")),
                 AppException)
        << "a status needs its letter";
}

// A key that is missing or of another type leaves that one reading absent; the rest of the reply
// is read as usual.
TEST(CgminerRecordsTest, AMissingOrOddValueLeavesOnlyItsReadingAbsent) {
    struct Case {
        const char* file;
        std::function<void(const CgminerStatsDto&)> check;
    };
    const std::vector<Case> cases = {
        {"wrong_type_ghs_av.json", // "GHS av" as text
         [](const CgminerStatsDto& dto) {
             EXPECT_FALSE(dto.details()->ghsAv);
             EXPECT_FALSE(dto.details()->normalizedGhsAv);
             EXPECT_EQ(dto.details()->elapsed, std::chrono::microseconds(60s));
             EXPECT_EQ(dto.info()->type, "Antminer S9");
         }},
        {"wrong_type_when.json", // "When" as text
         [](const CgminerStatsDto& dto) {
             EXPECT_FALSE(dto.status()[0].when);
             EXPECT_EQ(dto.status()[0].code, 70);
         }},
        {"wrong_type_temp1.json", // an integer key holding a fraction
         [](const CgminerStatsDto& dto) {
             EXPECT_FALSE(dto.details()->temp1);
             EXPECT_EQ(dto.details()->normalizedGhsAv, 1.0);
         }},
        {"missing_chain_hw2.json",
         [](const CgminerStatsDto& dto) {
             EXPECT_FALSE(dto.details()->chainHw2);
             EXPECT_EQ(dto.details()->chainHw3, 0);
             EXPECT_EQ(dto.details()->chainNumbers, (QList<int>{1, 3}));
         }},
        {"no_version_key.json", // neither Cgminer, CGMiner nor BMMiner
         [](const CgminerStatsDto& dto) {
             EXPECT_FALSE(dto.info()->sgMiner);
             EXPECT_EQ(dto.info()->type, "Hashbox X1");
             EXPECT_EQ(dto.info()->miner, "1.0");
         }},
        {"stats_element_not_object.json", // element 0 is text: no info, element 1 still read
         [](const CgminerStatsDto& dto) {
             EXPECT_FALSE(dto.info());
             EXPECT_EQ(dto.details()->elapsed, std::chrono::microseconds(1s));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const CgminerStatsDto dto = readReply(cgminerFixture(QString::fromLatin1(c.file)));
        ASSERT_EQ(dto.status().size(), 1);
        const bool hasReadings = dto.stats() && dto.stats()->size() > 1;
        ASSERT_EQ((dto.details() != nullptr), hasReadings);
        c.check(dto);
    }
}

TEST(CgminerRecordsTest, EmptyStatsGiveAMinerWithoutInfoOrReadings) {
    const CgminerStatsDto dto = readReply(cgminerFixture("empty_stats.json"));
    EXPECT_FALSE(dto.info());
    EXPECT_FALSE(dto.details());
    ASSERT_TRUE(dto.stats());
    EXPECT_TRUE(dto.stats()->isEmpty());

    Cgminer miner("127.9.0.1");
    miner.applyStats(dto);
    EXPECT_EQ(miner.readings().model, "Unknown Cgminer");
    EXPECT_FALSE(miner.readings().firmware);
    EXPECT_FALSE(miner.readings().hashrate);
}

TEST(CgminerRecordsTest, PlainTextReplyBecomesOneStatusRecord) {
    const CgminerStatsDto dto = readReply(cgminerFixture("plain_text.txt"));
    ASSERT_EQ(dto.status().size(), 1);
    EXPECT_EQ(dto.status()[0].status, "S");
    EXPECT_EQ(dto.status()[0].when, 17);
    EXPECT_EQ(dto.status()[0].code, 70);
    EXPECT_EQ(dto.status()[0].msg, "CGMiner stats");
    EXPECT_EQ(dto.status()[0].description, "cgminer 4.9.0");
    EXPECT_FALSE(dto.stats());
    EXPECT_FALSE(dto.info());

    // The pairs as they are read: everything after the first '=' is the value, blanks around an
    // integer are ignored, only integers become numbers (an integer field given other text is
    // absent), and a piece without '=' is a key with an empty value.
    const CgminerStatsDto pairs = readReply("STATUS=S,When= -42 ,Code=1.5,Msg=a=b=c,Description,orphan");
    ASSERT_EQ(pairs.status().size(), 1);
    EXPECT_EQ(pairs.status()[0].when, -42);
    EXPECT_EQ(pairs.status()[0].code, std::nullopt);
    EXPECT_EQ(pairs.status()[0].msg, "a=b=c");
    EXPECT_EQ(pairs.status()[0].description, "");
}

// However its keys are ordered, a plain-text reply reads with what its pairs say (a repeated key
// keeps its last value) up to the cap on pairs, and fails past it.
TEST(CgminerRecordsTest, PlainTextOfManyPairsReadsUpToItsCap) {
    const auto reply = [](int filler, bool descending) {
        QByteArrayList pieces = {"STATUS=S", "When=1", "Code=7"};
        for (int i = 0; i < filler; ++i) {
            const int n = descending ? filler - 1 - i : i;
            pieces.append("k" + QByteArray::number(n).rightJustified(5, '0') + "=" + QByteArray::number(n));
        }
        pieces += {"When=2", "Msg=last"};
        return pieces.join(',');
    };
    const qsizetype cap = CgminerRepository::maxPlainTextPairs;
    const int fitting = int(cap) - 5;
    struct Case {
        const char* name;
        QByteArray text;
        QString error; // empty: the reply reads
    };
    const Case cases[] = {
        {"descending keys up to the cap", reply(fitting, true), {}},
        {"ascending keys up to the cap", reply(fitting, false), {}},
        {"one pair past the cap", reply(fitting + 1, true),
         QStringLiteral("Reply has more than %1 key=value pairs").arg(cap)},
        {"empty pieces count as pairs", "STATUS=S" + QByteArray(int(cap), ','),
         QStringLiteral("Reply has more than %1 key=value pairs").arg(cap)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const CgminerStatsDto dto = readReply(c.text);
            ASSERT_TRUE(c.error.isEmpty()) << "read a reply that should fail";
            ASSERT_EQ(dto.status().size(), 1);
            EXPECT_EQ(dto.status()[0].status, "S");
            EXPECT_EQ(dto.status()[0].when, 2) << "the last of a repeated key";
            EXPECT_EQ(dto.status()[0].code, 7);
            EXPECT_EQ(dto.status()[0].msg, "last");
        } catch (const cgminer_json::DecodeException& e) {
            EXPECT_EQ(e.message(), c.error);
        }
    }
}

TEST(CgminerRecordsTest, ReplyRepairsAndRawResponse) {
    const QString noStatus = QStringLiteral("Required key \"STATUS\" is missing");
    const auto failure = [](const QByteArray& bytes) {
        try {
            readReply(bytes);
        } catch (const AppException& e) {
            return e.message();
        }
        return QString();
    };
    // A leading blank means the text is not read as JSON at all: a raw response, without a status.
    EXPECT_EQ(failure(cgminerFixture("leading_blank.json")), noStatus);
    EXPECT_EQ(failure("[1,2]"), noStatus);
    EXPECT_EQ(failure(""), noStatus);

    // "}{" is repaired everywhere, NULs only at the end of a JSON text.
    const CgminerStatsDto joined =
        readReply(QByteArray("{\"STATUS\":[],\"STATS\":[{\"a\":1}{\"b\":2}{}]}") + QByteArray(2, '\0'));
    EXPECT_EQ(joined.stats()->size(), 3);
    EXPECT_EQ(failure("{\"a\":1}{"),
              QStringLiteral("Reply is not valid JSON: garbage at the end of the document at 7"))
        << "text after the object (offset in the repaired text)";
    EXPECT_EQ(failure(QByteArray("{\"STATUS\":[]}") + QByteArray(1, '\0') + "x"),
              QStringLiteral("Reply is not valid JSON: garbage at the end of the document at 13"))
        << "a NUL inside the text";
    EXPECT_EQ(failure("{\"STATUS\":[],\"x\":\"\xff\"}"), QStringLiteral("Reply is not valid UTF-8"));
}

TEST(CgminerRecordsTest, RequestIsCompactJsonWithNothingAppended) {
    EXPECT_EQ(CgminerRequest{"stats"}.encode(), QByteArray(R"({"command":"stats"})"));
    EXPECT_EQ(CgminerRepository::encodeData(CgminerRequest{"stats"}.toJson()),
              QByteArray(R"({"command":"stats"})"));
}

TEST(CgminerRecordsTest, DerivedReadingsOfTheDetails) {
    struct Case {
        const char* name;
        QJsonObject extra;
        double hashrate;
        HrMeasureEnum unit;
        QList<int> fans;
        std::optional<int> power;
    };
    const std::vector<Case> cases = {
        {"below 1000 GH/s", {{"GHS av", 950.0}}, 950.0, HrMeasureEnum::gHs, {}, std::nullopt},
        {"exactly 1000 stays", {{"GHS av", 1000.0}}, 1000.0, HrMeasureEnum::gHs, {}, std::nullopt},
        {"just over 1000", {{"GHS av", 1000.5}}, 1.0005, HrMeasureEnum::tHs, {}, std::nullopt},
        {"14 million GH/s", {{"GHS av", 14e6}}, 14.0, HrMeasureEnum::pHs, {}, std::nullopt},
        {"fans with gaps keep their order",
         {{"fan2", 4800}, {"fan4", 4920}},
         1.0,
         HrMeasureEnum::gHs,
         {4800, 4920},
         std::nullopt},
        {"power sums the chains present",
         {{"chain_consumption2", 1200}, {"chain_consumption3", 1150}},
         1.0,
         HrMeasureEnum::gHs,
         {},
         2350},
        {"null keys count as absent",
         {{"chain_consumption1", QJsonValue::Null}, {"fan1", QJsonValue::Null}},
         1.0,
         HrMeasureEnum::gHs,
         {},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = readValue<CgminerStatsDetailsDto>(detailsWith(c.extra));
        ASSERT_TRUE(d.normalizedGhsAv);
        EXPECT_DOUBLE_EQ(*d.normalizedGhsAv, c.hashrate);
        EXPECT_EQ(d.normalizedGhsUnits, c.unit);
        EXPECT_EQ(rpms(d.fans), c.fans);
        EXPECT_EQ(d.totalConsumption, c.power);
    }
}

TEST(CgminerRecordsTest, TemperatureRangeFromDashTexts) {
    using T = std::optional<QString>;
    struct Case {
        QList<T> texts;
        std::optional<TempRange> range;
    };
    const std::vector<Case> cases = {
        {{T("56-55-73-71"), T("60-58-75-70"), std::nullopt}, TempRange{75, 55}},
        {{T("0-0-0-0"), std::nullopt, std::nullopt}, TempRange{0, 0}},
        {{T(""), T("abc"), std::nullopt}, std::nullopt},
        {{std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
        {{T(" 61 - x - 59 "), T("--"), T("70")}, TempRange{70, 59}},
        {{T("99999999999-40")}, TempRange{40, 40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.texts.size()));
        EXPECT_EQ(CgminerStatsDetailsDto::getTempRangeFromStrings(c.texts), c.range);
    }
}

TEST(CgminerRecordsTest, VersionKeysAndTypeCleaning) {
    struct Case {
        const char* json;
        std::optional<QString> sgMiner; // absent: no version text in the element
        std::optional<QString> type;
    };
    const std::vector<Case> cases = {
        {R"j({"Type":"A (cgminer 4.9.0)","Miner":"m","CompileTime":"t","Cgminer":"4.9.0","CGMiner":"1.0"})j",
         "4.9.0", "A"},
        {R"j({"Type":"A (cgminer 4.9.0)","Miner":"m","CompileTime":"t","Cgminer":null,"CGMiner":"4.9.0"})j",
         "4.9.0", "A"},
        {R"j({"Type":"Box (bmminer 2.0.0)","Miner":"m","CompileTime":"t","BMMiner":"2.0.0"})j", "2.0.0",
         "Box"},
        // The version is a pattern: "." stands for any character.
        {R"j({"Type":"Box (v4x9y0)","Miner":"m","CompileTime":"t","CGMiner":"4.9.0"})j", "4.9.0", "Box"},
        // A version that is no valid pattern is matched as plain text instead of failing the reply.
        {R"j({"Type":"Box (v1.0(rc)","Miner":"m","CompileTime":"t","CGMiner":"1.0("})j", "1.0(", "Box"},
        // No parenthesised version: the type stays as sent.
        {R"j({"Type":"Antminer S9","Miner":"m","CompileTime":"t","CGMiner":"4.9.0"})j", "4.9.0",
         "Antminer S9"},
        // A version that is no text is passed over for the next key; without any version the type
        // stays whole.
        {R"j({"Type":"A (x)","Miner":"m","CompileTime":"t","Cgminer":5,"BMMiner":"x"})j", "x", "A"},
        {R"j({"Type":"A (cgminer 4.9.0)","Miner":"m","CompileTime":"t","Cgminer":5})j", std::nullopt,
         "A (cgminer 4.9.0)"},
        {R"j({"Type":"A","Miner":"m","CompileTime":"t"})j", std::nullopt, "A"},
        {R"j({"Type":7,"Miner":"m","CompileTime":"t","CGMiner":"1"})j", "1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto info = readValue<CgminerInfoDto>(parseObject(c.json));
        EXPECT_EQ(info.sgMiner, c.sgMiner);
        EXPECT_EQ(info.type, c.type);
        EXPECT_EQ(readValue<CgminerInfoDto>(info.toJson()), info) << "reads back from its own output";
    }
    EXPECT_THROW(readValue<CgminerInfoDto>(QJsonValue("info")), cgminer_json::DecodeException);
}

TEST(CgminerRecordsTest, ConvertersBetweenJsonAndText) {
    using DoubleToString::doubleFromStringToJson;
    using DoubleToString::stringFromDoubleFromJson;
    const auto textOf = [](const QJsonValue& value) {
        return stringFromDoubleFromJson(json::JsonCopy(value).value());
    };
    EXPECT_EQ(textOf(QJsonValue(4512.5)), "4512.5");
    EXPECT_EQ(textOf(QJsonValue(4512)), "4512");
    EXPECT_EQ(textOf(QJsonValue("4500.00")), "4500.00");
    EXPECT_EQ(textOf(QJsonValue(true)), "true");
    EXPECT_EQ(textOf(QJsonValue(QJsonValue::Null)), std::nullopt);
    EXPECT_EQ(textOf(QJsonValue(QJsonArray{1, "a"})), "[1,\"a\"]");
    EXPECT_EQ(doubleFromStringToJson(QStringLiteral("4500.25")), QJsonValue(4500.25));
    EXPECT_EQ(doubleFromStringToJson(QStringLiteral("fast")), QJsonValue("fast"));
    EXPECT_EQ(doubleFromStringToJson(std::nullopt), QJsonValue(QJsonValue::Null));

    EXPECT_EQ(IntToDurationJsonHelper::durationFromSecondsFromJson(3600),
              std::chrono::microseconds(3'600'000'000));
    EXPECT_EQ(IntToDurationJsonHelper::secondsFromDurationToJson(std::chrono::microseconds(3'600'999'999)),
              "3600");
}

TEST(CgminerRecordsTest, ToJsonWritesEveryKeyAbsentAsNull) {
    const CgminerStatsDto dto = readReply(cgminerFixture("full.json"));
    const QJsonObject d = dto.details()->toJson();
    EXPECT_EQ(d.size(), 59);
    EXPECT_EQ(d.value("Elapsed"), QJsonValue("3600")) << "a duration is written as whole seconds in text";
    EXPECT_EQ(d.value("GHS av"), QJsonValue(13500.0));
    EXPECT_EQ(d.value("GHS 5s"), QJsonValue("13512.42"));
    EXPECT_EQ(d.value("chain_rateideal1"), QJsonValue(4500.0)) << "numeric text goes back as a number";
    EXPECT_EQ(d.value("chain_rateideal2"), QJsonValue(4500.5));
    EXPECT_TRUE(d.value("fan2").isNull());
    EXPECT_TRUE(d.value("temp_sens1").isNull());
    EXPECT_FALSE(d.contains("no_matching_work")) << "keys outside the record are not kept";

    const QJsonObject info = dto.info()->toJson();
    EXPECT_EQ(info, parseObject(R"j({"Type":"Antminer S9","Miner":"16.8.1.3",
        "CompileTime":"Tue Mar 12 10:21:44 CST 2024","Cgminer":"4.9.0"})j"));

    const QJsonObject whole = dto.toJson();
    EXPECT_EQ(whole.value("STATS").toArray(), *dto.stats()) << "STATS is written back unchanged";
    EXPECT_EQ(whole.value("STATUS").toArray().at(0).toObject().value("When"), QJsonValue(1718000000));
    // What toJson writes reads back to the same records.
    const CgminerStatsDto again = readValue<CgminerStatsDto>(whole);
    EXPECT_EQ(again.info(), dto.info());
    EXPECT_EQ(again.status(), dto.status());
}

TEST(CgminerRecordsTest, MergingKeepsWhatANewReplyLacks) {
    const CgminerStatsDto full = readReply(cgminerFixture("full.json"));
    const CgminerStatsDto plain = readReply(cgminerFixture("plain_text.txt"));
    const CgminerStatsDto single = readReply(cgminerFixture("one_stats.json"));
    const CgminerStatsDto other = readReply(cgminerFixture("bmminer_number_ghs5s.json"));

    const auto keptAll = full.copyNonNullsFrom(plain);
    EXPECT_EQ(keptAll.status(), plain.status());
    EXPECT_EQ(keptAll.info(), full.info());
    EXPECT_EQ(keptAll.details()->elapsed, full.details()->elapsed);

    const auto keptDetails = other.copyNonNullsFrom(single);
    EXPECT_EQ(keptDetails.info(), single.info());
    EXPECT_EQ(keptDetails.details()->elapsed, other.details()->elapsed);
    EXPECT_EQ(keptDetails.stats(), single.stats());

    const auto replaced = full.with(std::nullopt, other.info());
    EXPECT_EQ(replaced.info(), other.info());
    EXPECT_EQ(replaced.details()->elapsed, full.details()->elapsed);
}

TEST(CgminerRecordsTest, CgminerReadingsComeFromItsStats) {
    Cgminer miner("127.9.0.2");
    EXPECT_EQ(miner.readings().model, "Unknown Cgminer");
    EXPECT_TRUE(miner.readings().boards.isEmpty());
    for (auto reading : {miner.readings().uptime.has_value(), miner.readings().hashrate.has_value(),
                         miner.readings().power.has_value(), miner.readings().chipTemp.has_value(),
                         miner.readings().fanSpeed.has_value(), miner.readings().firmware.has_value()})
        EXPECT_FALSE(reading);

    miner.applyStats(readReply(cgminerFixture("full.json")));
    EXPECT_EQ(miner.readings().model, "Antminer S9");
    EXPECT_EQ(miner.readings().firmware, "4.9.0");
    EXPECT_EQ(miner.readings().hashrate, 13.5);
    EXPECT_EQ(miner.readings().hashrateMeasure, HrMeasureEnum::tHs);
    EXPECT_EQ(miner.readings().uptime, std::chrono::microseconds(3600s));
    EXPECT_EQ(miner.readings().power, 1323);
    EXPECT_EQ(miner.readings().chipTemp, (TempRange{76, 55}));
    EXPECT_EQ(miner.readings().boardTemp, (TempRange{77, 57}));
    EXPECT_EQ(rpms(*miner.readings().fanSpeed), (QList<int>{0, 4800, 4920}));
    // Each chain a board of its own, its parts from the numbered keys.
    const QList<BoardReading> boards = {
        {1, 4503.12, std::nullopt, 63, TempRange{73, 55}, TempRange{75, 58}, 0},
        {2, 4499.80, std::nullopt, 63, TempRange{74, 56}, TempRange{77, 61}, 3},
        {3, 4509.50, std::nullopt, 63, TempRange{76, 58}, TempRange{74, 57}, 1},
    };
    EXPECT_EQ(miner.readings().boards, boards);
    EXPECT_FALSE(miner.readings().platform);
    EXPECT_FALSE(miner.readings().installType);
    EXPECT_FALSE(miner.readings().unlocked);
    EXPECT_FALSE(miner.openDashboard());

    // A plain-text status on top keeps the readings.
    miner.applyStats(readReply(cgminerFixture("plain_text.txt")));
    EXPECT_EQ(miner.readings().model, "Antminer S9");
    EXPECT_EQ(miner.readings().power, 1323);
}

TEST(CgminerRecordsTest, EveryCommandIsRefusedAtOnce) {
    // No worker pool exists here: a command that tried the network could not complete at once.
    Cgminer miner("127.9.0.3");
    const QString refused = QStringLiteral("Operation is not supported");
    EXPECT_TRUE(completedWithError(miner.unlock(QStringLiteral("pw"), std::nullopt), refused));
    for (const CommandEntry& entry : commandCatalogue()) {
        SCOPED_TRACE(entry.taskName.toStdString());
        EXPECT_FALSE(miner.supports(entry.kind));
        MinerCommand command = MinerCommand::plain(entry.kind);
        if (entry.kind == CommandKind::changePools)
            command = MinerCommand::changePools({BaseMinerPool{"stratum+tcp://p:3333", "u", "x"}});
        EXPECT_TRUE(completedWithError(miner.run(command), refused + QStringLiteral(" by Cgminer")));
    }
}

namespace {
// Every reading of a details record: the keys it writes back and the derived readings.
QJsonObject everyReading(const CgminerStatsDetailsDto& d) {
    QJsonObject all = d.toJson();
    const auto range = [](const std::optional<TempRange>& r) {
        return r ? QJsonValue(r->toJson()) : QJsonValue();
    };
    all.insert("normalizedGhsAv", d.normalizedGhsAv ? QJsonValue(*d.normalizedGhsAv) : QJsonValue());
    all.insert("normalizedGhsUnits", int(d.normalizedGhsUnits));
    all.insert("chipTemp", range(d.chipTemp));
    all.insert("pcbTemp", range(d.pcbTemp));
    QJsonArray fans, chains;
    for (const Fan& f : d.fans)
        fans.append(f.rpm);
    for (int n : d.chainNumbers)
        chains.append(n);
    all.insert("fans", fans);
    all.insert("chains", chains);
    all.insert("totalConsumption", d.totalConsumption ? QJsonValue(*d.totalConsumption) : QJsonValue());
    all.insert("hwErrors", d.hwErrors ? QJsonValue(*d.hwErrors) : QJsonValue());
    return all;
}

CgminerStatsDetailsDto readFieldByField(const QJsonValue& element) {
    return CgminerStatsDetailsDto::readFieldByField(json::JsonCopy(element).value());
}

// The readings of a whole "STATS" list, found the plain way: the first element of the newer or the
// Avalon shape, else element 1 read field by field.
std::optional<QJsonObject> plainReadingsOf(const QJsonArray& stats) {
    for (const QJsonValue& element : stats) {
        if (CgminerStatsDetailsDto::isReadingsElement(json::JsonCopy(element).value()))
            return everyReading(
                *CgminerStatsDetailsDto::fromStats(json::JsonCopy(QJsonArray{element}).value()));
    }
    if (stats.size() > 1 && stats.at(1).isObject())
        return everyReading(readFieldByField(stats.at(1)));
    return std::nullopt;
}
} // namespace

// The readings element is read in one walk over its keys; the plain reading (one lookup per field,
// then the derived readings) must give the same record for every reply: the fixtures, the replies
// captured from devices, and each of them spoilt key by key (a value of the wrong type, null, a
// huge number, a list) or cut short (the second half of its keys gone).
TEST(CgminerRecordsTest, OneWalkReadsTheSameRecordAsFieldByField) {
    QStringList files;
    for (const char* file :
         {"bmminer_number_ghs5s.json", "both_version_keys.json", "brace_join.json", "empty_stats.json",
          "full.json", "missing_chain_hw2.json", "one_stats.json", "stats_element_not_object.json",
          "wrong_type_ghs_av.json", "wrong_type_temp1.json", "wrong_type_when.json", "no_version_key.json"})
        files.append(QString::fromLatin1(file));
    for (const char* file :
         {"antminer_ks7_stock_2026.json", "antminer_s19_aftermarket.json", "antminer_s19pro_stock.json",
          "antminer_z15pro_stock.json", "avalon_1246_excerpt.json"})
        files.append(QStringLiteral("captured/") + QLatin1String(file));

    int compared = 0;
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        const QJsonObject reply = QJsonDocument::fromJson(cgminerFixture(file).replace("}{", "},{")).object();
        const QJsonArray stats = reply.value("STATS").toArray();
        QList<QJsonArray> variants{stats};
        for (qsizetype i = 0; i < stats.size(); ++i) {
            const QJsonObject element = stats.at(i).toObject();
            const QStringList keys = element.keys();
            for (const QString& key : keys) {
                for (const QJsonValue& spoilt :
                     {QJsonValue("x"), QJsonValue(QJsonValue::Null), QJsonValue(1e300),
                      QJsonValue(QJsonArray{1}), QJsonValue(-3)}) {
                    QJsonObject changed = element;
                    changed.insert(key, spoilt);
                    QJsonArray list = stats;
                    list[i] = changed;
                    variants.append(list);
                }
            }
            QJsonObject cut = element;
            for (qsizetype k = keys.size() / 2; k < keys.size(); ++k)
                cut.remove(keys[k]);
            QJsonArray list = stats;
            list[i] = cut;
            variants.append(list);
        }
        for (const QJsonArray& variant : variants) {
            const auto oneWalk = CgminerStatsDetailsDto::fromStats(json::JsonCopy(variant).value());
            const auto plain = plainReadingsOf(variant);
            ASSERT_EQ(oneWalk.has_value(), plain.has_value())
                << QJsonDocument(variant).toJson().toStdString();
            if (oneWalk) {
                ASSERT_EQ(everyReading(*oneWalk), *plain) << QJsonDocument(variant).toJson().toStdString();
                ++compared;
            }
        }
        if (stats.size() > 1 && stats.at(1).isObject()) {
            EXPECT_EQ(everyReading(readValue<CgminerStatsDetailsDto>(stats.at(1))),
                      everyReading(readFieldByField(stats.at(1))));
        }
    }
    EXPECT_GT(compared, 1000) << "the spoilt replies were read";

    // An element that is no object fails both ways with the same text.
    for (const QJsonValue& notObject : {QJsonValue(1), QJsonValue("x"), QJsonValue(QJsonArray{})}) {
        QString oneWalk, plain;
        try {
            readValue<CgminerStatsDetailsDto>(notObject);
        } catch (const AppException& e) {
            oneWalk = e.message();
        }
        try {
            readFieldByField(notObject);
        } catch (const AppException& e) {
            plain = e.message();
        }
        EXPECT_EQ(oneWalk, QStringLiteral("STATS element 1 is not a JSON object"));
        EXPECT_EQ(plain, oneWalk);
    }
}
