/*
 * Checks how miner settings read from a fixture become a clone record. The JSON goes through
 * cleanMinerSettingsJson and then jsonTreeClean; a CheckedMapRoot is built from the clean tree,
 * switchField toggles ticks in it, selectCheckedFields cuts the JSON down to the ticked part, and
 * readCloneRecord turns that into a record or an error text. Cleaning has to come first, because
 * building the tree throws on nulls and lists.
 */
#include "core/configure/settings_cloning.h"
#include "core/util/app_exception.h"
#include "support/test_support.h"

#include <QFile>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {
QJsonObject loadSettings() {
    QFile file(testDataPath(QStringLiteral("configure/settings_view.json")));
    // If the fixture cannot be opened, readAll gives no bytes and the result is an empty object,
    // so a missing file shows up as a failed comparison further on.
    file.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(file.readAll()).object();
}

QJsonObject cleanedSettings() {
    QJsonObject json = loadSettings();
    cleanMinerSettingsJson(json);
    jsonTreeClean(json);
    return json;
}

QJsonObject parse(const char* text) {
    return QJsonDocument::fromJson(QByteArray(text)).object();
}
} // namespace

TEST(ConfigureCloning, CleaningRemovesWhatIsNeverCloned) {
    const QJsonObject json = cleanedSettings();
    EXPECT_EQ(json, parse(R"({
        "miner": {
            "cooling": {"fan_min_count": 4, "fan_min_duty": 10, "mode": {"name": "auto"}},
            "misc": {"asic_boost": true, "quick_start": false, "restart_temp": 95},
            "overclock": {"globals": {"freq": 650, "volt": 1350}, "modded_psu": false, "preset": "disabled"}
        },
        "regional": {"timezone": {"timezone": {"current": "GMT+3"}}},
        "ssh": {"enabled": true, "port": 22},
        "ui": {"dark_side_pane": false, "disable_animation": true, "locale": "en", "theme": "dark", "timezone": "GMT+3"}
    })"));
}

TEST(ConfigureCloning, CleaningEdgeCases) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // The rows cover groups that are not objects (5 stays as it is), a group removed although it
    // has content (boot), and removal that climbs: c is empty, so b becomes empty and goes too,
    // while d survives because 0 is a value.
    const std::vector<Case> cases = {
        {R"({"miner": 5, "ui": 3, "network": {}})", R"({"miner": 5, "ui": 3})"},
        {R"({"miner": {"pools": [], "overclock": 1}})", R"({"miner": {"overclock": 1}})"},
        {R"({"ssh": {"keys": [1], "x": null}, "boot": {"a": 1}})", R"({})"},
        {R"({"a": {"b": {"c": {}}, "d": 0}})", R"({"a": {"d": 0}})"},
    };
    for (const auto& c : cases) {
        QJsonObject json = parse(c.input);
        cleanMinerSettingsJson(json);
        jsonTreeClean(json);
        EXPECT_EQ(json, parse(c.expected)) << c.input;
    }
    // For another model the cooling, overclock and misc groups are dropped as well. That leaves
    // miner without children, and it is not pruned because jsonTreeClean does not run again here.
    const QJsonObject crossModel = cleanCoolingOverclockMisc(cleanedSettings());
    EXPECT_EQ(crossModel.value("miner").toObject(), QJsonObject()) << "the group stays, empty";
    EXPECT_TRUE(crossModel.contains("ssh"));
}

TEST(ConfigureCloning, TickTreeParentRules) {
    const QJsonObject json = cleanedSettings();
    CheckedMapRoot root = CheckedMapRoot::buildCheckedMap(json);
    EXPECT_EQ(root.selectCheckedFields(json), json) << "everything starts ticked";

    // switchField toggles, so its effect depends on the present state: everything is ticked at
    // this point, and this call therefore unticks.
    root.switchField({}, "miner");
    EXPECT_FALSE(root.node({"miner", "cooling"}, "mode")->checked)
        << "unticking a header unticks its subtree";
    EXPECT_FALSE(root.node({"miner", "cooling", "mode"}, "name")->checked);

    // Ticking the name leaf turns on mode, cooling and miner above it, but not siblings such as
    // misc, so the selection below holds a single leaf under miner.
    root.switchField({"miner", "cooling", "mode"}, "name");
    EXPECT_TRUE(root.node({}, "miner")->checked) << "ticking a child re-ticks every header above";
    EXPECT_TRUE(root.node({"miner"}, "cooling")->checked);
    EXPECT_FALSE(root.node({"miner"}, "misc")->checked);
    const QJsonObject picked = root.selectCheckedFields(json);
    EXPECT_EQ(picked.value("miner").toObject(), parse(R"({"cooling": {"mode": {"name": "auto"}}})"));

    root.switchField({"miner", "cooling", "mode"}, "name");
    EXPECT_FALSE(root.node({}, "miner")->checked) << "the last ticked child unticks the headers above";

    // Clones share their nodes with the source, so a switch made through either one is visible in
    // both.
    CheckedMapRoot shared = root.clone();
    shared.switchField({}, "ssh");
    EXPECT_FALSE(root.node({}, "ssh")->checked) << "a published copy shares the tree";
    // Already unticked groups must be skipped, since switching them would tick them again. By now
    // miner and ssh are off, which leaves groups such as regional and ui to switch.
    for (const auto& [key, item] : root.map())
        if (item.checked)
            root.switchField({}, key);
    EXPECT_EQ(root.selectCheckedFields(json), QJsonObject());
}

