// Device command tasks over scripted miners: refusals before any network work, errors by
// address, the firmware task's per-miner progress and its bound on uploads.

#include "core/work/notification_service.h"
#include "core/work/task_queue.h"
#include "core/work/tasks/miner_command_tasks.h"
#include "support/fake_miner.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace {

class CommandTaskTest : public ::testing::Test {
protected:
    ManualClock clock;
    NotificationService notifications{&clock};
    TaskEnvironment env{&clock, &notifications};

    std::shared_ptr<BaseNotification> lastCard() const {
        return notifications.notifications().isEmpty() ? nullptr : notifications.notifications().back();
    }
};

TEST_F(CommandTaskTest, EveryCommandRefusesACgminerBeforeSendingAnything) {
    struct Case {
        QString name;
        std::function<std::shared_ptr<MinerCommandTask>(MinersMap)> make;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("Reboot"), [this](MinersMap m) { return makeTask<RebootTask>(env, m); }},
        {QStringLiteral("Start"), [this](MinersMap m) { return makeTask<StartTask>(env, m); }},
        {QStringLiteral("Stop"), [this](MinersMap m) { return makeTask<StopTask>(env, m); }},
        {QStringLiteral("Restart"), [this](MinersMap m) { return makeTask<RestartTask>(env, m); }},
        {QStringLiteral("Change pools"),
         [this](MinersMap m) {
             return makeTask<ChangePoolsTask>(
                 env, m, QList<std::optional<BaseMinerPool>>{std::nullopt, std::nullopt, std::nullopt});
         }},
        {QStringLiteral("Change password"),
         [this](MinersMap m) {
             return makeTask<ChangePasswordTask>(env, m, QStringLiteral("a"), QStringLiteral("b"));
         }},
        {QStringLiteral("Add api key"),
         [this](MinersMap m) {
             return makeTask<AddApiKeyTask>(env, m, QStringLiteral("k"), QStringLiteral("d"));
         }},
        {QStringLiteral("Remove api key"),
         [this](MinersMap m) { return makeTask<RemoveApiKeyTask>(env, m, QStringLiteral("k")); }},
        {QStringLiteral("Remove firmware"),
         [this](MinersMap m) { return makeTask<RemoveFirmwareTask>(env, m); }},
        {QStringLiteral("Update firmware"),
         [this](MinersMap m) { return makeTask<UpdateFirmwareTask>(env, m, nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        auto cgminer = std::make_shared<FakeMiner>(QStringLiteral("127.0.7.1"), QStringLiteral("Cgminer"));
        auto firmware = std::make_shared<FakeMiner>(QStringLiteral("127.0.7.2"));
        auto task = c.make(minersMap(cgminer, firmware));
        EXPECT_EQ(task->name(), c.name);
        EXPECT_EQ(task->priority(), 10);
        EXPECT_FALSE(task->quiet());
        ASSERT_TRUE(track(task->start()).isCompleted());
        EXPECT_TRUE(cgminer->calls.isEmpty());
        EXPECT_EQ(firmware->calls.size(), 1);
        EXPECT_EQ(errorText(task->getErrorForIp(cgminer->ip())),
                  QStringLiteral("Operation is not supported"));
        EXPECT_EQ(task->getErrorForIp(firmware->ip()), nullptr);
    }
}

TEST_F(CommandTaskTest, RebootWithOneSilentMinerRecordsItsErrorAndWarns) {
    auto a = std::make_shared<FakeMiner>(QStringLiteral("127.0.8.1"));
    auto b = std::make_shared<FakeMiner>(QStringLiteral("127.0.8.2"));
    auto c = std::make_shared<FakeMiner>(QStringLiteral("127.0.8.3"));
    b->delayMs = 60'000;
    b->clock = &clock;
    b->failure = QStringLiteral("Isolated task timeout reached");
    auto task = makeTask<RebootTask>(env, minersMap(a, b, c));
    auto result = track(task->start());
    EXPECT_FALSE(result.isCompleted());
    clock.advance(60'000);
    ASSERT_TRUE(result.isCompleted());
    EXPECT_EQ(task->results().size(), 2u);
    EXPECT_EQ(errorText(task->getErrorForIp(b->ip())), QStringLiteral("Isolated task timeout reached"));
    auto card = lastCard();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->kind(), NotificationKind::warning);
    EXPECT_TRUE(card->message().endsWith(QStringLiteral("Error rate: 33%")));
}

TEST_F(CommandTaskTest, CloningToACgminerRecordsBothRefusals) {
    TaskQueue::Options options;
    options.environment = env;
    TaskQueue service(options);
    auto cgminer = std::make_shared<FakeMiner>(QStringLiteral("127.0.9.1"), QStringLiteral("Cgminer"));
    auto firmware = std::make_shared<FakeFirmwareMiner>(QStringLiteral("127.0.9.2"));
    auto pending = track(service.cloneSettingsOf<FakeSettings, FakeFirmwareMiner>(
        minersMap(cgminer, firmware), FakeSettings{QStringLiteral("copy")}));
    ASSERT_TRUE(pending.isCompleted());
    EXPECT_FALSE(pending.hasError());
    EXPECT_TRUE(cgminer->calls.isEmpty());
    EXPECT_EQ(firmware->calls, (QStringList{QStringLiteral("updateSettings"), QStringLiteral("restart")}));
    EXPECT_EQ(firmware->writtenSettings, QStringLiteral("copy"));
    ASSERT_EQ(service.taskHistory().size(), 2);
    EXPECT_EQ(errorText(service.taskHistory()[0]->getErrorForIp(cgminer->ip())),
              QStringLiteral("This operation is not supported"));
    EXPECT_EQ(errorText(service.taskHistory()[1]->getErrorForIp(cgminer->ip())),
              QStringLiteral("Operation is not supported"));
}

TEST_F(CommandTaskTest, FailedSettingsWriteIsRecordedBeforeTheRestart) {
    auto firmware = std::make_shared<FakeFirmwareMiner>(QStringLiteral("127.0.9.3"));
    firmware->failures.insert(QStringLiteral("updateSettings"), QStringLiteral("Bad settings"));
    firmware->delayMs = 10;
    firmware->clock = &clock;
    using Clone = AntminerCloneSettingsTaskOf<FakeSettings, FakeFirmwareMiner>;
    auto clone = makeTask<Clone>(env, minersMap(firmware), FakeSettings{QStringLiteral("x")});
    auto restart = makeTask<RestartTask>(env, minersMap(firmware));
    auto multi = makeTask<MultiTask>(env, std::vector<std::shared_ptr<AnyTask>>{clone, restart});
    auto result = track(multi->start());
    clock.advance(10);
    EXPECT_EQ(firmware->calls, (QStringList{QStringLiteral("updateSettings"), QStringLiteral("restart")}));
    EXPECT_EQ(errorText(clone->errorOf(0)), QStringLiteral("Bad settings"));
    EXPECT_FALSE(result.isCompleted()); // the restart is sent only after the write ended
    clock.advance(10);
    EXPECT_TRUE(result.isCompleted());
    EXPECT_EQ(errorText(multi->errorOf(0)), QStringLiteral("Bad settings"));
}

TEST_F(CommandTaskTest, FirmwareProgressReachesOneAlsoWhenTheUploadFails) {
    auto good = std::make_shared<FakeMiner>(QStringLiteral("127.0.10.1"));
    auto bad = std::make_shared<FakeMiner>(QStringLiteral("127.0.10.2"));
    auto cgminer = std::make_shared<FakeMiner>(QStringLiteral("127.0.10.3"), QStringLiteral("Cgminer"));
    good->delayMs = 10;
    good->clock = &clock;
    good->firmwareProgress = {0.25, 0.5, 0.75, 1.0};
    bad->delayMs = 10;
    bad->clock = &clock;
    bad->firmwareProgress = {0.2, 0.5};
    bad->firmwareFailsAfterProgress = true;
    auto task = makeTask<UpdateFirmwareTask>(env, minersMap(good, bad, cgminer), nullptr);
    ASSERT_EQ(notifications.notifications().size(), 1);
    auto card =
        std::dynamic_pointer_cast<TaskDetailedProcessingNotification>(notifications.notifications().front());
    ASSERT_TRUE(card);
    EXPECT_EQ(card->message(), QStringLiteral("Processing Update firmware"));

    auto result = track(task->start());
    // The cgminer failed at once with its bar at 1; no per-miner rows with nothing under way.
    EXPECT_EQ(task->iterationProgress().at(2), 1.0);
    EXPECT_TRUE(card->minerProgress().isEmpty());

    clock.advance(10); // good 0.25, bad 0.2: two miners under way, one row each
    ASSERT_EQ(card->minerProgress().size(), 2);
    EXPECT_EQ(card->minerProgress()[0].ip, good->ip());
    EXPECT_DOUBLE_EQ(card->minerProgress()[1].fraction, 0.2);
    EXPECT_DOUBLE_EQ(card->progressValue(), (1.0 + 0.25 + 0.2) / 3);

    clock.advance(10); // bad has sent half and then fails: its bar goes to 1, its row goes
    EXPECT_EQ(task->iterationProgress().at(1), 1.0);
    EXPECT_EQ(errorText(task->getErrorForIp(bad->ip())), QStringLiteral("Upload failed"));
    EXPECT_TRUE(card->minerProgress().isEmpty()); // one miner under way: the overall bar only
    EXPECT_DOUBLE_EQ(card->progressValue(), (1.0 + 0.5 + 1.0) / 3);

    clock.advance(20);
    ASSERT_TRUE(result.isCompleted());
    EXPECT_DOUBLE_EQ(task->shownProgress(), 1.0);
    EXPECT_TRUE(card->isRemovalScheduled());                  // the last value came with the task ended
    EXPECT_EQ(lastCard()->kind(), NotificationKind::warning); // 2 of 3 failed: 66 %
}

TEST_F(CommandTaskTest, ThreadAmountIsTheFirmwareTasksOwnBound) {
    MinersMap miners;
    for (int i = 0; i < 8; ++i)
        miners.insert(QStringLiteral("127.0.11.%1").arg(i),
                      std::make_shared<FakeMiner>(QStringLiteral("127.0.11.%1").arg(i)));
    EXPECT_EQ(makeTask<UpdateFirmwareTask>(env, miners, nullptr, 2)->maxIterationsInFlight(), 2);
    EXPECT_EQ(makeTask<UpdateFirmwareTask>(env, miners, nullptr, 0)->maxIterationsInFlight(),
              AnyTask::defaultMaxIterationsInFlight);
    EXPECT_EQ(makeTask<UpdateFirmwareTask>(env, miners, nullptr, 99'999)->maxIterationsInFlight(),
              AnyTask::defaultMaxIterationsInFlight);
}

} // namespace
