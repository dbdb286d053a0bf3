// The firmware's JSON records: fixtures of every answer and of the settings tree, the strictness
// rules, the write-back forms and the record operations.

#include "core/miners/antminer.h"
#include "core/protocol/firmware/antminer_config_dto.h"
#include "core/protocol/firmware/antminer_monitoring_dto.h"
#include "core/protocol/firmware/antminer_requests.h"
#include "support/test_support.h"

#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;

namespace {

// A file that can't be opened records a failure, and the function still returns: ASSERT can't be
// used here, since it needs a function returning void. Nothing can then be read, so the caller
// goes on with an empty object. Text that doesn't parse, or whose root is an array, also comes
// back as an empty object, and without a failure of its own.
QJsonObject firmwareFixture(const QString& name) {
    QFile file(testDataPath(QStringLiteral("firmware/") + name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(file.fileName());
    return QJsonDocument::fromJson(file.readAll()).object();
}

// `root` with the value at a path such as "miner.chains[0].pcb_temp" replaced, or removed when
// `value` is absent.
QJsonValue edited(const QJsonValue& node, QStringView path, const std::optional<QJsonValue>& value) {
    // Takes one step off the front of the path: either an index in brackets or a key that runs up
    // to the next dot or bracket, plus a dot that follows it. "miner.chains[0].pcb_temp" is thus
    // consumed as "miner.", "chains", "[0]." and "pcb_temp". Static, so the pattern is built once
    // for all the recursive calls.
    static const QRegularExpression step(QStringLiteral(R"(^(?:\[(\d+)\]|([^.\[]+))\.?)"));
    const auto match = step.match(path.toString());
    Q_ASSERT(match.hasMatch());
    // The separating dot went with the match, so the rest starts directly with the next key or
    // bracket. An empty rest means this step names the value to change.
    const QStringView rest = path.mid(match.capturedLength());
    // Group 1 takes part in the match just for an index step; for a key step, group 2 holds the
    // name.
    if (match.hasCaptured(1)) {
        // toArray gives a copy, and the change is made there. Each level therefore returns its
        // changed copy for the level above to store, and the caller's root stays as it was.
        QJsonArray array = node.toArray();
        const int index = match.captured(1).toInt();
        if (rest.isEmpty()) {
            // An absent optional removes the element, while an optional holding QJsonValue()
            // stores a JSON null. The tests depend on this difference between a missing key and a
            // null one.
            if (value)
                array[index] = *value;
            else
                array.removeAt(index);
        } else {
            // The index must already exist in the array; an edit can replace or remove elements
            // but not append them.
            array[index] = edited(array.at(index), rest, value);
        }
        return array;
    }
    // A node that is no object reads as an empty one, so a path through a missing key creates the
    // objects on its way instead of failing. A mistyped path hence adds a new key and leaves the
    // intended one alone.
    QJsonObject object = node.toObject();
    const QString key = match.captured(2);
    if (rest.isEmpty()) {
        if (value)
            object[key] = *value;
        else
            object.remove(key);
    } else {
        // For "ssh.port" the call on the root stores under "ssh" what the inner call returns: the
        // ssh object with its port changed. The sibling keys come along in the copies.
        object[key] = edited(object.value(key), rest, value);
    }
    return object;
}

// Passing QJsonValue() sets the key to null; to take the key out, use without. The path has to
// start with a key, because the result is read as an object again.
QJsonObject with(const QJsonObject& root, const QString& path, const QJsonValue& value) {
    return edited(root, path, value).toObject();
}
QJsonObject without(const QJsonObject& root, const QString& path) {
    return edited(root, path, std::nullopt).toObject();
}

// A JsonDecodeException alone counts as a refusal. Another exception leaves this function and
// fails the test, so a crash inside a decoder isn't mistaken for a strictness rule at work. The
// decoded record is dropped.
template <typename Dto> bool decodes(const QJsonObject& json) {
    try {
        Dto::fromJson(json);
        return true;
    } catch (const json::JsonDecodeException&) {
        return false;
    }
}

// Numbers compare by value: 525 and 525.0 are the same JSON number.
QJsonValue canonical(const QJsonValue& value) {
    // The value is written as text and parsed again, which gives both sides of a comparison the
    // same number representation. The array around it is needed because a QJsonDocument holds an
    // object or an array, not a bare value.
    return QJsonDocument::fromJson(QJsonDocument(QJsonArray{value}).toJson()).array().first();
}

} // namespace

TEST(FirmwareRecords, FixturesDecodeAndWriteBackUnchanged) {
    // Each fixture holds every key of its record, so toJson must give it back exactly. The one
    // known difference: a duration of the summary's miner_status is written back as text.
    const QJsonObject info = firmwareFixture(QStringLiteral("info.json"));
    EXPECT_EQ(canonical(AntminerInfoDto::fromJson(info).toJson()), canonical(info));

    const QJsonObject status = firmwareFixture(QStringLiteral("status.json"));
    EXPECT_EQ(canonical(AntminerStatusDto::fromJson(status).toJson()), canonical(status));

    const QJsonObject summary = firmwareFixture(QStringLiteral("summary.json"));
    // The edit is applied to the expected side, so the rest of the summary is still compared key
    // by key with the fixture.
    EXPECT_EQ(canonical(AntminerSummaryDto::fromJson(summary).toJson()),
              canonical(with(summary, QStringLiteral("miner.miner_status.miner_state_time"),
                             QStringLiteral("7200"))));

    const QJsonObject layout = firmwareFixture(QStringLiteral("layout.json"));
    EXPECT_EQ(canonical(AntminerConfigLayoutDto::fromJson(layout).toJson()), canonical(layout));

    // The timezone constants hold GMT once (the later label wins, at the first position).
    QJsonObject settings = firmwareFixture(QStringLiteral("settings.json"));
    // Written before `settings` is reassigned below: from there on the variable holds the expected
    // result, no longer the input.
    const QJsonObject written = AntminerViewConfigDto::fromJson(settings).toJson();
    settings = with(
        settings, QStringLiteral("ui.consts.timezones"),
        QJsonArray{QJsonArray{"GMT+3", "Moscow"}, QJsonArray{"GMT", "UTC"}, QJsonArray{"GMT-5", "New York"}});
    EXPECT_EQ(canonical(written), canonical(settings));
}

// A round trip can't notice two fields swapped in both fromJson and toJson, since the swaps cancel
// out. This test therefore checks single fields against known fixture values.
TEST(FirmwareRecords, FixtureValuesLandInTheirFields) {
    const auto info = AntminerInfoDto::fromJson(firmwareFixture(QStringLiteral("info.json")));
    EXPECT_EQ(info.miner, QStringLiteral("Antminer S19j Pro"));
    EXPECT_EQ(info.hrMeasure, HrMeasureEnum::gHs);
    // ASSERT rather than EXPECT, because the next lines dereference the optional.
    ASSERT_TRUE(info.system);
    EXPECT_EQ(info.system->networkStatus.dns, QStringList({"192.168.1.1", "8.8.8.8"}));
    EXPECT_EQ(info.system->memTotal, 425984);

    const auto summary = AntminerSummaryDto::fromJson(firmwareFixture(QStringLiteral("summary.json")));
    ASSERT_TRUE(summary.miner);
    const auto& miner = *summary.miner;
    EXPECT_EQ(miner.bestShare, 8123456789LL); // beyond 32 bits
    ASSERT_EQ(miner.chains.size(), 2);
    EXPECT_EQ(miner.chains[0].pcbTemp, (TempRange{60, 48}));
    // A chain without a board temperature keeps an empty optional, not a zero range. The second
    // board below has std::nullopt in the same place.
    EXPECT_FALSE(miner.chains[1].pcbTemp);
    EXPECT_EQ(miner.chains[1].status.description, QStringLiteral("2 chips failing"));
    {
        // The miner's readings carry one board per chain, rates in GH/s as the info's unit says.
        Antminer held(QStringLiteral("127.9.0.7"));
        held.setInfo(info);
        held.applySummary(miner);
        const QList<BoardReading> boards = {
            {1, 34870.1, std::nullopt, std::nullopt, TempRange{71, 55}, TempRange{60, 48}, 12},
            {2, 34490.0, std::nullopt, std::nullopt, TempRange{73, 56}, std::nullopt, 3},
        };
        // The lists are compared whole, so an extra board, a missing one or a changed order fails
        // too.
        EXPECT_EQ(held.readings().boards, boards);
        ASSERT_TRUE(held.readings().fanSpeed);
        EXPECT_EQ(held.readings().fanSpeed->size(), miner.cooling.fans->size());
    }
    // The fixture holds 7200 seconds; chrono compares durations across units, so 2h is equal to
    // it.
    EXPECT_EQ(miner.minerStatus.minerStateTime, 2h);
    ASSERT_TRUE(miner.cooling.fans);
    EXPECT_EQ(miner.cooling.fans->at(1).rpm, 4920);
    EXPECT_FALSE(miner.pools[1].pass);

    const auto settings = AntminerViewConfigDto::fromJson(firmwareFixture(QStringLiteral("settings.json")));
    EXPECT_EQ(settings.miner.cooling->mode->name, AntminerConfigMinerCoolingModeEnum::manual);
    EXPECT_EQ(settings.miner.devfee->region, AntminerConfigMinerDevfeeRegionEnum::eu);
    EXPECT_EQ(settings.regional.timezone.timezone->current, AntminerTimezoneEnum::gmtPlus3);
    EXPECT_EQ(settings.ui.theme, AntminerConfigUiThemeEnum::dark);
    // The fixture lists GMT more than once, and the label of the later pair is the one kept.
    EXPECT_EQ(settings.ui.consts->timezones.label(AntminerTimezoneEnum::gmt), QStringLiteral("UTC"));
    EXPECT_EQ(settings.miner.overclock->chains->at(0).chips, QList<int>({525, 530, 520}));
    EXPECT_EQ(settings.layout->lg->value(QStringLiteral("hashrate")), QStringLiteral("0,0,8,4"));
}

// One row of the table below: take a valid fixture, change one thing, and state whether the record
// must still decode. The file name does double duty, since it also selects the record type to
// decode.
struct StrictnessCase {
    const char* name;
    const char* fixtureFile;
    // Receives the fixture and returns a changed copy, so the rows don't influence each other.
    std::function<QJsonObject(const QJsonObject&)> edit;
    bool decodes;
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const StrictnessCase& c, std::ostream* os) {
    *os << c.name;
}

// Has no state of its own; it just carries the row to the test body.
class FirmwareStrictness : public ::testing::TestWithParam<StrictnessCase> {};

// A refusal proves something about the edit because the untouched fixtures are shown to decode by
// FixturesDecodeAndWriteBackUnchanged.
TEST_P(FirmwareStrictness, RecordDecodesOnlyWhenEveryRuleHolds) {
    const StrictnessCase& c = GetParam();
    const QJsonObject json = c.edit(firmwareFixture(QString::fromLatin1(c.fixtureFile)));
    const QString file = QString::fromLatin1(c.fixtureFile);
    bool ok = false;
    // The last branch takes any other name as settings. A fixture for a new record type needs its
    // own branch here, or it will be decoded as the wrong record.
    if (file == u"info.json")
        ok = decodes<AntminerInfoDto>(json);
    else if (file == u"status.json")
        ok = decodes<AntminerStatusDto>(json);
    else if (file == u"summary.json")
        ok = decodes<AntminerSummaryDto>(json);
    else if (file == u"layout.json")
        ok = decodes<AntminerConfigLayoutDto>(json);
    else
        ok = decodes<AntminerViewConfigDto>(json);
    EXPECT_EQ(ok, c.decodes);
}

// Turns an expression over `j` into a function for the `edit` field. Commas inside the parentheses
// of with(...) don't split the macro argument; a comma outside parentheses would.
#define EDIT(body) [](const QJsonObject& j) { return body; }
INSTANTIATE_TEST_SUITE_P(
    Cases, FirmwareStrictness,
    ::testing::Values(
        StrictnessCase{"info_without_hr_measure", "info.json", EDIT(without(j, "hr_measure")), true},
        StrictnessCase{"info_hr_measure_lower_case", "info.json", EDIT(with(j, "hr_measure", "th/s")), false},
        StrictnessCase{"info_without_platform", "info.json", EDIT(without(j, "platform")), false},
        StrictnessCase{"info_platform_null", "info.json", EDIT(with(j, "platform", QJsonValue())), false},
        StrictnessCase{"info_without_system", "info.json", EDIT(without(j, "system")), true},
        StrictnessCase{"info_without_network_status", "info.json", EDIT(without(j, "system.network_status")),
                       false},
        StrictnessCase{"info_dns_not_texts", "info.json",
                       EDIT(with(j, "system.network_status.dns", QJsonArray{1})), false},
        StrictnessCase{"info_dhcp_optional", "info.json", EDIT(without(j, "system.network_status.dhcp")),
                       true},
        StrictnessCase{"status_unlocked_as_text", "status.json", EDIT(with(j, "unlocked", "true")), false},
        StrictnessCase{"status_state_time_fraction", "status.json", EDIT(with(j, "miner_state_time", 1.5)),
                       false},
        StrictnessCase{"status_state_time_whole_double", "status.json",
                       EDIT(with(j, "miner_state_time", 7200.0)), true},
        StrictnessCase{"summary_without_miner", "summary.json", EDIT(without(j, "miner")), true},
        StrictnessCase{"summary_miner_not_object", "summary.json", EDIT(with(j, "miner", QJsonArray{})),
                       false},
        StrictnessCase{"summary_without_pcb_temp", "summary.json", EDIT(without(j, "miner.pcb_temp")), false},
        StrictnessCase{"chain_without_pcb_temp", "summary.json", EDIT(without(j, "miner.chains[0].pcb_temp")),
                       true},
        StrictnessCase{"chain_without_state", "summary.json",
                       EDIT(without(j, "miner.chains[1].status.state")), false},
        StrictnessCase{"chain_element_not_object", "summary.json", EDIT(with(j, "miner.chains[1]", 5)),
                       false},
        StrictnessCase{"summary_hr_average_absent", "summary.json", EDIT(without(j, "miner.hr_average")),
                       true},
        StrictnessCase{"summary_unknown_unit", "summary.json",
                       EDIT(with(j, "miner.normalizedHrMeasure", "XH/s")), false},
        StrictnessCase{"fan_without_rpm", "summary.json", EDIT(without(j, "miner.cooling.fans[0].rpm")),
                       false},
        StrictnessCase{"fan_mode_without_name", "summary.json",
                       EDIT(without(j, "miner.cooling.settings.mode.name")), false},
        StrictnessCase{"layout_value_not_text", "layout.json", EDIT(with(j, "lg.hashrate", 4)), false},
        StrictnessCase{"settings_without_password_and_layout", "settings.json",
                       EDIT(without(without(j, "password"), "layout")), true},
        StrictnessCase{"settings_without_ssh", "settings.json", EDIT(without(j, "ssh")), false},
        StrictnessCase{"settings_inner_timezone_null", "settings.json",
                       EDIT(with(j, "regional.timezone.timezone", QJsonValue())), true},
        StrictnessCase{"settings_outer_timezone_null", "settings.json",
                       EDIT(with(j, "regional.timezone", QJsonValue())), false},
        StrictnessCase{"settings_zone_gmt_plus_13", "settings.json",
                       EDIT(with(j, "regional.timezone.timezone.current", "GMT+13")), false},
        StrictnessCase{"settings_zone_gmt_minus_12", "settings.json", EDIT(with(j, "ui.timezone", "GMT-12")),
                       false},
        StrictnessCase{"settings_timezone_pair_unknown_zone", "settings.json",
                       EDIT(with(j, "ui.consts.timezones[0]", QJsonArray({"GMT+14", "Kiritimati"}))), false},
        StrictnessCase{"settings_timezone_pair_too_short", "settings.json",
                       EDIT(with(j, "ui.consts.timezones[0]", QJsonArray({"GMT"}))), false},
        StrictnessCase{"settings_cooling_immers_without_param", "settings.json",
                       EDIT(with(j, "miner.cooling.mode", QJsonObject({{"name", "immers"}}))), true},
        StrictnessCase{"settings_cooling_mode_name_null", "settings.json",
                       EDIT(with(j, "miner.cooling.mode.name", QJsonValue())), false},
        StrictnessCase{"settings_unknown_theme", "settings.json", EDIT(with(j, "ui.theme", "blue")), false},
        StrictnessCase{"settings_region_upper_case", "settings.json",
                       EDIT(with(j, "miner.devfee.region", "EU")), false},
        StrictnessCase{"settings_locale_null", "settings.json", EDIT(with(j, "ui.locale", QJsonValue())),
                       true},
        StrictnessCase{"settings_pool_without_pass", "settings.json", EDIT(without(j, "miner.pools[2].pass")),
                       false},
        StrictnessCase{"settings_overclock_chip_not_number", "settings.json",
                       EDIT(with(j, "miner.overclock.chains[0].chips[1]", "530")), false},
        StrictnessCase{"settings_ssh_port_out_of_range", "settings.json", EDIT(with(j, "ssh.port", 1e12)),
                       false}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });
#undef EDIT

// The reported path uses the same notation as `edited`, index in brackets included, so the path
// removed here is also the one expected back.
TEST(FirmwareRecords, DecodeFailureNamesThePlace) {
    const QJsonObject summary = without(firmwareFixture(QStringLiteral("summary.json")),
                                        QStringLiteral("miner.chains[1].status.state"));
    try {
        AntminerSummaryDto::fromJson(summary);
        // Reached when nothing was thrown. Without it, a decoder that accepts the incomplete
        // record would pass this test.
        FAIL() << "decoded";
    } catch (const json::JsonDecodeException& error) {
        EXPECT_EQ(error.path(), QStringLiteral("miner.chains[1].status.state"));
        EXPECT_EQ(error.message(), QStringLiteral("miner.chains[1].status.state: required key is missing"));
    }
}

// The fixture itself says GH/s, so a result of tHs can't come from the file and must be the
// default. The default covers absence alone: a text with the wrong case, such as "th/s", is still
// refused.
TEST(FirmwareRecords, MissingOrNullUnitReadsAsTerahash) {
    const QJsonObject info = firmwareFixture(QStringLiteral("info.json"));
    EXPECT_EQ(AntminerInfoDto::fromJson(without(info, QStringLiteral("hr_measure"))).hrMeasure,
              HrMeasureEnum::tHs);
    EXPECT_EQ(AntminerInfoDto::fromJson(with(info, QStringLiteral("hr_measure"), QJsonValue())).hrMeasure,
              HrMeasureEnum::tHs);
}

TEST(FirmwareRecords, DurationOfMinerStatusIsSecondsInTextButStatusKeepsTheInteger) {
    AntminerMinerStatusDto minerStatus =
        AntminerMinerStatusDto::fromJson(QJsonObject{{"miner_state", "mining"}, {"miner_state_time", 7200}});
    EXPECT_EQ(minerStatus.minerStateTime, 2h);
    EXPECT_EQ(minerStatus.toJson().value(QLatin1String("miner_state_time")),
              QJsonValue(QStringLiteral("7200")));
    // The sum is 7200999 ms. The text is cut down to "7200"; rounding would give "7201".
    minerStatus.minerStateTime = 7200s + 999ms; // whole seconds only
    EXPECT_EQ(minerStatus.toJson().value(QLatin1String("miner_state_time")),
              QJsonValue(QStringLiteral("7200")));

    const auto status = AntminerStatusDto::fromJson(firmwareFixture(QStringLiteral("status.json")));
    // Both records use the key miner_state_time, but here a number must come back. A text "7200"
    // would not compare equal to it.
    EXPECT_EQ(status.toJson().value(QLatin1String("miner_state_time")), QJsonValue(7200));
}

TEST(FirmwareRecords, InputRecordFromMinimalObjectWritesEveryKey) {
    // Gives a single member with an empty list, to tell three states apart: a member that is
    // absent, one that is present, and one that is present but empty.
    const auto input =
        AntminerInputConfigDto::fromJson(QJsonObject{{"miner", QJsonObject{{"pools", QJsonArray{}}}}});
    ASSERT_TRUE(input.miner);
    ASSERT_TRUE(input.miner->pools);
    // An empty list is a value of its own: it is written as [] below, where an absent one would be
    // null.
    EXPECT_TRUE(input.miner->pools->isEmpty());
    EXPECT_FALSE(input.layout || input.network || input.password || input.regional || input.ssh || input.ui);
    EXPECT_FALSE(input.miner->cooling || input.miner->devfee || input.miner->hotelFee || input.miner->misc ||
                 input.miner->overclock);

    // Absent members are written as null instead of being left out, at the top level and inside
    // miner alike.
    EXPECT_EQ(input.toJsonText(),
              QByteArrayLiteral(R"({"layout":null,"miner":{"cooling":null,"devfee":null,"hotel_fee":null,)"
                                R"("misc":null,"overclock":null,"pools":[]},"network":null,"password":null,)"
                                R"("regional":null,"ssh":null,"ui":null})"));
    const QJsonObject written = input.toJson();
    // Seven top-level keys, of which six are null, and six in miner, of which five are null. The
    // object form must keep the nulls just as the text form does.
    EXPECT_EQ(written.size(), 7);
    EXPECT_EQ(written.value(QLatin1String("miner")).toObject().size(), 6);

    // Present members must be objects; null and missing are the same absence.
    EXPECT_FALSE(decodes<AntminerInputConfigDto>(QJsonObject{{"ssh", "on"}}));
    EXPECT_TRUE(decodes<AntminerInputConfigDto>(QJsonObject{{"ssh", QJsonValue()}}));
    // Present members keep their own rules.
    EXPECT_FALSE(decodes<AntminerInputConfigDto>(QJsonObject{{"ssh", QJsonObject{{"enabled", true}}}}));
}

// QJsonObject sorts its keys, so these texts can't be produced by way of toJson. A fan written
// through it would start with "id"; the text form starts with "rpm".
TEST(FirmwareRecords, TextFormKeepsTableOrder) {
    AntminerFanDto fan;
    fan.rpm = 4800;
    fan.id = 2;
    EXPECT_EQ(fan.toJsonText(), QByteArrayLiteral(R"({"rpm":4800,"id":2,"status":null})"));

    const auto network =
        AntminerViewConfigDto::fromJson(firmwareFixture(QStringLiteral("settings.json"))).network;
    // Sorted keys would put enable_network_check ahead of netmask, so this ending shows that the
    // record's own order was kept.
    EXPECT_TRUE(network.toJsonText().endsWith(R"("netmask":"255.255.255.0","enable_network_check":true})"));

    // The backslashes in the expected raw string are part of the output: quotes inside a value
    // have to be escaped.
    EXPECT_EQ((AddApiKey{"k-1", "farm \"north\""}).toJsonText(),
              QByteArrayLiteral(R"({"key":"k-1","description":"farm \"north\""})"));
    EXPECT_EQ((PasswordChange{"old", "new"}).toJsonText(),
              QByteArrayLiteral(R"({"current":"old","pw":"new"})"));
    AntminerInputConfigDto passwordOnly;
    passwordOnly.password = AntminerConfigPasswordDto{"old", "new"};
    // A nested record is written by its own rules too. A substring is enough here, as the null
    // members around it are covered by the input record test.
    EXPECT_TRUE(passwordOnly.toJsonText().contains(R"("password":{"current":"old","pw":"new"})"));
}

TEST(FirmwareRecords, NormalizeHashrateValue) {
    struct Case {
        std::optional<double> hrAverage;
        double averageHashrate;
        HrMeasureEnum unit;
        double expected;
        HrMeasureEnum expectedUnit;
    };
    // 100000 GH/s becomes 100 TH/s, one step of 1000, while exactly 1000 GH/s stays as it is. 5e9
    // ZH/s goes up one step to 5e6 YH/s and stops there, although the number is still large. Where
    // hrAverage is present, averageHashrate is set to something different, so picking the wrong
    // source shows in the result.
    const Case cases[] = {
        {950.5, 1.0, HrMeasureEnum::mHs, 950.5, HrMeasureEnum::mHs},
        {100000.0, 1.0, HrMeasureEnum::gHs, 100.0, HrMeasureEnum::tHs},
        {std::nullopt, 95.2, HrMeasureEnum::tHs, 95.2, HrMeasureEnum::tHs},
        {0.0, 90.0, HrMeasureEnum::tHs, 0.0, HrMeasureEnum::tHs}, // a present 0 wins
        {1000.0, 1.0, HrMeasureEnum::gHs, 1000.0, HrMeasureEnum::gHs},
        {5e9, 1.0, HrMeasureEnum::zHs, 5e6, HrMeasureEnum::yHs}, // never past YH/s
    };
    for (const Case& c : cases) {
        AntminerMinerSummaryDto summary;
        summary.hrAverage = c.hrAverage;
        summary.averageHashrate = c.averageHashrate;
        summary.normalizeHashrateValue(c.unit);
        // The result is stored in hrAverage even if that was empty before: in the third row it
        // receives the 95.2 of averageHashrate.
        EXPECT_DOUBLE_EQ(*summary.hrAverage, c.expected);
        EXPECT_EQ(summary.normalizedHrMeasure, c.expectedUnit);
    }
}

TEST(FirmwareRecords, CopyWithResetAndPoolConversion) {
    auto settings = AntminerViewConfigDto::fromJson(firmwareFixture(QStringLiteral("settings.json")));
    const auto layout = AntminerConfigLayoutDto::fromJson(firmwareFixture(QStringLiteral("layout.json")));
    // Without an argument withLayout keeps the current layout; it doesn't clear it. Clearing is
    // what reset is for.
    EXPECT_EQ(settings.withLayout(), settings);
    const auto withLayout = settings.withLayout(layout);
    EXPECT_EQ(withLayout.layout, layout);
    EXPECT_EQ(withLayout.miner, settings.miner);

    // The full settings tree also decodes as an input record, whose members are optional.
    auto input = AntminerInputConfigDto::fromJson(firmwareFixture(QStringLiteral("settings.json")));
    // Needed for the dereference below, and because reset would show nothing on a record that has
    // no layout to lose.
    ASSERT_TRUE(input.layout);
    const auto reset = input.reset();
    EXPECT_FALSE(reset.layout);
    // Putting the old layout back gives an equal record, so reset changed nothing else. It also
    // shows that reset returned a copy and left `input` alone.
    EXPECT_EQ(reset.withLayout(*input.layout), input);
    EXPECT_EQ(input.withLayout().layout, input.layout);

    // The three texts are given as url, user, pass but written as pass, url, user. Each one
    // differs, so a mix-up would be seen.
    const auto pool =
        AntminerMinerConfigPoolDto::fromBaseMinerPool({"stratum+tcp://p:1", "worker", "secret"});
    EXPECT_EQ(pool.url, QStringLiteral("stratum+tcp://p:1"));
    EXPECT_EQ(pool.user, QStringLiteral("worker"));
    EXPECT_EQ(pool.pass, QStringLiteral("secret"));
    EXPECT_EQ(pool.toJsonText(),
              QByteArrayLiteral(R"({"pass":"secret","url":"stratum+tcp://p:1","user":"worker"})"));
}

TEST(FirmwareRecords, EnumerationTexts) {
    // The trailing underscore exists because auto is a C++ keyword; it must not reach the text.
    EXPECT_EQ(json::enumText(AntminerConfigMinerCoolingModeEnum::auto_), QStringLiteral("auto"));
    EXPECT_EQ(json::enumText(AntminerTimezoneEnum::gmtMinus11), QStringLiteral("GMT-11"));
    EXPECT_EQ(json::enumFromText<AntminerTimezoneEnum>(u"GMT"), AntminerTimezoneEnum::gmt);
    // An unknown text gives an empty optional here, not an exception. In a record, an unknown text
    // such as the theme "blue" makes the decoding fail.
    EXPECT_EQ(json::enumFromText<AntminerConfigUiLocalEnum>(u"de"), std::nullopt);
    // Every zone text reads back as its own value.
    for (const auto& [zone, text] : json::EnumTexts<AntminerTimezoneEnum>::entries)
        EXPECT_EQ(json::enumFromText<AntminerTimezoneEnum>(QString::fromLatin1(text)), zone) << text;
}

TEST(FirmwareRecords, TimezoneLabelsTakeAnyValueAsText) {
    const QJsonArray pairs{QJsonArray{"GMT+1", 1}, QJsonArray{"GMT+2", QJsonValue()},
                           QJsonArray{"GMT+3", true}, QJsonArray{"GMT", "London"}, QJsonArray{"GMT", "UTC"}};
    // Calls the codec directly, without a settings record around it. Labels may be of any JSON
    // type, whereas the zone in front stays strict: the table of cases refuses an unknown one.
    const auto table = json::Codec<AntminerTimezoneTable>::read(json::JsonCopy(pairs).value());
    // Five pairs give four entries, because the two GMT pairs share one.
    EXPECT_EQ(table.size(), 4);
    EXPECT_EQ(table.label(AntminerTimezoneEnum::gmtPlus1), QStringLiteral("1"));
    EXPECT_EQ(table.label(AntminerTimezoneEnum::gmtPlus2), QStringLiteral("null"));
    EXPECT_EQ(table.label(AntminerTimezoneEnum::gmtPlus3), QStringLiteral("true"));
    EXPECT_EQ(table.label(AntminerTimezoneEnum::gmt), QStringLiteral("UTC"));
    // The repeated GMT keeps its place after the three other zones; a new label doesn't add a
    // second entry.
    EXPECT_EQ(table.entries().last().first, AntminerTimezoneEnum::gmt);
}
