#pragma once
// A task queue over a fake fleet on a driven clock, with the fake miners a test made. Every
// coroutine a test left held or waiting on the clock is let go before the queue goes.

#include "core/work/notification_service.h"
#include "core/work/task_queue.h"
#include "support/fake_miner.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

class QueueFixture : public ::testing::Test {
protected:
    ManualClock clock;
    NotificationService notifications{&clock};
    TaskEnvironment env{&clock, &notifications};
    FakeFleet fleet{&clock};
    std::unique_ptr<TaskQueue> service;
    std::vector<std::shared_ptr<FakeMiner>> fakes;

    void SetUp() override {
        TaskQueue::Options options;
        options.environment = env;
        options.probes = fleet.probes();
        options.password = QStringLiteral("tulip");
        // Every fake miner of these tests lives inside this block.
        options.passwordRanges = {QStringLiteral("127.0.0.0/16")};
        options.maxIterationsInFlight = 16;
        service = std::make_unique<TaskQueue>(options);
    }

    void TearDown() override {
        for (const auto& miner : fakes) {
            miner->held = false;
            miner->release();
        }
        for (int i = 0; i < 5; ++i) {
            clock.advance(60'000);
            QCoreApplication::processEvents();
        }
    }

    // A fresh queue and no cards, for the next case of a table.
    void restart() {
        TearDown();
        fakes.clear();
        while (!notifications.notifications().isEmpty())
            notifications.removeNotification(notifications.notifications().front());
        SetUp();
    }

    // A fake miner at `ip` whose delays run on the test's clock.
    template <typename T = FakeMiner, typename... Args>
    std::shared_ptr<T> fake(const QString& ip, Args&&... args) {
        auto miner = std::make_shared<T>(ip, std::forward<Args>(args)...);
        miner->clock = &clock;
        fakes.push_back(miner);
        return miner;
    }

    QString currentName() const {
        const auto current = service->currentTask();
        return current ? current->task->name() : QString();
    }

    QStringList historyNames() const {
        QStringList names;
        for (const auto& task : service->taskHistory())
            names.append(task->name());
        return names;
    }
};
