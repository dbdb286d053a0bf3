// The columns hidden until the operator shows them: where their values come from, how they read
// and sort, and that they start hidden.

#include "core/miners/antminer.h"
#include "core/work/notification_service.h"
#include "core/work/task_queue.h"
#include "gui/component/orderable_table.h"
#include "gui/fleet_table/fleet_table.h"
#include "gui/fleet_table/fleet_table_columns.h"
#include "gui/fleet_table/fleet_table_state.h"
#include "support/fake_miner.h"
#include "support/test_support.h"

#include <QFile>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {
// A file that cannot be opened marks the test as failed but does not stop it; the result is then
// an empty object.
QJsonObject fixture(const QString& name) {
    QFile file(testDataPath(QStringLiteral("firmware/") + name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QJsonDocument::fromJson(file.readAll()).object();
}

const QList<MinerFieldEnum> extraFields = {MinerFieldEnum::poolUrl,    MinerFieldEnum::worker,
                                           MinerFieldEnum::mac,        MinerFieldEnum::hostname,
                                           MinerFieldEnum::minerState, MinerFieldEnum::lastError,
                                           MinerFieldEnum::lastAnswer};
} // namespace

TEST(FleetColumns, FirmwareMinerReportsItsNetworkIdentityStateAndLocateLight) {
    Antminer miner(QStringLiteral("10.0.0.7"));
    // Before any answer has been set the readings are absent, not empty strings.
    EXPECT_EQ(miner.readings().mac, std::nullopt);
    EXPECT_EQ(miner.readings().minerState, std::nullopt);
    miner.setInfo(AntminerInfoDto::fromJson(fixture(QStringLiteral("info.json"))));
    QJsonObject status = fixture(QStringLiteral("status.json"));
    miner.setStatus(AntminerStatusDto::fromJson(status));
    MinerReadings r = miner.readings();
    EXPECT_EQ(r.mac, QStringLiteral("02:00:7f:01:00:39"));
    EXPECT_EQ(r.hostname, QStringLiteral("rig-07"));
    ASSERT_TRUE(r.minerState.has_value());
    EXPECT_FALSE(r.minerState->contains(QStringLiteral("locate")));
    // Kept as the baseline, so the check below depends only on what the light adds and not on the
    // wording of the state.
    const QString state = *r.minerState;

    // The rest of the status stays the same, so the suffix can only come from this key.
    status.insert(QStringLiteral("find_miner"), true);
    miner.setStatus(AntminerStatusDto::fromJson(status));
    EXPECT_EQ(miner.readings().minerState, state + QStringLiteral(", locate LED on"));
    // The table shows the same text as the raw reading.
    EXPECT_EQ(miner.readings()[MinerFieldEnum::minerState].displayValue(),
              state + QStringLiteral(", locate LED on"));
}

TEST(FleetColumns, AbsentValuesReadNoDataAndEveryColumnSortsBothWays) {
    // Both start with nothing but an address, so the first loop sees each of the extra columns
    // without a value.
    MinerReadings a = MinerReadings::at(QStringLiteral("10.0.0.1"));
    MinerReadings b = MinerReadings::at(QStringLiteral("10.0.0.2"));
    for (const auto field : extraFields)
        EXPECT_EQ(a[field].displayValue(), QStringLiteral("no data"))
            << MinerField::getStringValue(field).toStdString();
    b.poolUrl = QStringLiteral("stratum+tcp://pool.example:3333");
    b.worker = QStringLiteral("acc.w1");
    b.mac = QStringLiteral("02:00:7f:01:00:39");
    b.hostname = QStringLiteral("rig-07");
    b.minerState = QStringLiteral("mining");
    b.lastError = QStringLiteral("Unauthorized");
    b.sinceLastAnswer = std::chrono::seconds(65);
    // Gives the last-answer column two real values to compare, 5 and 65 seconds. In the other
    // columns `a` still has nothing, so there the loop compares a missing value with a present
    // one.
    a.sinceLastAnswer = std::chrono::seconds(5);
    EXPECT_EQ(b[MinerFieldEnum::lastAnswer].displayValue(), QStringLiteral("0:01:05 ago"));
    EXPECT_EQ(b[MinerFieldEnum::worker].displayValue(), QStringLiteral("acc.w1"));
    for (const auto field : extraFields) {
        const auto& asc = MinerComparators::comparator(field, ComparatorTypeEnum::asc);
        const auto& desc = MinerComparators::comparator(field, ComparatorTypeEnum::desc);
        EXPECT_EQ(asc.field(), field);
        // A missing value must not count as equal to a present one, or the order of such rows
        // would be left open.
        EXPECT_NE(asc(a, b), 0) << MinerField::getStringValue(field).toStdString();
        // Descending is the exact negation, also for missing values: they change ends with the
        // direction instead of staying at one.
        EXPECT_EQ(desc(a, b), -asc(a, b));
    }
    // Time since the last answer sorts by the duration, not by its text.
    a.sinceLastAnswer = std::chrono::seconds(600);
    EXPECT_GT(MinerComparators::lastAnswerAscComparator(a, b), 0);
}

TEST(FleetColumns, NewColumnsStartHiddenAndShowThroughTheConfiguration) {
    FleetTableState state;
    FleetTable table(&state, nullptr);
    const QList<MinerFieldEnum> shown = table.visibleFields();
    // The number of columns shown by default; a change to the default set has to be made here too.
    EXPECT_EQ(shown.size(), 12);
    for (const auto field : extraFields) {
        EXPECT_FALSE(shown.contains(field));
        // Hidden is not the same as unknown: the table lists the field, which is also what makes
        // the indexOf below find a position.
        EXPECT_TRUE(fleetTableFields().contains(field));
    }
    // A copy is edited here, and the table learns of it through publishSettings.
    OrderableTableSettings settings = table.table()->settings();
    // The settings follow the order of fleetTableFields(), so a field's position there is its
    // index here.
    settings[fleetTableFields().indexOf(MinerFieldEnum::worker)].visible = true;
    table.table()->publishSettings(settings);
    EXPECT_TRUE(table.visibleFields().contains(MinerFieldEnum::worker));
}

TEST(FleetColumns, LastAnswerAndLastErrorAreKeptPerMinerByTheTableState) {
    ManualClock clock;
    NotificationService cards{&clock};
    TaskEnvironment env{&clock, &cards};
    TaskQueue tasks{TaskQueue::Options{.environment = env}};
    FleetTableState state;
    state.setClock(&clock);
    auto a = fakeMiner(QStringLiteral("10.0.0.1"), 100, true);
    auto b = fakeMiner(QStringLiteral("10.0.0.2"), 100, true);
    const MinersMap map = minersMap(a, b);
    state.setMinersList(map);
    auto shown = [&](int row) { return state.state().miners.at(row)->readings(); };
    EXPECT_EQ(shown(0).sinceLastAnswer, std::chrono::microseconds(0));

    // b misses refreshes: the time since it last answered grows; a answers and stays at zero.
    clock.advance(15'000);
    b->setNotRespondingCount(3);
    state.setMinersList(map);
    EXPECT_EQ(shown(0).sinceLastAnswer, std::chrono::microseconds(0));
    EXPECT_EQ(shown(1).sinceLastAnswer, std::chrono::seconds(15));
    EXPECT_EQ(state.state().miners.at(1)->text(MinerFieldEnum::lastAnswer), QStringLiteral("0:00:15 ago"));

    // A command that failed on b: its error shows from the next list on, the latest one winning.
    b->failures.insert(QStringLiteral("reboot"), QStringLiteral("Connection refused"));
    QObject::connect(&tasks, &TaskQueue::historyChanged, &state, &FleetTableState::noteTaskHistory);
    auto reboot = track(tasks.command(map, MinerCommand::plain(CommandKind::reboot)));
    ASSERT_TRUE(waitFor(reboot));
    b->failures.insert(QStringLiteral("reboot"), QStringLiteral("Unauthorized"));
    auto again = track(tasks.command(map, MinerCommand::plain(CommandKind::reboot)));
    ASSERT_TRUE(waitFor(again));
    state.setMinersList(map);
    EXPECT_EQ(shown(0).lastError, std::nullopt);
    EXPECT_EQ(shown(1).lastError, QStringLiteral("Unauthorized"));
}
