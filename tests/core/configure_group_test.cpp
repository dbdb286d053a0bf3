#include "core/configure/miner_group_state.h"
#include "core/configure/miner_selection.h"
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

// Puts an empty optional in front, as the option lists do; that entry stands for no filter.
FilterOptions options(std::initializer_list<const char*> values) {
    FilterOptions result{std::nullopt};
    for (const char* value : values)
        result.append(QString::fromUtf8(value));
    return result;
}
} // namespace

TEST(ConfigureGroup, OptionListsKeepFirstAppearanceAndPresetSharedValues) {
    // One model, two firmware versions, one miner without a platform.
    MinerSelection selection({fakeMiner("10.0.0.1", "S19", "sd", "xil", "2.1"),
                              fakeMiner("10.0.0.2", "S19", "sd", std::nullopt, "1.9"),
                              fakeMiner("10.0.0.3", "S19", "sd", "xil", "2.1")});
    // A filter is preset when all miners share one value: S19 and Sd are, whereas platform and
    // firmware have two values each and stay open. A missing platform becomes the option "no
    // data", so such miners can be filtered for too.
    const auto& s = selection.state();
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
    MinerSelection selection({fakeMiner("10.0.0.1", "S19", "sd", "xil", "2.1"),
                              fakeMiner("10.0.0.2", "S9", "nand", std::nullopt, "1.9"),
                              fakeMiner("10.0.0.3", std::nullopt, "sd", "xil", "2.1")});
    QSignalSpy spy(&selection, &MinerSelection::stateChanged);

    struct Case {
        std::function<void()> act;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {[&] { selection.setPlatformFilter(QStringLiteral("no data")); }, {"10.0.0.2"}},
        {[&] { selection.setPlatformFilter(std::nullopt); }, {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},
        {[&] { selection.setMinerTypeFilter(QStringLiteral("no data")); }, {"10.0.0.3"}},
        {[&] { selection.setFirmwareFilter(QStringLiteral("1.9")); }, {}},
        {[&] { selection.setMinerTypeFilter(std::nullopt); }, {"10.0.0.2"}},
        {[&] { selection.setInstallTypeFilter(QStringLiteral("Sd")); }, {}},
        {[&] { selection.setFirmwareFilter(std::nullopt); }, {"10.0.0.1", "10.0.0.3"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        cases[i].act();
        EXPECT_EQ(ips(selection.state().filteredMiners()), cases[i].expected) << "step " << i;
    }
    // One signal per filter call, including the calls that leave the list empty.
    EXPECT_EQ(spy.count(), static_cast<int>(cases.size()));
}

TEST(ConfigureGroup, SelectionIsSharedAndUntickAllReachesHiddenMiners) {
    auto a = fakeMiner("10.0.0.1", "S19");
    auto b = fakeMiner("10.0.0.2", "S9");
    MinerSelection selection({a, b});
    // A copy taken before any change, used below to show that ticks are shared between state
    // values.
    const MinerGroupState before = selection.state();

    selection.setMinerTypeFilter(QStringLiteral("S19"));
    // The filter hides b at this moment, yet unticking all reaches it. Without that, b would come
    // back ticked once the filter is lifted and would receive commands unnoticed.
    selection.changeMinerGroupSelection(false);
    EXPECT_TRUE(selection.state().selectedFilteredMiners().isEmpty());
    selection.setMinerTypeFilter(std::nullopt);
    EXPECT_FALSE(selection.state().isSelected(*b)) << "the hidden miner is unticked too";
    EXPECT_FALSE(before.isSelected(*a)) << "state values share one selection map";

    selection.changeMinerSelection(b.get(), true);
    EXPECT_EQ(ips(selection.state().selectedFilteredMiners()), QStringList({"10.0.0.2"}));
    // Now b is ticked but hidden and a is visible but unticked, so the intersection is empty.
    selection.setMinerTypeFilter(QStringLiteral("S19"));
    EXPECT_TRUE(selection.state().selectedFilteredMiners().isEmpty())
        << "a ticked miner hidden by a filter gets no command";
}

TEST(ConfigureGroup, RefreshRepublishesCurrentReadings) {
    auto a = fakeMiner("10.0.0.1");
    MinerSelection selection({a});
    QSignalSpy spy(&selection, &MinerSelection::stateChanged);
    a->setFirmware(QStringLiteral("9.9"));
    selection.refreshOverclock();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(selection.state().fwVersionFilter(), QStringLiteral("1.0")) << "filters and options stay";
    EXPECT_EQ(selection.state().miners().first()->readings().firmware, QStringLiteral("9.9"));
}
