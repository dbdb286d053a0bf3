/*
 * Drives a RangeList through adding, replacing, moving, removing, sorting and editing entries,
 * starting from a fixture with three ranges. The checks compare two views: ranges(), which keeps
 * insertion order, and state(), the published snapshot sorted by the comparator in force. A
 * QSignalSpy on stateChanged counts publications, so the tests also pin down which calls publish
 * and which leave the snapshot alone.
 */
#include "core/storage/range_list.h"
#include "core/util/app_exception.h"
#include "support/range_fixtures.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {
using namespace RangeComparators;

// A holder with three ranges added in this order.
class RangeListTest : public ::testing::Test {
protected:
    void SetUp() override {
        rangeList.addRange("10.0.0.2", rangeEntry(true, "second"));
        rangeList.addRange("10.0.0.100", rangeEntry(false, "hundred"));
        rangeList.addRange("10.0.1.0-255", rangeEntry(true, "subnet"));
    }

    QStringList insertionOrder() const { return rangeList.ranges().keys(); }
    // These keys come from the published snapshot, so they lag behind a change that has not been
    // published yet.
    QStringList displayOrder() const { return rangeList.state().ranges.keys(); }

    RangeList rangeList;
};
} // namespace

TEST_F(RangeListTest, InvalidRangeThrowsAndChangesNothing) {
    QSignalSpy published(&rangeList, &RangeList::stateChanged);
    // The texts cover reversed bounds, a missing end, a second dash, a text that is no address and
    // an empty text. The spy sits outside the loop, so one count of 0 covers the five attempts.
    for (const char* bad : {"10.0.0.9-10.0.0.5", "10.0.0.1-", "1.1.1.1-1.1.1.2-3", "x", ""}) {
        EXPECT_THROW(rangeList.addRange(QString::fromLatin1(bad), rangeEntry(true, {})), AppException) << bad;
    }
    EXPECT_EQ(published.count(), 0);
    EXPECT_EQ(insertionOrder(), QStringList({"10.0.0.2", "10.0.0.100", "10.0.1.0-255"}));
}

TEST_F(RangeListTest, ReAddingReplacesTheEntryInPlace) {
    rangeList.addRange("10.0.0.2", rangeEntry(false, "  renamed  "));
    EXPECT_EQ(insertionOrder(), QStringList({"10.0.0.2", "10.0.0.100", "10.0.1.0-255"}));
    EXPECT_EQ(rangeList.ranges().value("10.0.0.2"), rangeEntry(false, "renamed"));
    EXPECT_EQ(rangeList.state().checkedRanges, QStringList({"10.0.1.0-255"}));
}

TEST_F(RangeListTest, UpdateRangeMovesTheEntry) {
    QSignalSpy published(&rangeList, &RangeList::stateChanged);

    // Onto a new text: the entry goes to the end with its flag and description.
    rangeList.updateRange("10.0.0.2", "10.0.0.0~10.0.0.99");
    EXPECT_EQ(insertionOrder(), QStringList({"10.0.0.100", "10.0.1.0-255", "10.0.0.0~10.0.0.99"}));
    EXPECT_EQ(rangeList.ranges().value("10.0.0.0~10.0.0.99"), rangeEntry(true, "second"));

    // Onto another listed range: one entry remains, in that range's place, carrying the moved one.
    rangeList.updateRange("10.0.0.0~10.0.0.99", "10.0.0.100");
    EXPECT_EQ(insertionOrder(), QStringList({"10.0.0.100", "10.0.1.0-255"}));
    EXPECT_EQ(rangeList.ranges().value("10.0.0.100"), rangeEntry(true, "second"));

    // An invalid new text or an unknown range is ignored, yet a state is still published.
    rangeList.updateRange("10.0.0.100", "10.0.0.");
    rangeList.updateRange("10.9.9.9", "10.0.0.7");
    EXPECT_EQ(insertionOrder(), QStringList({"10.0.0.100", "10.0.1.0-255"}));
    // The four updateRange calls give four signals: two for the moves and two for the ignored
    // calls.
    EXPECT_EQ(published.count(), 4);
}

