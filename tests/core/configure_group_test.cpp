#include "core/configure/miner_group_state.h"
#include "support/configure_fakes.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {
QStringList ips(const QList<MinerPtr>& miners) {
    QStringList result;
    for (const auto& miner : miners)
        result.append(miner->ip());
    return result;
}

FilterOptions options(std::initializer_list<const char*> values) {
    FilterOptions result{std::nullopt};
    for (const char* value : values)
        result.append(QString::fromUtf8(value));
    return result;
}
} // namespace

TEST(ConfigureGroup, OptionListsKeepFirstAppearanceAndPresetSharedValues) {
    // One model, two firmware versions, one miner without a platform.
    MinerSelection cubit({fakeMiner("10.0.0.1", "S19", "sd", "xil", "2.1"),
                          fakeMiner("10.0.0.2", "S19", "sd", std::nullopt, "1.9"),
                          fakeMiner("10.0.0.3", "S19", "sd", "xil", "2.1")});
    const auto& s = cubit.state();
    EXPECT_EQ(s.minerTypes(), options({"S19"}));
    EXPECT_EQ(s.installTypes(), options({"Sd"})) << "values as the field catalogue gives them";
    EXPECT_EQ(s.platforms(), options({"Xil", "no data"}));
    EXPECT_EQ(s.fwVersions(), options({"2.1", "1.9"}));
    EXPECT_EQ(s.minerTypeFilter(), QStringLiteral("S19"));
    EXPECT_EQ(s.installTypeFilter(), QStringLiteral("Sd"));
    EXPECT_EQ(s.platformFilter(), std::nullopt);
    EXPECT_EQ(s.fwVersionFilter(), std::nullopt);
    EXPECT_EQ(ips(s.selectedFilteredMiners()), QStringList({"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
}

TEST(ConfigureGroup, FiltersNarrowAndClear) {
    MinerSelection cubit({fakeMiner("10.0.0.1", "S19", "sd", "xil", "2.1"),
                          fakeMiner("10.0.0.2", "S9", "nand", std::nullopt, "1.9"),
                          fakeMiner("10.0.0.3", std::nullopt, "sd", "xil", "2.1")});
    QSignalSpy spy(&cubit, &MinerSelection::stateChanged);

    struct Case {
        std::function<void()> act;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {[&] { cubit.setPlatformFilter(QStringLiteral("no data")); }, {"10.0.0.2"}},
        {[&] { cubit.setPlatformFilter(std::nullopt); }, {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},
        {[&] { cubit.setMinerTypeFilter(QStringLiteral("no data")); }, {"10.0.0.3"}},
        {[&] { cubit.setFirmwareFilter(QStringLiteral("1.9")); }, {}},
        {[&] { cubit.setMinerTypeFilter(std::nullopt); }, {"10.0.0.2"}},
        {[&] { cubit.setInstallTypeFilter(QStringLiteral("Sd")); }, {}},
        {[&] { cubit.setFirmwareFilter(std::nullopt); }, {"10.0.0.1", "10.0.0.3"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        cases[i].act();
        EXPECT_EQ(ips(cubit.state().filteredMiners()), cases[i].expected) << "step " << i;
    }
    EXPECT_EQ(spy.count(), static_cast<int>(cases.size()));
}

TEST(ConfigureGroup, SelectionIsSharedAndUntickAllReachesHiddenMiners) {
    auto a = fakeMiner("10.0.0.1", "S19");
    auto b = fakeMiner("10.0.0.2", "S9");
    MinerSelection cubit({a, b});
    const MinerGroupState before = cubit.state();

    cubit.setMinerTypeFilter(QStringLiteral("S19"));
    cubit.changeMinerGroupSelection(false);
    EXPECT_TRUE(cubit.state().selectedFilteredMiners().isEmpty());
    cubit.setMinerTypeFilter(std::nullopt);
    EXPECT_FALSE(cubit.state().isSelected(*b)) << "the hidden miner is unticked too";
    EXPECT_FALSE(before.isSelected(*a)) << "state values share one selection map";

    cubit.changeMinerSelection(b.get(), true);
    EXPECT_EQ(ips(cubit.state().selectedFilteredMiners()), QStringList({"10.0.0.2"}));
    cubit.setMinerTypeFilter(QStringLiteral("S19"));
    EXPECT_TRUE(cubit.state().selectedFilteredMiners().isEmpty())
        << "a ticked miner hidden by a filter gets no command";
}

TEST(ConfigureGroup, RefreshRepublishesCurrentReadings) {
    auto a = fakeMiner("10.0.0.1");
    MinerSelection cubit({a});
    QSignalSpy spy(&cubit, &MinerSelection::stateChanged);
    a->setFirmware(QStringLiteral("9.9"));
    cubit.refreshOverclock();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(cubit.state().fwVersionFilter(), QStringLiteral("1.0")) << "filters and options stay";
    EXPECT_EQ(cubit.state().miners().first()->firmware(), QStringLiteral("9.9"));
}
