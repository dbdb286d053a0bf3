// The views that follow the queue's running task: the progress on the range line and the
// discovery card of the empty fleet table. A view made while a task already runs starts from that
// task's progress, then follows it until the queue is idle.

#include "core/storage/range_list.h"
#include "core/work/notification_service.h"
#include "core/work/task_queue.h"
#include "core/work/tasks/update_statistics_task.h"
#include "gui/component/progress_line.h"
#include "gui/fleet_table/fleet_empty_view.h"
#include "gui/main/ip_ranges_info.h"
#include "support/fake_miner.h"
#include "support/test_support.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {
struct ProgressViewsFixture : ::testing::Test {
    ManualClock clock;
    NotificationService cards{&clock};
    TaskEnvironment env{&clock, &cards};
    FakeFleet fleet{&clock};
    RangeList queries;
    std::unique_ptr<TaskQueue> tasks;
    std::vector<std::shared_ptr<FakeMiner>> fakes;

    void SetUp() override {
        TaskQueue::Options options;
        options.environment = env;
        options.probes = fleet.probes();
        options.maxIterationsInFlight = 1; // one address or miner after the other
        tasks = std::make_unique<TaskQueue>(options);
    }

    // Lets whatever still waits on the clock end before the queue goes.
    void TearDown() override {
        for (int i = 0; i < 5; ++i)
            clock.advance(60'000);
    }

    double runningProgress() const {
        const auto current = tasks->currentTask();
        return current ? current->task->shownProgress() : -1.0;
    }
};
} // namespace

TEST_F(ProgressViewsFixture, RangeLineStartsFromTheRunningRefreshAndFollowsItToTheEnd) {
    MinersMap miners;
    for (int i = 1; i <= 4; ++i) {
        auto miner =
            std::make_shared<FakeMiner>(QStringLiteral("127.0.8.%1").arg(i), QStringLiteral("Antminer"));
        miner->delayMs = 10;
        miner->clock = &clock;
        fakes.push_back(miner);
        miners.insert(miner->ip(), miner);
    }
    auto refresh = track(tasks->updateSummary(miners));
    clock.advance(10);
    ASSERT_DOUBLE_EQ(runningProgress(), 0.25);

    IpRangesInfo info(&queries, tasks.get());
    EXPECT_TRUE(info.showsProgress());
    EXPECT_EQ(info.taskName(), UpdateStatisticsTask::taskName);
    EXPECT_DOUBLE_EQ(info.progress(), 0.25);

    clock.advance(10);
    EXPECT_DOUBLE_EQ(info.progress(), 0.5);
    clock.advance(20);
    ASSERT_TRUE(refresh.isCompleted());
    EXPECT_FALSE(info.showsProgress());
}

TEST_F(ProgressViewsFixture, DiscoveryCardStartsFromTheRunningDiscoveryAndFollowsItToTheEnd) {
    fleet.probeDelayMs = 10;
    for (int i = 1; i <= 4; ++i)
        fleet.kindByIp.insert(QStringLiteral("127.0.9.%1").arg(i), QStringLiteral("Cgminer"));
    // Nothing known: the discovery runs with the unlock of what it finds, as one composite task.
    auto found =
        track(tasks->discoverMiners(AddressSequence::fromAddresses(fleet.kindByIp.keys()), MinersMap{}, 0));
    clock.advance(10);
    const double before = runningProgress();
    ASSERT_GT(before, 0.0);
    ASSERT_LT(before, 1.0);

    FleetEmptyView view(tasks.get());
    EXPECT_TRUE(view.showsDiscovery());
    EXPECT_DOUBLE_EQ(view.progress(), before);

    for (int i = 0; i < 100 && runningProgress() == before; ++i)
        clock.advance(10);
    EXPECT_GT(view.progress(), before);
    EXPECT_DOUBLE_EQ(view.progress(), runningProgress());
    for (int i = 0; i < 100 && !found.isCompleted(); ++i)
        clock.advance(10);
    ASSERT_TRUE(found.isCompleted());
    EXPECT_FALSE(view.showsDiscovery());
}

// A refresh of 10,000 miners moves a progress line 10,000 times; a screen reader hears at most one
// value a percent, and the bar still ends full. (Each change of the value is one value-change event
// to assistive technology; the offscreen platform has no accessibility bus to count them on.)
TEST(ProgressLine, AssistiveTechnologyHearsWholePercentsOnly) {
    ProgressLine line(4, Qt::green, Qt::gray);
    line.resize(300, 4);
    QSignalSpy values(&line, &QProgressBar::valueChanged);
    for (int done = 1; done <= 10'000; ++done)
        line.setFraction(done / 10'000.0);
    EXPECT_EQ(values.size(), 100);
    EXPECT_EQ(line.value(), 100);
    EXPECT_DOUBLE_EQ(line.fraction(), 1.0);
    line.setFraction(0.299);
    EXPECT_EQ(line.value(), 29) << "a percent is reached, not rounded up to";
    EXPECT_DOUBLE_EQ(line.fraction(), 0.299) << "the bar is drawn from the exact fraction";
}

// A moving fraction is painted with the window's next frame, never inside the call that moved it:
// QProgressBar's own value change repaints at once, a whole paint of the window each percent.
TEST(ProgressLine, MovingIsPaintedAtTheNextFrameNotAtOnce) {
    class Counting : public ProgressLine {
    public:
        using ProgressLine::ProgressLine;
        int paints = 0;

    protected:
        void paintEvent(QPaintEvent* event) override {
            ++paints;
            ProgressLine::paintEvent(event);
        }
    };
    Counting line(4, Qt::green, Qt::gray);
    line.resize(300, 4);
    line.show();
    ASSERT_TRUE(spinUntil([&] { return line.paints > 0; }));
    const int before = line.paints;
    for (int done = 1; done <= 1'000; ++done)
        line.setFraction(done / 1'000.0);
    EXPECT_EQ(line.paints, before) << "painted while the fraction moved";
    EXPECT_EQ(line.value(), 100);
    EXPECT_TRUE(spinUntil([&] { return line.paints > before; })) << "the moved bar is painted";
    EXPECT_TRUE(line.updatesEnabled());
}