TEST(ConfigureCloning, BuildingFailsOnUncleanedValues) {
    // Nulls and lists are refused at the top level and inside nested groups alike.
    EXPECT_THROW(CheckedMapRoot::buildCheckedMap(parse(R"({"a": null})")), AppException);
    EXPECT_THROW(CheckedMapRoot::buildCheckedMap(parse(R"({"a": {"b": [1]}})")), AppException);
    try {
        CheckedMapRoot::buildCheckedMap(parse(R"({"a": [1]})"));
    } catch (const AppException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("List type have to be unreachable"));
    }
    EXPECT_EQ(jsonLeafText(QJsonValue(22)), QStringLiteral("22"));
    // The text is the short decimal form, not the long expansion of the nearest binary fraction.
    EXPECT_EQ(jsonLeafText(QJsonValue(0.1)), QStringLiteral("0.1"));
    EXPECT_EQ(jsonLeafText(QJsonValue(false)), QStringLiteral("false"));
}

#include "core/configure/clone_record.h"

TEST(ConfigureCloning, TickedSubsetBecomesARecordOrNamesWhatIsMissing) {
    const QJsonObject json = cleanedSettings();
    AntminerConfigLayoutDto layout;
    layout.lg = QMap<QString, QString>{{QStringLiteral("hashrate"), QStringLiteral("0,0,6,4")}};
    CheckedMapRoot root = CheckedMapRoot::buildCheckedMap(json);

    // The layout is not part of the settings JSON. It reaches the record when it is supplied and
    // the last argument is true; the two calls further down each take away one of these
    // conditions.
    auto all = readCloneRecord(root.selectCheckedFields(json), layout, true);
    ASSERT_TRUE(all.record) << all.error->toStdString();
    EXPECT_EQ(all.record->ssh->port, 22);
    EXPECT_EQ(all.record->layout, layout);
    EXPECT_EQ(all.record->network, std::nullopt);
    EXPECT_EQ(readCloneRecord(root.selectCheckedFields(json), layout, false).record->layout, std::nullopt);
    EXPECT_EQ(readCloneRecord(root.selectCheckedFields(json), std::nullopt, true).record->layout,
              std::nullopt);

    // With port unticked, ssh still carries enabled. A group that is present but incomplete blocks
    // the whole record, whereas a group that is absent altogether is simply left out.
    root.switchField({"ssh"}, "port");
    const auto blocked = readCloneRecord(root.selectCheckedFields(json), layout, true);
    EXPECT_EQ(blocked.record, std::nullopt);
    EXPECT_EQ(blocked.error,
              QStringLiteral("Group \"ssh\" needs \"port\": tick it as well, or untick the whole group"));

    root.switchField({"miner", "cooling"}, "fan_min_duty");
    EXPECT_TRUE(readCloneRecord(root.selectCheckedFields(json), layout, true).error)
        << "ssh still blocks first";
    // The ssh header is still ticked because of enabled, so this switch clears the whole group.
    // Its error disappears and the next incomplete group, miner.cooling, is reported.
    root.switchField({}, "ssh");
    EXPECT_EQ(
        readCloneRecord(root.selectCheckedFields(json), layout, true).error,
        QStringLiteral(
            "Group \"miner.cooling\" needs \"fan_min_duty\": tick it as well, or untick the whole group"));
    // Ticking the field again completes the cooling group, so a record results even though ssh
    // stays out of it.
    root.switchField({"miner", "cooling"}, "fan_min_duty");
    const auto withoutSsh = readCloneRecord(root.selectCheckedFields(json), layout, true);
    ASSERT_TRUE(withoutSsh.record);
    EXPECT_EQ(withoutSsh.record->ssh, std::nullopt);
    EXPECT_EQ(withoutSsh.record->miner->cooling->fanMinDuty, 10);
}
