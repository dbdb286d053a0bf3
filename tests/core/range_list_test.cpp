#include "core/storage/range_list.h"
#include "core/util/app_exception.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {
using namespace RangeComparators;

IpRangeInfo entry(bool checked, const QString& descr) {
    return IpRangeInfo::create(checked, descr);
}

// A holder with three ranges added in this order.
class RangeListTest : public ::testing::Test {
protected:
    void SetUp() override {
        cubit.addQuery("10.0.0.2", entry(true, "second"));
        cubit.addQuery("10.0.0.100", entry(false, "hundred"));
        cubit.addQuery("10.0.1.0-255", entry(true, "subnet"));
    }

    QStringList insertionOrder() const { return cubit.queries().keys(); }
    QStringList displayOrder() const { return cubit.state().ranges.keys(); }

    RangeList cubit;
};
} // namespace

TEST_F(RangeListTest, InvalidRangeThrowsAndChangesNothing) {
    QSignalSpy published(&cubit, &RangeList::stateChanged);
    for (const char* bad : {"10.0.0.9-10.0.0.5", "10.0.0.1-", "1.1.1.1-1.1.1.2-3", "x", ""}) {
        EXPECT_THROW(cubit.addQuery(QString::fromLatin1(bad), entry(true, {})), AppException) << bad;
    }
    EXPECT_EQ(published.count(), 0);
    EXPECT_EQ(insertionOrder(), QStringList({"10.0.0.2", "10.0.0.100", "10.0.1.0-255"}));
}

TEST_F(RangeListTest, ReAddingReplacesTheEntryInPlace) {
    cubit.addQuery("10.0.0.2", entry(false, "  renamed  "));
    EXPECT_EQ(insertionOrder(), QStringList({"10.0.0.2", "10.0.0.100", "10.0.1.0-255"}));
    EXPECT_EQ(cubit.queries().value("10.0.0.2"), entry(false, "renamed"));
    EXPECT_EQ(cubit.state().checkedRanges, QStringList({"10.0.1.0-255"}));
}

TEST_F(RangeListTest, UpdateQueryMovesTheEntry) {
    QSignalSpy published(&cubit, &RangeList::stateChanged);

    // Onto a new text: the entry goes to the end with its flag and description.
    cubit.updateQuery("10.0.0.2", "10.0.0.0~10.0.0.99");
    EXPECT_EQ(insertionOrder(), QStringList({"10.0.0.100", "10.0.1.0-255", "10.0.0.0~10.0.0.99"}));
    EXPECT_EQ(cubit.queries().value("10.0.0.0~10.0.0.99"), entry(true, "second"));

    // Onto another listed range: one entry remains, in that range's place, carrying the moved one.
    cubit.updateQuery("10.0.0.0~10.0.0.99", "10.0.0.100");
    EXPECT_EQ(insertionOrder(), QStringList({"10.0.0.100", "10.0.1.0-255"}));
    EXPECT_EQ(cubit.queries().value("10.0.0.100"), entry(true, "second"));

    // An invalid new text or an unknown range is ignored, yet a state is still published.
    cubit.updateQuery("10.0.0.100", "10.0.0.");
    cubit.updateQuery("10.9.9.9", "10.0.0.7");
    EXPECT_EQ(insertionOrder(), QStringList({"10.0.0.100", "10.0.1.0-255"}));
    EXPECT_EQ(published.count(), 4);
}

TEST_F(RangeListTest, RemoveQuery) {
    QSignalSpy published(&cubit, &RangeList::stateChanged);
    EXPECT_FALSE(cubit.removeQuery("10.9.9.9"));
    EXPECT_EQ(published.count(), 0);

    EXPECT_TRUE(cubit.removeQuery("10.0.0.100"));
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(insertionOrder(), QStringList({"10.0.0.2", "10.0.1.0-255"}));
    EXPECT_FALSE(cubit.state().ranges.contains("10.0.0.100"));
    // Lookups after a removal in the middle still find the right entries.
    EXPECT_EQ(cubit.queries().value("10.0.1.0-255"), entry(true, "subnet"));
}

