// Device command tasks over scripted miners: refusals before any network work, errors by
// address, the firmware task's per-miner progress and its bound on uploads.

#include "core/miners/cgminer.h"
#include "core/miners/driver_commands.h"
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

// The command of every catalogue entry, with arguments of its shape.
MinerCommand sampleCommand(CommandKind kind) {
    switch (kind) {
    case CommandKind::changePools:
        return MinerCommand::changePools({std::nullopt, std::nullopt, std::nullopt});
    case CommandKind::changePassword:
        return MinerCommand::changePassword(QStringLiteral("a"), QStringLiteral("b"));
    case CommandKind::addApiKey:
        return MinerCommand::addApiKey(QStringLiteral("k"), QStringLiteral("d"));
    case CommandKind::removeApiKey:
        return MinerCommand::removeApiKey(QStringLiteral("k"));
    case CommandKind::updateFirmware:
        return MinerCommand::updateFirmware(nullptr);
    default:
        return MinerCommand::plain(kind);
    }
}

std::shared_ptr<CommandTask> commandTask(const TaskEnvironment& env, MinersMap miners, CommandKind kind) {
    if (kind == CommandKind::updateFirmware)
        return makeTask<UpdateFirmwareTask>(env, std::move(miners), nullptr);
    return makeTask<CommandTask>(env, std::move(miners), sampleCommand(kind));
}

// What each kind of miner declares it takes: the firmware's HTTP API has no locate light; the
// cgminer API takes no command at all.
TEST(CommandCatalogueTest, EveryKindDeclaresTheCommandsItTakes) {
    const QList<CommandKind> firmwareTakes = {
        CommandKind::reboot,       CommandKind::start,          CommandKind::stop,
        CommandKind::restart,      CommandKind::sleep,          CommandKind::wake,
        CommandKind::changePools,  CommandKind::changePassword, CommandKind::addApiKey,
        CommandKind::removeApiKey, CommandKind::removeFirmware, CommandKind::updateFirmware,
    };
    const QMap<QString, QList<CommandKind>> expected = {
        {QStringLiteral("Cgminer"), {}},
        {QStringLiteral("Antminer"), firmwareTakes},
    };
    ASSERT_EQ(driverCommands().size(), expected.size());
    for (const DriverCommands& driver : driverCommands()) {
        SCOPED_TRACE(driver.name.toStdString());
        ASSERT_TRUE(expected.contains(driver.name));
        QList<CommandKind> takes;
        for (const CommandEntry& entry : commandCatalogue()) {
            if (driver.takes(entry.kind))
                takes.append(entry.kind);
        }
        EXPECT_EQ(takes, expected.value(driver.name));
    }
    EXPECT_EQ(driversTaking(CommandKind::locateOn), QStringList());
    EXPECT_EQ(driversTaking(CommandKind::sleep), QStringList{QStringLiteral("Antminer")});
}

// Every catalogue command over a cgminer device (the real kind: it has no clients, so anything it
// sent would fail differently), a fake cgminer and a fake firmware miner: whoever does not take the
// command is refused with the reason and sent nothing; the others get exactly one operation.
TEST_F(CommandTaskTest, EveryCommandRefusesTheKindsThatDoNotTakeItBeforeSendingAnything) {
    for (const CommandEntry& entry : commandCatalogue()) {
        SCOPED_TRACE(entry.taskName.toStdString());
        auto device = std::make_shared<Cgminer>(QStringLiteral("127.0.7.3"));
        auto cgminer = std::make_shared<FakeMiner>(QStringLiteral("127.0.7.1"), QStringLiteral("Cgminer"));
        auto firmware = std::make_shared<FakeMiner>(QStringLiteral("127.0.7.2"));
        MinersMap miners = minersMap(cgminer, firmware);
        miners.insert(device->ip(), device);
        auto task = commandTask(env, miners, entry.kind);
        EXPECT_EQ(task->name(), entry.taskName);
        EXPECT_EQ(task->busyText(), entry.busyText);
        EXPECT_EQ(task->priority(), 10);
        EXPECT_FALSE(task->quiet());
        ASSERT_TRUE(track(task->start()).isCompleted());
        EXPECT_TRUE(cgminer->calls.isEmpty());
        EXPECT_EQ(errorText(task->getErrorForIp(cgminer->ip())),
                  QStringLiteral("Operation is not supported by Cgminer"));
        EXPECT_EQ(errorText(task->getErrorForIp(device->ip())),
                  QStringLiteral("Operation is not supported by Cgminer"));
        EXPECT_EQ(device->notRespondingCount(), 0);
        if (fakeFirmwareSupports(entry.kind)) {
            EXPECT_EQ(firmware->calls.size(), 1);
            EXPECT_EQ(task->getErrorForIp(firmware->ip()), nullptr);
        } else {
            EXPECT_TRUE(firmware->calls.isEmpty());
            EXPECT_EQ(errorText(task->getErrorForIp(firmware->ip())),
                      QStringLiteral("Operation is not supported by Antminer"));
        }
    }
}

// Sleep and wake are the firmware's stop and start of mining.
TEST_F(CommandTaskTest, SleepAndWakeAreStopAndStartOfMining) {
    auto firmware = std::make_shared<FakeMiner>(QStringLiteral("127.0.7.4"));
    for (CommandKind kind : {CommandKind::sleep, CommandKind::wake})
        ASSERT_TRUE(track(commandTask(env, minersMap(firmware), kind)->start()).isCompleted());
    EXPECT_EQ(firmware->calls, (QStringList{QStringLiteral("stop"), QStringLiteral("start")}));
}

TEST_F(CommandTaskTest, RebootWithOneSilentMinerRecordsItsErrorAndWarns) {
    auto a = std::make_shared<FakeMiner>(QStringLiteral("127.0.8.1"));
    auto b = std::make_shared<FakeMiner>(QStringLiteral("127.0.8.2"));
    auto c = std::make_shared<FakeMiner>(QStringLiteral("127.0.8.3"));
    b->delayMs = 60'000;
    b->clock = &clock;
    b->failure = QStringLiteral("Isolated task timeout reached");
    auto task = makeTask<CommandTask>(env, minersMap(a, b, c), MinerCommand::plain(CommandKind::reboot));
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
              QStringLiteral("Operation is not supported by Cgminer"));
}

TEST_F(CommandTaskTest, FailedSettingsWriteIsRecordedBeforeTheRestart) {
    auto firmware = std::make_shared<FakeFirmwareMiner>(QStringLiteral("127.0.9.3"));
    firmware->failures.insert(QStringLiteral("updateSettings"), QStringLiteral("Bad settings"));
    firmware->delayMs = 10;
    firmware->clock = &clock;
    using Clone = AntminerCloneSettingsTaskOf<FakeSettings, FakeFirmwareMiner>;
    auto clone = makeTask<Clone>(env, minersMap(firmware), FakeSettings{QStringLiteral("x")});
    auto restart = makeTask<CommandTask>(env, minersMap(firmware), MinerCommand::plain(CommandKind::restart));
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
