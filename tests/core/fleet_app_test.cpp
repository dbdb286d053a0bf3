// Start-up and shutdown of the background services as the program wires them.
#include "app/app_services.h"
#include "core/net/worker_pool.h"
#include "core/storage/range_list.h"
#include "core/storage/range_store.h"
#include "core/work/fleet.h"
#include "core/work/notification_service.h"
#include "core/work/task_queue.h"
#include "support/range_fixtures.h"
#include "support/test_support.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
IpRangeMap readStore(const QString& path) {
    RangeStore storage(path);
    auto read = track(storage.readIpRanges());
    EXPECT_TRUE(waitFor(read));
    return read.isCompleted() && !read.hasError() ? read.value() : IpRangeMap{};
}
} // namespace

TEST(AppServices, StartsInOrderLoadsRangesAndStopsTheRangeSubscriptionFirst) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString store = dir.filePath("ip_ranges.sqlite");
    // Loopback addresses where nothing listens: the discoveries this starts stay on the machine.
    const IpRangeMap stored{{"127.77.0.1-2", rangeEntry(true, "rack")}, {"127.77.1.1", rangeEntry(false)}};
    {
        RangeStore storage(store);
        ASSERT_TRUE(waitFor(track(storage.readIpRanges())));
        auto saved = track(storage.saveIpRanges(stored));
        ASSERT_TRUE(waitFor(saved));
    }

    QObject receiver;
    AppServices services;
    services.setRangeStoreFile(store);
    int callbacks = 0;
    services.start([&](Fleet& fleet) {
        QObject::connect(&fleet, &Fleet::minersChanged, &receiver, [&] { ++callbacks; });
    });
    ASSERT_TRUE(services.workerPool() && services.workerPool()->isRunning());
    ASSERT_TRUE(services.taskQueue());
    Fleet* miners = services.fleet();
    ASSERT_TRUE(miners);
    EXPECT_EQ(miners->taskQueue(), services.taskQueue());
    RangeList& rangeList = *services.rangeList();
    // The loop started before the store was read: its first discovery had no ranges.
    EXPECT_TRUE(miners->ipRanges().isEmpty());

    // The stored ranges reach discovery through the range subscription.
    ASSERT_TRUE(spinUntil([&] { return rangeList.isStorageLoaded(); }));
    EXPECT_EQ(rangeList.ranges(), stored);
    EXPECT_EQ(miners->ipRanges(), stored);
    EXPECT_TRUE(spinUntil([&] { return callbacks > 0; }));

    rangeList.addRange("127.77.2.1", rangeEntry(true, "added"));
    EXPECT_TRUE(miners->ipRanges().contains("127.77.2.1"));

    services.stop();
    EXPECT_FALSE(services.workerPool()->isRunning());
    // After shutdown a range change reaches neither discovery nor the store.
    rangeList.addRange("127.77.3.1", rangeEntry(true));
    EXPECT_FALSE(miners->ipRanges().contains("127.77.3.1"));
    const IpRangeMap after = readStore(store);
    EXPECT_TRUE(after.contains("127.77.2.1")) << "the change made before shutdown was written";
    EXPECT_FALSE(after.contains("127.77.3.1"));

    // A stop is final: starting again neither reconnects the receivers nor restarts the loop.
    services.start([&](Fleet&) { ADD_FAILURE() << "connected a second time"; });
    EXPECT_FALSE(services.isStarted());
    EXPECT_FALSE(services.workerPool()->isRunning());
}

TEST(AppServices, RangeListProblemsAndNoticesBecomeCards) {
    NotificationService notifications;
    RangeList rangeList;
    QObject context;
    AppServices::showRangeListNotices(rangeList, notifications, &context);

    Q_EMIT rangeList.problemReported(RangeList::storageProblemTitle(), "store damaged");
    Q_EMIT rangeList.problemReported("Import failed", "not a list");
    Q_EMIT rangeList.noticeReported("Import", "1 range skipped");
    const auto& cards = notifications.notifications();
    ASSERT_EQ(cards.size(), 3);
    EXPECT_EQ(cards[0]->kind(), NotificationKind::error);
    EXPECT_FALSE(cards[0]->autoRemove()) << "told once, so it stays until closed";
    EXPECT_EQ(cards[0]->message(), "store damaged");
    EXPECT_EQ(cards[1]->kind(), NotificationKind::error);
    EXPECT_EQ(cards[1]->title(), std::optional<QString>("Import failed"));
    EXPECT_TRUE(cards[1]->autoRemove());
    EXPECT_EQ(cards[2]->kind(), NotificationKind::warning);
}