TEST_F(RangeListTest, AddQueriesIgnoreErrorSkipsInvalidRangesAndPublishesOnce) {
    QSignalSpy published(&cubit, &RangeList::stateChanged);
    cubit.addQueriesIgnoreError(IpRangeMap{{"x", entry(true, "bad")},
                                           {"10.0.0.100", IpRangeInfo{true, "  now on ", "typing"}},
                                           {"10.0.0.9-10.0.0.5", entry(true, "reversed")},
                                           {"192.168.0.1-9", IpRangeInfo{false, " new ", {}}}});
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(insertionOrder(), QStringList({"10.0.0.2", "10.0.0.100", "10.0.1.0-255", "192.168.0.1-9"}));
    const IpRangeInfo* replaced = cubit.queries().find("10.0.0.100");
    ASSERT_TRUE(replaced);
    EXPECT_TRUE(replaced->checked);
    EXPECT_EQ(replaced->descr, "now on");
    EXPECT_EQ(replaced->editedRange, "");
    EXPECT_EQ(cubit.queries().value("192.168.0.1-9").descr, "new");
}

TEST_F(RangeListTest, StateOrderAndEnabledList) {
    // Default order is by text: 10.0.0.100 sorts before 10.0.0.2.
    EXPECT_EQ(cubit.state().comparator, &ipRangeAscComparator);
    EXPECT_EQ(displayOrder(), QStringList({"10.0.0.100", "10.0.0.2", "10.0.1.0-255"}));
    // The enabled list follows insertion order, not display order.
    EXPECT_EQ(cubit.state().checkedRanges, QStringList({"10.0.0.2", "10.0.1.0-255"}));

    struct Case {
        const RangeComparator* comparator;
        QStringList order;
    };
    const Case cases[] = {
        {&ipRangeAscComparator, {"10.0.0.100", "10.0.0.2", "10.0.1.0-255"}},
        {&ipRangeDescComparator, {"10.0.1.0-255", "10.0.0.2", "10.0.0.100"}},
        {&descriptionAscComparator, {"10.0.0.100", "10.0.0.2", "10.0.1.0-255"}}, // hundred, second, subnet
        {&descriptionDescComparator, {"10.0.1.0-255", "10.0.0.2", "10.0.0.100"}},
        {&usageAscComparator, {"10.0.0.100", "10.0.0.2", "10.0.1.0-255"}}, // disabled first
        {&usageDescComparator,
         {"10.0.0.2", "10.0.1.0-255", "10.0.0.100"}}, // enabled first, ties in insertion order
    };
    for (const auto& c : cases) {
        cubit.setComparator(*c.comparator);
        EXPECT_EQ(displayOrder(), c.order);
        EXPECT_EQ(cubit.state().comparator, c.comparator);
    }
    // The comparator in force stays for later changes.
    cubit.addQuery("1.1.1.1", entry(true, "first"));
    EXPECT_EQ(displayOrder(), QStringList({"10.0.0.2", "10.0.1.0-255", "1.1.1.1", "10.0.0.100"}));
    EXPECT_EQ(cubit.state().checkedRanges, QStringList({"10.0.0.2", "10.0.1.0-255", "1.1.1.1"}));
}

TEST_F(RangeListTest, CellEditsArePublishedByTheNextRefresh) {
    QSignalSpy published(&cubit, &RangeList::stateChanged);
    cubit.setDescription("10.0.0.2", " typed ");
    cubit.setEditedRange("10.0.0.2", "10.0.0.3");
    EXPECT_EQ(published.count(), 0);
    EXPECT_EQ(cubit.state().ranges.value("10.0.0.2").descr, "second"); // the published state is a snapshot

    cubit.refreshState();
    ASSERT_EQ(published.count(), 1);
    const auto state = published.at(0).at(0).value<RangeListState>();
    EXPECT_EQ(state.ranges.value("10.0.0.2").descr, " typed "); // untrimmed until the entry is made anew
    EXPECT_EQ(state.ranges.find("10.0.0.2")->editedRange, "10.0.0.3");
}
