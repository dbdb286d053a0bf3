// The driver registry: discovery asks every registered driver's probe in registration order, 300 ms
// apart, and a declared hand-over between two drivers reads the device once.

#include "core/miners/cgminer_driver.h"
#include "core/miners/firmware_driver.h"
#include "core/miners/miner_clients.h"
#include "core/work/notification_service.h"
#include "core/work/tasks/discover_task.h"
#include "support/fake_miner.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace {

// Three drivers made up for the test: "watch" answers everywhere and hands a device whose model
// says "handme" over to "http", else to "late"; "http" answers where it is listed (100 ms on);
// "late" answers nowhere. Every
// probe started is logged as "<driver>@<ip>@<ms>", and every miner made is named for its driver.
class DriverRegistryTest : public ::testing::Test {
protected:
    ManualClock clock;
    NotificationService notifications{&clock};
    TaskEnvironment env{&clock, &notifications};
    QStringList probeLog;
    QHash<QString, QString> modelByIp; // what "watch" reads at the address
    QSet<QString> httpAt;              // where "http" answers

    static QCoro::Task<MinerPtr> watch(DriverRegistryTest* self, QString ip, HandOver handOver) {
        auto own = std::make_shared<FakeMiner>(ip, QStringLiteral("watch"));
        const std::optional<MinerPtr> handed = co_await handOver(self->modelByIp.value(ip));
        co_return handed&&* handed ? *handed : own;
    }
    static QCoro::Task<MinerPtr> http(DriverRegistryTest* self, QString ip) {
        co_await clockDelay(&self->clock, 100);
        co_return self->httpAt.contains(ip)
            ? MinerPtr(std::make_shared<FakeMiner>(ip, QStringLiteral("http")))
            : MinerPtr();
    }
    static QCoro::Task<MinerPtr> nothing() { co_return MinerPtr(); }

    MinerDriver driver(const QString& name) {
        MinerDriver d;
        d.name = name;
        d.probe = [this, name](MinerClientsPtr, QString ip, MinerPtr, HandOver handOver) {
            probeLog.append(name + u'@' + ip + u'@' + QString::number(clock.nowMs()));
            if (name == QLatin1String("watch"))
                return watch(this, std::move(ip), std::move(handOver));
            if (name == QLatin1String("http"))
                return http(this, std::move(ip));
            return nothing();
        };
        return d;
    }

    MinerClientsPtr clients() {
        MinerDrivers drivers;
        MinerDriver watcher = driver(QStringLiteral("watch"));
        const auto handme = [](const QString& model) { return model.contains(u"handme"); };
        watcher.handOvers.push_back({handme, QStringLiteral("http")});
        watcher.handOvers.push_back({handme, QStringLiteral("late")});
        drivers.add(std::move(watcher));
        drivers.add(driver(QStringLiteral("http")));
        drivers.add(driver(QStringLiteral("late")));
        return MinerClients::over(nullptr, {}, std::move(drivers));
    }
};

TEST_F(DriverRegistryTest, ProgramRegistersTheCgminerDriverFirstThenTheFirmwareOne) {
    const MinerDrivers registered = MinerDrivers::registered();
    QStringList names;
    for (const MinerDriver& d : registered.list())
        names.append(d.name);
    EXPECT_EQ(names, (QStringList{cgminerDriverName, firmwareDriverName}));
}

TEST_F(DriverRegistryTest, DiscoveryAsksEachDriverInOrderAndAHandOverReadsTheDeviceOnce) {
    const QString handed = QStringLiteral("127.0.0.1");   // "watch" recognises it, "http" answers
    const QString declined = QStringLiteral("127.0.0.2"); // "watch" recognises it, "http" is silent
    const QString plain = QStringLiteral("127.0.0.3");    // "watch" does not recognise it
    modelByIp = {{handed, QStringLiteral("X handme")},
                 {declined, QStringLiteral("handme too")},
                 {plain, QStringLiteral("other")}};
    httpAt = {handed, plain};

    auto task =
        makeTask<DiscoverTask>(env, MinerProbes::over(clients()).maker(),
                               AddressSequence::fromAddresses({handed, declined, plain}), MinersMap{}, 0);
    auto result = track(task->start());
    // Past every probe's start, whether or not the iterations ended before.
    for (int ms = 0; ms < 1000; ms += 50)
        clock.advance(50);
    ASSERT_TRUE(result.isCompleted());
    ASSERT_FALSE(result.hasError()) << errorText(result.error()).toStdString();

    // Handed over at once, a device's read by a driver is the one that driver's own probe gets
    // later: each driver reads each address once. "late" is asked only after "http" declined.
    QStringList expectedLog{
        QStringLiteral("watch@127.0.0.1@0"),  QStringLiteral("http@127.0.0.1@0"),
        QStringLiteral("late@127.0.0.1@600"), QStringLiteral("watch@127.0.0.2@0"),
        QStringLiteral("http@127.0.0.2@0"),   QStringLiteral("late@127.0.0.2@100"),
        QStringLiteral("watch@127.0.0.3@0"),  QStringLiteral("http@127.0.0.3@300"),
        QStringLiteral("late@127.0.0.3@600"),
    };
    probeLog.sort();
    expectedLog.sort();
    EXPECT_EQ(probeLog, expectedLog);

    const MinersMap found = result.value();
    ASSERT_EQ(found.size(), 3);
    EXPECT_EQ(found.value(handed)->kindName(), QStringLiteral("http"));
    EXPECT_EQ(found.value(declined)->kindName(), QStringLiteral("watch"));
    // Not handed over: the first driver to find a miner wins.
    EXPECT_EQ(found.value(plain)->kindName(), QStringLiteral("watch"));
}

} // namespace