TEST_F(RangeListTest, RemoveRange) {
    QSignalSpy published(&rangeList, &RangeList::stateChanged);
    // An unknown range publishes nothing here, unlike in updateRange, and the return value tells
    // the caller that nothing was removed.
    EXPECT_FALSE(rangeList.removeRange("10.9.9.9"));
    EXPECT_EQ(published.count(), 0);

    EXPECT_TRUE(rangeList.removeRange("10.0.0.100"));
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(insertionOrder(), QStringList({"10.0.0.2", "10.0.1.0-255"}));
    EXPECT_FALSE(rangeList.state().ranges.contains("10.0.0.100"));
    // Lookups after a removal in the middle still find the right entries.
    EXPECT_EQ(rangeList.ranges().value("10.0.1.0-255"), rangeEntry(true, "subnet"));
}

TEST_F(RangeListTest, AddRangesIgnoringErrorsSkipsInvalidRangesAndPublishesOnce) {
    QSignalSpy published(&rangeList, &RangeList::stateChanged);
    // Two of the four entries have unusable ranges. The other two carry untrimmed descriptions,
    // and one also holds unfinished edit text, to show what a bulk add does with such fields.
    rangeList.addRangesIgnoringErrors(IpRangeMap{{"x", rangeEntry(true, "bad")},
                                                 {"10.0.0.100", IpRangeInfo{true, "  now on ", "typing"}},
                                                 {"10.0.0.9-10.0.0.5", rangeEntry(true, "reversed")},
                                                 {"192.168.0.1-9", IpRangeInfo{false, " new ", {}}}});
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(insertionOrder(), QStringList({"10.0.0.2", "10.0.0.100", "10.0.1.0-255", "192.168.0.1-9"}));
    const IpRangeInfo* replaced = rangeList.ranges().find("10.0.0.100");
    // This has to be a fatal check because the pointer is dereferenced on the next lines.
    ASSERT_TRUE(replaced);
    EXPECT_TRUE(replaced->checked);
    EXPECT_EQ(replaced->descr, "now on");
    // Replacing the entry drops the edit text "typing" that came with it.
    EXPECT_EQ(replaced->editedRange, "");
    EXPECT_EQ(rangeList.ranges().value("192.168.0.1-9").descr, "new");
}

TEST_F(RangeListTest, StateOrderAndEnabledList) {
    // Default order is by text: 10.0.0.100 sorts before 10.0.0.2.
    EXPECT_EQ(rangeList.state().comparator, &ipRangeAscComparator);
    EXPECT_EQ(displayOrder(), QStringList({"10.0.0.100", "10.0.0.2", "10.0.1.0-255"}));
    // The enabled list follows insertion order, not display order.
    EXPECT_EQ(rangeList.state().checkedRanges, QStringList({"10.0.0.2", "10.0.1.0-255"}));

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
    // The usageDesc case has to stay last, because the checks after the loop rely on it being the
    // comparator in force.
    for (const auto& c : cases) {
        rangeList.setComparator(*c.comparator);
        EXPECT_EQ(displayOrder(), c.order);
        // Comparators are compared by address, so the state must point at the very object passed
        // to setComparator, not at a copy of it.
        EXPECT_EQ(rangeList.state().comparator, c.comparator);
    }
    // The comparator in force stays for later changes.
    rangeList.addRange("1.1.1.1", rangeEntry(true, "first"));
    EXPECT_EQ(displayOrder(), QStringList({"10.0.0.2", "10.0.1.0-255", "1.1.1.1", "10.0.0.100"}));
    EXPECT_EQ(rangeList.state().checkedRanges, QStringList({"10.0.0.2", "10.0.1.0-255", "1.1.1.1"}));
}

TEST_F(RangeListTest, CellEditsArePublishedByTheNextRefresh) {
    QSignalSpy published(&rangeList, &RangeList::stateChanged);
    // Both setters change the held entry without publishing, so the count stays 0 until
    // refreshState.
    rangeList.setDescription("10.0.0.2", " typed ");
    rangeList.setEditedRange("10.0.0.2", "10.0.0.3");
    EXPECT_EQ(published.count(), 0);
    EXPECT_EQ(rangeList.state().ranges.value("10.0.0.2").descr,
              "second"); // the published state is a snapshot

    rangeList.refreshState();
    ASSERT_EQ(published.count(), 1);
    // The first index picks the first emission and the second its first argument, which holds the
    // published state. The fatal count check above guards the access.
    const auto state = published.at(0).at(0).value<RangeListState>();
    EXPECT_EQ(state.ranges.value("10.0.0.2").descr, " typed "); // untrimmed until the entry is made anew
    EXPECT_EQ(state.ranges.find("10.0.0.2")->editedRange, "10.0.0.3");
}
