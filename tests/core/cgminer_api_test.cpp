// The cgminer client end to end: real sockets in the worker pool against the fleet simulator on
// loopback addresses, through discovery, refresh and the raw exchange.

#include "core/miners/cgminer.h"
#include "core/miners/cgminer_driver.h"
#include "core/miners/firmware_driver.h"
#include "core/net/worker_pool.h"
#include "core/protocol/cgminer/cgminer_api.h"
#include "core/protocol/cgminer/cgminer_repository.h"
#include "core/protocol/cgminer/strict_json.h"
#include "support/simulator_process.h"
#include "support/test_support.h"
#include "support/worker_loop.h"

#include <QJsonArray>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Enough for the 5-second reply time-out plus the start-up of the exchange.
constexpr int kPastTimeoutMs = 9000;

// The "faults" key is written only when there are faults, so a healthy entry has none and reads
// back in addressWithFault as an empty array that matches nothing.
QJsonObject minerEntry(const QString& kind, const QString& model, const QStringList& faults = {}) {
    QJsonObject o{{"kind", kind}, {"model", model}};
    if (!faults.isEmpty())
        o.insert("faults", QJsonArray::fromStringList(faults));
    return o;
}

// The address of the simulated miner that has `fault` (the simulator lists miners in fleet order).
QString addressWithFault(const SimulatorProcess& sim, const QString& fault) {
    // The whole fault string has to match, with its parameter: "split=40" does not find a miner
    // set up with "split=30". The first match in fleet order wins, and an empty string comes back
    // when no miner has the fault.
    for (const auto& v : sim.miners()) {
        const QJsonObject o = v.toObject();
        if (o.value("faults").toArray().contains(fault))
            return o.value("ip").toString();
    }
    return {};
}

// An address in the simulator's block where nothing listens.
QString emptyAddress(const SimulatorProcess& sim) {
    return QStringLiteral("127.%1.250.250").arg(sim.secondOctet());
}

// Runs a task to its end from a plain test body and hands back its value. On a time-out it records
// a test failure but does not stop the test: the caller gets a default-built T, which is null for
// a MinerPtr and empty for an optional. T must therefore be void or default-constructible.
template <typename T> T await(QCoro::Task<T>&& task, int timeoutMs = kPastTimeoutMs) {
    auto pending = track(std::move(task));
    if (!waitFor(pending, timeoutMs)) {
        ADD_FAILURE() << "no result in time";
        // A void task has no value to hand back, so both exits choose their form at compile time.
        if constexpr (!std::is_void_v<T>)
            return T{};
        else
            return;
    }
    if constexpr (!std::is_void_v<T>)
        return pending.value();
}

// Stands for the firmware miner that the second probe of an Antminer-typed device finds.
class ProbedMiner : public BaseMiner {
public:
    // The readings are filled at construction, so the miner can be told apart without any refresh.
    // kindName() is virtual, but inside this constructor it resolves to the override below; a
    // class derived from this one would not have its own name stored here.
    explicit ProbedMiner(QString ip) : BaseMiner(std::move(ip)) {
        ownReadings().model = QStringLiteral("probed");
        ownReadings().kindName = kindName();
    }
    QString kindName() const override { return QStringLiteral("Probed"); }
    // Refresh and unlock finish at once without touching the network or the readings, so whatever
    // a test sees of this miner was set in the constructor.
    QCoro::Task<void> updateStatisticsInfo(bool) override { co_return; }
    QCoro::Task<void> unlock(std::optional<QString>, std::optional<QString>) override { co_return; }
};

// The firmware driver, registered under its name, with `find` in place of its probe.
MinerDriver stubFirmwareDriver(std::function<MinerPtr(QString ip)> find) {
    // The name is what makes this driver stand in for the firmware one. `find` runs synchronously
    // within each probe call and may return null for "no firmware miner here"; it is copied into
    // the driver, so anything it captures by reference has to outlive the driver's use.
    MinerDriver driver;
    driver.name = firmwareDriverName;
    // Not a coroutine itself: the miner is found at the call.
    driver.probe = [find](MinerClientsPtr, QString ip, MinerPtr, HandOver) {
        // The inner lambda is the coroutine and captures nothing: the lambda object is gone once
        // this statement ends, while its parameter lives on in the coroutine frame. Capturing the
        // miner instead would leave the coroutine reading a destroyed closure if it ran on later.
        return [](MinerPtr found) -> QCoro::Task<MinerPtr> { co_return found; }(find(std::move(ip)));
    };
    return driver;
}

// Gives each test its own worker pool and its own set of clients with only the cgminer driver. The
// simulator is not part of the fixture, because each test that needs one starts a fleet of its
// own.
class CgminerApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        pool = std::make_unique<WorkerPool>();
        // Without the firmware driver: a device that reports an Antminer stays a Cgminer.
        MinerDrivers drivers;
        drivers.add(cgminerDriver());
        // The clients are copied into an object held as non-const, because tests add a stub
        // firmware driver to it after set-up.
        clients = std::make_shared<MinerClients>(*MinerClients::over(pool.get(), {}, std::move(drivers)));
    }
    void TearDown() override {
        // The clients were built over a raw pointer to the pool, so they are let go first.
        clients.reset();
        pool.reset();
    }

    // Declared before the clients so that it is also destroyed after them, should TearDown not
    // have run.
    std::unique_ptr<WorkerPool> pool;
    std::shared_ptr<MinerClients> clients;
};

// A macro and not a function, because a failed ASSERT_TRUE returns only from the function it
// stands in: here the test itself has to end, or it would go on to index an empty address list.
#define START_OR_FAIL(sim) ASSERT_TRUE((sim).start()) << (sim).errorString().toStdString()

// One stats exchange with `host` through `repository`, on the thread that awaits it.
QCoro::Task<CgminerStatsDto> statsOf(std::shared_ptr<CgminerRepository> repository, QString host,
                                     quint16 port) {
    // The repository and the host are taken by value and so live in this coroutine's frame until
    // the exchange ends, even if the caller has dropped its own handle by then.
    co_return co_await repository->stats(host, port);
}

// Stats exchanges with every host at once through `repository`; what each failed with (null when it
// succeeded), in the order of the hosts.
QCoro::Task<std::vector<std::exception_ptr>> statsFailures(std::shared_ptr<CgminerRepository> repository,
                                                           QStringList hosts) {
    // A QCoro task begins to run when it is created, so the first loop sets every exchange going
    // before any is awaited. The time-outs of several silent hosts then overlap instead of adding
    // up.
    std::vector<QCoro::Task<CgminerStatsDto>> running;
    for (const QString& host : hosts)
        running.push_back(repository->stats(host));
    std::vector<std::exception_ptr> failures;
    for (auto& task : running) {
        // Each task is awaited inside its own try block, so one failure neither ends the loop nor
        // shifts the others: failures[i] belongs to hosts[i].
        try {
            co_await std::move(task);
            failures.push_back(nullptr);
        } catch (...) {
            // Keeps the exception object itself, so the test can later check its type as well as
            // its text, possibly on another thread.
            failures.push_back(std::current_exception());
        }
    }
    co_return failures;
}

} // namespace

// Ten addresses are tried: the nine of the fleet and one where nothing listens. Five of them
// should yield a miner, and the three faulty ones, the "none" entry and the empty address should
// yield null.
TEST_F(CgminerApiTest, DiscoveryOfAMixedFleetFindsExactlyTheCgminerDevices) {
    SimulatorProcess sim(fleetOf({
        minerEntry("firmware", "Antminer S19j Pro"),
        minerEntry("firmware", "Antminer S21"),
        minerEntry("cgminer", "Antminer S9"),
        minerEntry("cgminer", "Sim ASIC X2"),
        minerEntry("cgminer", "Sim ASIC X1"),
        minerEntry("faulty", "Sim ASIC X1", {"silent"}),
        minerEntry("faulty", "Sim ASIC X1", {"close"}),
        minerEntry("faulty", "Sim ASIC X1", {"not_utf8"}),
        minerEntry("none", "Sim ASIC X1"),
    }));
    START_OR_FAIL(sim);
    const QStringList firmware = sim.addresses("firmware");
    ASSERT_EQ(firmware.size(), 2);

    // The firmware API answers on the firmware miners only; the S9 names an Antminer but has none.
    QSet<QString> probed;
    clients->drivers.add(stubFirmwareDriver([&probed, firmware](QString ip) -> MinerPtr {
        // Noted before the answer is chosen, so an address that gets null is recorded too. That is
        // how the S9 appears in `probed` although it stays a Cgminer.
        probed.insert(ip);
        return firmware.contains(ip) ? std::make_shared<ProbedMiner>(ip) : MinerPtr();
    }));

    QStringList targets = sim.addresses();
    targets << emptyAddress(sim);
    std::vector<TaskOutcome<MinerPtr>> found;
    for (const QString& ip : targets)
        found.push_back(track(Cgminer::discoverMiner(clients, ip)));
    // The discoveries were all started above and run side by side, so a single time-out's worth of
    // waiting covers the whole list.
    ASSERT_TRUE(spinUntil(
        [&] { return std::all_of(found.begin(), found.end(), [](auto& p) { return p.isCompleted(); }); },
        kPastTimeoutMs));

    QMap<QString, QString> models;
    for (std::size_t i = 0; i < found.size(); ++i) {
        // Addresses without a miner leave no entry. Comparing the whole map therefore catches both
        // a missed device and one that should not have been found.
        if (const MinerPtr& m = found[i].value())
            models.insert(targets[int(i)], m->kindName() + u':' + m->readings().model.value_or("-"));
    }
    const QStringList cgminer = sim.addresses("cgminer");
    // A Cgminer whose type names an Antminer carries " *" after its model, as the S9 does; the
    // other two show the plain type. The two firmware miners show the stub's readings, which
    // proves that the probed miner replaced the Cgminer.
    QMap<QString, QString> expected{
        {firmware[0], "Probed:probed"},        {firmware[1], "Probed:probed"},
        {cgminer[0], "Cgminer:Antminer S9 *"}, {cgminer[1], "Cgminer:Sim ASIC X2"},
        {cgminer[2], "Cgminer:Sim ASIC X1"},
    };
    EXPECT_EQ(models, expected);
    EXPECT_EQ(probed, (QSet<QString>{firmware[0], firmware[1], cgminer[0]}))
        << "only devices whose type names an Antminer are probed again";

    // A known miner of another kind is left to its own discoverer, without any exchange.
    sim.clearRequests();
    // The log was cleared just before, since the first discovery had already contacted this
    // address and its request would make the emptiness check below fail.
    auto other = std::make_shared<ProbedMiner>(cgminer[1]);
    EXPECT_EQ(await(Cgminer::discoverMiner(clients, cgminer[1], other)), nullptr);
    EXPECT_TRUE(sim.requests({.ip = cgminer[1]}).isEmpty());
}

// The first device is the clean one and each other bends its reply in some way. All go through the
// same checks, so a parser change that helps one form and breaks another shows up under the fault
// named in the trace.
TEST_F(CgminerApiTest, SplitNulEndedAndJoinedRepliesReadLikeCleanOnes) {
    SimulatorProcess sim(fleetOf({
        minerEntry("cgminer", "Sim ASIC X1"),
        minerEntry("cgminer", "Sim ASIC X1", {"split=40"}),
        minerEntry("cgminer", "Sim ASIC X1", {"extra_nul=6"}),
        minerEntry("cgminer", "Sim ASIC X1", {"brace_join"}),
        minerEntry("cgminer", "Sim ASIC X1", {"split=30", "brace_join", "extra_nul=2"}),
        minerEntry("cgminer", "Sim ASIC X1", {"ghs5s_number"}),
        minerEntry("cgminer", "Sim ASIC X1", {"bmminer_key"}),
        minerEntry("cgminer", "Sim ASIC X1", {"delay=1500"}),
    }));
    START_OR_FAIL(sim);

    CgminerApi api(pool.get());
    const QStringList ips = sim.addresses();
    std::vector<TaskOutcome<std::optional<CgminerStatsDto>>> replies;
    for (const QString& ip : ips)
        replies.push_back(track(api.stats(ip)));
    // The requests are already running, so waiting for them in order costs no more than the
    // slowest, and the order keeps replies[i] matched with the entry named in the trace.
    for (std::size_t i = 0; i < replies.size(); ++i) {
        SCOPED_TRACE(sim.miners()
                         .at(int(i))
                         .toObject()
                         .value("faults")
                         .toVariant()
                         .toStringList()
                         .join(',')
                         .toStdString());
        ASSERT_TRUE(waitFor(replies[i], kPastTimeoutMs));
        const auto& reply = replies[i].value();
        ASSERT_TRUE(reply.has_value());
        ASSERT_TRUE(reply->info());
        EXPECT_EQ(reply->info()->type, "Sim ASIC X1");
        EXPECT_EQ(reply->info()->sgMiner, "4.9.0");
        ASSERT_TRUE(reply->details());
        const auto& d = *reply->details();
        // Two units meet here: the normalized average is in TH/s, hence the bound of 50, while
        // ghs5s is still the device's text and is checked on its own larger scale. The value_or
        // defaults turn an absent figure into a failed comparison instead of a bad dereference.
        EXPECT_EQ(d.normalizedGhsUnits, HrMeasureEnum::tHs);
        EXPECT_GT(d.normalizedGhsAv.value_or(0), 50.0);
        EXPECT_GT(d.ghs5s.value_or(QString()).toDouble(), 1000.0);
        EXPECT_TRUE(d.chipTemp);
        EXPECT_TRUE(d.pcbTemp);
        EXPECT_EQ(d.fans.size(), 2);
        EXPECT_GT(d.totalConsumption.value_or(0), 1000);
    }

    // A split reply arrives as several chunks: taking the first one as the whole reply fails.
    const QString split = addressWithFault(sim, "split=40");
    // Exactly one logged request means the times below belong to the reply read above and not to a
    // retry.
    const auto logged = sim.requests({.ip = split, .protocol = "cgminer"});
    ASSERT_EQ(logged.size(), 1);
    EXPECT_GE(*logged[0].respondedAtMs - logged[0].receivedAtMs, 60) << "the simulator did send in pieces";
}

// Devices serving replies captured from real firmwares byte for byte: each is found with its
// model and hash rate; the ones that name an Antminer are still probed through the firmware API.
TEST_F(CgminerApiTest, CapturedRepliesOfRealFirmwaresAllShowUp) {
    // `unit` is the unit of `hashrate`, and `namesAntminer` says whether the firmware probe must
    // be tried for this device.
    struct Case {
        const char* file;
        QString model;
        double hashrate;
        HrMeasureEnum unit;
        bool namesAntminer;
    };
    // The unit is part of the expectation: the Z15 Pro stays at 819.73 GH/s and is not turned into
    // 0.81973 TH/s, while the others read in TH/s. The last reply yields no model, so the fallback
    // name appears, yet its hash rate is still read.
    const std::vector<Case> cases = {
        {"antminer_s19pro_stock.json", "Antminer S19 Pro *", 111.83463, HrMeasureEnum::tHs, true},
        {"antminer_s19_aftermarket.json", "Antminer S19x88 Aftermarket *", 6.42151, HrMeasureEnum::tHs, true},
        {"antminer_z15pro_stock.json", "Antminer Z15 Pro *", 819.73, HrMeasureEnum::gHs, true},
        {"antminer_ks7_stock_2026.json", "Antminer KS7 *", 41.25691, HrMeasureEnum::tHs, true},
        {"avalon_1246_excerpt.json", "Unknown Cgminer", 79.65663, HrMeasureEnum::tHs, false},
    };
    QJsonArray miners;
    for (const auto& c : cases) {
        QJsonObject entry = minerEntry("cgminer", "Sim ASIC X1");
        // The captured file replaces the generated reply. The entry's own model, "Sim ASIC X1", is
        // expected in none of the cases, so seeing it would mean the file was not served.
        entry.insert("stats_reply_file",
                     testDataPath(QStringLiteral("cgminer/captured/") + QLatin1String(c.file)));
        miners.append(entry);
    }
    SimulatorProcess sim(fleetOf(miners));
    START_OR_FAIL(sim);
    const QStringList ips = sim.addresses();
    ASSERT_EQ(ips.size(), qsizetype(cases.size()));

    QSet<QString> probed;
    // This stub records the address and finds nothing, so the devices that name an Antminer stay
    // Cgminer objects and their captured readings can be checked.
    clients->drivers.add(stubFirmwareDriver([&probed](QString ip) -> MinerPtr {
        probed.insert(ip);
        return MinerPtr();
    }));
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.file);
        const MinerPtr miner = await(Cgminer::discoverMiner(clients, ips[qsizetype(i)]));
        ASSERT_TRUE(miner);
        EXPECT_EQ(miner->ip(), ips[qsizetype(i)]);
        EXPECT_EQ(miner->readings().model, c.model);
        ASSERT_TRUE(miner->readings().hashrate);
        // The tolerance covers only floating-point conversion; a rate rounded to two decimals,
        // such as 111.83 for 111.83463, fails.
        EXPECT_NEAR(*miner->readings().hashrate, c.hashrate, 1e-9);
        EXPECT_EQ(miner->readings().hashrateMeasure, c.unit);
        // Checked in both directions: a device that names an Antminer must be probed, and the one
        // that does not must be left alone.
        EXPECT_EQ(probed.contains(ips[qsizetype(i)]), c.namesAntminer);
    }
}

TEST_F(CgminerApiTest, ShortRepliesStillMakeAMiner) {
    SimulatorProcess sim(fleetOf({
        minerEntry("cgminer", "Sim ASIC X2", {"single_stats"}),
        minerEntry("cgminer", "Sim ASIC X2", {"plain_text"}),
    }));
    START_OR_FAIL(sim);
    const QStringList ips = sim.addresses();

    const MinerPtr single = await(Cgminer::discoverMiner(clients, ips[0]));
    ASSERT_TRUE(single);
    EXPECT_EQ(single->readings().model, "Sim ASIC X2");
    EXPECT_EQ(single->readings().firmware, "4.9.0");
    // The type and version alone are enough to make a miner. The rate it lacks is absent and not
    // zero, so it cannot be taken for a device that hashes at nothing.
    EXPECT_FALSE(single->readings().hashrate);

    const MinerPtr plain = await(Cgminer::discoverMiner(clients, ips[1]));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->readings().model, "Unknown Cgminer");
    EXPECT_FALSE(plain->readings().firmware);

    // Once it answers in JSON it has readings; a plain-text status afterwards keeps them.
    ASSERT_TRUE(sim.setFaults(ips[1], {}));
    await(plain->updateStatisticsInfo());
    EXPECT_EQ(plain->readings().model, "Sim ASIC X2");
    // Without a rate at this point, the check after the plain-text reply would say nothing about
    // readings being kept.
    ASSERT_TRUE(plain->readings().hashrate);
    ASSERT_TRUE(sim.setFaults(ips[1], {"plain_text"}));
    await(plain->updateStatisticsInfo());
    // A plain-text status brings no readings but is still an answer, so the refresh does not count
    // as missed.
    EXPECT_EQ(plain->notRespondingCount(), 0);
    EXPECT_EQ(plain->readings().model, "Sim ASIC X2");
    EXPECT_TRUE(plain->readings().hashrate);
}

// Covers devices that are silent, slow, unreadable or not there at all. A delay of 7000 falls
// between the 5-second reply time-out and the 9-second wait, so the exchange has to give up by
// itself before the test does.
TEST_F(CgminerApiTest, FaultyDevicesYieldAbsentWithinTheTimeout) {
    SimulatorProcess sim(fleetOf({
        minerEntry("cgminer", "Sim ASIC X1", {"silent"}),
        minerEntry("cgminer", "Sim ASIC X1", {"close"}),
        minerEntry("cgminer", "Sim ASIC X1", {"not_utf8"}),
        minerEntry("cgminer", "Sim ASIC X1", {"delay=7000"}),
        minerEntry("cgminer", "Sim ASIC X1", {"split=3000"}),
        minerEntry("cgminer", "Sim ASIC X1", {"offline"}),
    }));
    START_OR_FAIL(sim);
    QStringList targets = sim.addresses();
    targets << emptyAddress(sim);

    CgminerApi api(pool.get());
    std::vector<TaskOutcome<std::optional<CgminerStatsDto>>> replies;
    for (const QString& ip : targets)
        replies.push_back(track(api.stats(ip)));
    for (std::size_t i = 0; i < replies.size(); ++i) {
        SCOPED_TRACE(targets[int(i)].toStdString());
        ASSERT_TRUE(waitFor(replies[i], kPastTimeoutMs))
            << "bounded by the reply time-out, not the job limit";
        // The API flattens every kind of failure to an empty optional. Telling them apart takes
        // the repository, as the next test does.
        EXPECT_FALSE(replies[i].value().has_value());
    }
}

TEST_F(CgminerApiTest, RepositoryNamesEachFailure) {
    SimulatorProcess sim(fleetOf({
        minerEntry("cgminer", "Sim ASIC X1", {"silent"}),
        minerEntry("cgminer", "Sim ASIC X1", {"close"}),
        minerEntry("cgminer", "Sim ASIC X1", {"not_utf8"}),
        minerEntry("cgminer", "Sim ASIC X1", {"split=3000"}),
    }));
    START_OR_FAIL(sim);
    const QStringList ips = sim.addresses();

    // The repository works in whatever thread calls it: the test's own, and one whose loop is the
    // workers'.
    struct Case {
        QString ip;
        QString message;
    };
    // The device that sends invalid UTF-8 must stay last: the loop over the messages stops one
    // short of the end, and failures.back() is checked by type instead.
    const std::vector<Case> cases = {
        {ips[0], "Socket operation timeout"},      {ips[1], "No data"},
        {ips[3], "Socket operation timeout"}, // a reply still incomplete when the time-out fires
        {emptyAddress(sim), "Connection refused"}, {ips[2], ""}, // not UTF-8: checked by its kind below
    };
    QStringList hosts;
    for (const auto& c : cases)
        hosts.append(c.ip);
    for (const Road road : {Road::testThread, Road::workerLoop}) {
        SCOPED_TRACE(road == Road::testThread ? "test thread" : "worker loop");
        auto repository = std::make_shared<CgminerRepository>();
        // The lambda holds copies of the repository handle and the host list, because on the
        // worker road it runs in another thread. The limit of 36 seconds is only a ceiling, as the
        // exchanges overlap.
        const auto outcome = runOnRoad<std::vector<std::exception_ptr>>(
            road, [repository, hosts] { return statsFailures(repository, hosts); }, 4 * kPastTimeoutMs);
        ASSERT_TRUE(outcome.finished && outcome.value);
        const std::vector<std::exception_ptr>& failures = *outcome.value;
        ASSERT_EQ(failures.size(), cases.size());
        for (std::size_t i = 0; i + 1 < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].ip.toStdString());
            ASSERT_TRUE(failures[i]);
            EXPECT_EQ(errorText(failures[i]), cases[i].message);
        }
        ASSERT_TRUE(failures.back());
        EXPECT_THROW(std::rethrow_exception(failures.back()), cgminer_json::DecodeException);

        try {
            // rethrow_exception always throws, so one of the two handlers is reached: the empty
            // one accepts the time-out type and the other reports anything else.
            std::rethrow_exception(failures[0]);
        } catch (const CgminerSocketTimeoutException&) {
        } catch (...) {
            ADD_FAILURE() << "a silent device fails with the socket time-out kind";
        }
        EXPECT_EQ(repository->pendingCount(), 0) << "finished exchanges leave nothing behind";
    }
}

// Follows one miner object through the states of its missed-refresh count: 0 after an answer, 1
// after silence, 2 after an early close, and 0 again once it answers.
TEST_F(CgminerApiTest, RefreshCountsSilenceAndRecovers) {
    SimulatorProcess sim(fleetOf({minerEntry("cgminer", "Sim ASIC X1")}));
    START_OR_FAIL(sim);
    const QString ip = sim.addresses().value(0);

    const MinerPtr miner = await(Cgminer::discoverMiner(clients, ip));
    ASSERT_TRUE(miner);
    const auto firstUptime = miner->readings().uptime;
    ASSERT_TRUE(firstUptime);

    await(miner->updateStatisticsInfo());
    EXPECT_EQ(miner->notRespondingCount(), 0);
    EXPECT_TRUE(miner->readings().hashrate);
    // Equal is allowed, since two reads close together can report the same uptime.
    EXPECT_GE(*miner->readings().uptime, *firstUptime);

    // Silent, then closing at once: each missed refresh counts, and the row keeps the last
    // readings (its colour tells the missed refreshes) instead of flickering to "Unknown Cgminer".
    const auto lastHashrate = miner->readings().hashrate;
    // Taken before the faults are set, so the comparisons below can demand exactly the old values
    // and not merely that some value is present.
    const auto lastUptime = miner->readings().uptime;
    ASSERT_TRUE(sim.setFaults(ip, {"silent"}));
    await(miner->updateStatisticsInfo());
    EXPECT_EQ(miner->notRespondingCount(), 1);
    EXPECT_EQ(miner->readings().hashrate, lastHashrate);
    EXPECT_EQ(miner->readings().uptime, lastUptime);
    EXPECT_EQ(miner->readings().model, "Sim ASIC X1");
    ASSERT_TRUE(sim.setFaults(ip, {"close"}));
    await(miner->updateStatisticsInfo());
    // A different kind of failure carries the count on from 1 instead of starting it afresh.
    EXPECT_EQ(miner->notRespondingCount(), 2);
    EXPECT_EQ(miner->readings().hashrate, lastHashrate);
    EXPECT_EQ(miner->readings().model, "Sim ASIC X1");

    ASSERT_TRUE(sim.setFaults(ip, {}));
    await(miner->updateStatisticsInfo());
    // One good answer clears the count entirely; it does not step down from 2 to 1.
    EXPECT_EQ(miner->notRespondingCount(), 0);
    EXPECT_EQ(miner->readings().model, "Sim ASIC X1");
    EXPECT_TRUE(miner->readings().hashrate);

    // A discovery that finds a known miner refreshes that same object.
    const MinerPtr again = await(Cgminer::discoverMiner(clients, ip, miner));
    // This compares pointers, so a new miner with equal readings would fail.
    EXPECT_EQ(again, miner);
}

TEST_F(CgminerApiTest, RequestsToOneAddressNeverOverlap) {
    SimulatorProcess sim(fleetOf({minerEntry("cgminer", "Sim ASIC X1", {"delay=300"}),
                                  minerEntry("cgminer", "Sim ASIC X1", {"delay=300"})}));
    START_OR_FAIL(sim);
    const QString viaApi = sim.addresses().value(0);
    const QString viaRepository = sim.addresses().value(1);

    // Through the pool the jobs land on different workers; through one repository they share a
    // thread. Either way the device sees one connection at a time.
    CgminerApi api(pool.get());
    CgminerRepository repository;
    std::vector<TaskOutcome<std::optional<CgminerStatsDto>>> apiReplies;
    std::vector<TaskOutcome<CgminerStatsDto>> repositoryReplies;
    // Four requests per address are started without waiting, so they would overlap on the device
    // if nothing held them back. Run one after another with a delay of 300 each, they take at
    // least 1.2 seconds per address.
    for (int i = 0; i < 4; ++i) {
        apiReplies.push_back(track(api.stats(viaApi)));
        repositoryReplies.push_back(track(repository.stats(viaRepository)));
    }
    ASSERT_TRUE(spinUntil([&] {
        return std::all_of(apiReplies.begin(), apiReplies.end(), [](auto& p) { return p.isCompleted(); }) &&
               std::all_of(repositoryReplies.begin(), repositoryReplies.end(),
                           [](auto& p) { return p.isCompleted(); });
    }));
    for (const auto& r : apiReplies)
        EXPECT_TRUE(r.value().has_value());
    for (const auto& r : repositoryReplies)
        EXPECT_FALSE(r.hasError());

    for (const QString& ip : {viaApi, viaRepository}) {
        SCOPED_TRACE(ip.toStdString());
        const auto logged = sim.requests({.ip = ip, .protocol = "cgminer"});
        ASSERT_EQ(logged.size(), 4);
        // Starts at 1 because each request is compared with the one before it. Equal times pass,
        // since the log counts in whole milliseconds and the next request may arrive within the
        // same one.
        for (qsizetype i = 1; i < logged.size(); ++i) {
            ASSERT_TRUE(logged[i - 1].respondedAtMs);
            EXPECT_GE(logged[i].receivedAtMs, *logged[i - 1].respondedAtMs);
        }
    }
}

TEST_F(CgminerApiTest, WithoutAPoolEveryRequestIsAbsent) {
    pool.reset();
    // A null pool is an accepted argument: the request completes with an empty optional instead of
    // throwing or waiting for a worker.
    CgminerApi api(nullptr);
    EXPECT_FALSE(await(api.stats(QStringLiteral("127.0.0.1"))).has_value());
    EXPECT_EQ(await(Cgminer::discoverMiner(clients, QStringLiteral("127.0.0.1"))), nullptr);
}

// A reply ends at its NUL byte or, without one, where the device closes the connection, however
// it is cut into pieces on the way.
TEST_F(CgminerApiTest, ReplyEndsAtItsNulOrAtTheClose) {
    // The two STATS objects meet as "}{" with no comma between them, so a successful read also
    // shows that the joint was mended: two objects are expected below.
    const QByteArray reply =
        R"({"STATUS":[{"STATUS":"S","Msg":"CGMiner stats"}],"STATS":[{"Type":"Sim ASIC X1"})"
        R"({"Elapsed":42}],"id":1})";
    struct Case {
        const char* name;
        QList<QByteArray> pieces; // written 50 ms apart
        bool close;
        bool read; // else the exchange fails
    };
    // The second case cuts the reply after bytes 10 and 40, and its last piece carries "xx" behind
    // the NUL, which must not become part of the reply. The fourth stops after 25 bytes, so the
    // close arrives on unfinished JSON and the exchange has to fail.
    const Case cases[] = {
        {"whole, with its NUL, connection left open", {reply + '\0'}, false, true},
        {"in three pieces, then its NUL and more",
         {reply.left(10), reply.mid(10, 30), reply.mid(40) + '\0' + "xx"},
         false,
         true},
        {"without a NUL, ended by the close", {reply.left(25), reply.mid(25)}, true, true},
        {"cut short by the close", {reply.left(25)}, true, false},
        {"closed without a word", {}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTcpServer server;
        // Port 0 lets the system pick a free one, which is read back below and passed to the
        // repository.
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, &c] {
            QTcpSocket* socket = server.nextPendingConnection();
            // The pieces are sent only once the request has arrived, as a device would answer it.
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, &c] {
                socket->readAll();
                // The loop runs one step past the last piece, and that extra step is the close.
                // Three pieces go out at 50, 100 and 150 ms with the end at 200 ms; with no pieces
                // the close comes at 50 ms.
                for (int i = 0; i <= int(c.pieces.size()); ++i) {
                    // The socket is the timer's context object, so a step still pending when the
                    // socket is destroyed is dropped instead of writing to it.
                    QTimer::singleShot(50 * (i + 1), socket, [socket, &c, i] {
                        if (i < c.pieces.size()) {
                            socket->write(c.pieces[i]);
                            // Pushes the piece out now; left in the buffer, it could go out
                            // together with the next one and the reply would no longer arrive in
                            // parts.
                            socket->flush();
                        } else if (c.close) {
                            socket->disconnectFromHost();
                        }
                    });
                }
            });
        });
        // The server lives in the test's thread on both roads, so that thread's event loop has to
        // keep turning while the exchange runs, even when the client works in another thread.
        for (const Road road : {Road::testThread, Road::workerLoop}) {
            SCOPED_TRACE(road == Road::testThread ? "test thread" : "worker loop");
            auto repository = std::make_shared<CgminerRepository>();
            const quint16 port = server.serverPort();
            const auto stats = runOnRoad<CgminerStatsDto>(
                road, [repository, port] { return statsOf(repository, QStringLiteral("127.0.0.1"), port); },
                kPastTimeoutMs);
            ASSERT_TRUE(stats.finished);
            if (c.read) {
                ASSERT_FALSE(stats.error) << stats.errorText().toStdString();
                ASSERT_TRUE(stats.value->stats());
                EXPECT_EQ(stats.value->stats()->size(), 2) << "the two objects joined without a comma";
            } else {
                EXPECT_TRUE(stats.error);
            }
        }
    }
}

// A reply past one of its bounds fails that exchange with its own text, and the same repository
// reads the next device's reply as ever.
TEST_F(CgminerApiTest, RepliesPastTheirBoundsFailWithTheirText) {
    // Makes 5001 pairs: STATUS=S and then k5000=5000 down to k1=1. The keys all differ, so none
    // can merge with another. The total has to stay above maxPlainTextPairs, so raising that limit
    // means raising this count.
    QByteArrayList pairs = {"STATUS=S"};
    for (int i = 5000; i > 0; --i)
        pairs.append("k" + QByteArray::number(i) + "=" + QByteArray::number(i));
    struct Case {
        const char* name;
        QByteArray reply; // written at once, the connection then left open
        QString error;    // empty: the reply reads
    };
    // The first reply is a single byte over the limit and has no NUL, so the size alone must end
    // it. The connection stays open in each case, so no failure here can come from a close.
    const Case cases[] = {
        {"more bytes than a reply may hold, without its NUL",
         QByteArray(int(CgminerRepository::maxReplyBytes) + 1, 'x'),
         QStringLiteral("Reply is larger than %1 bytes").arg(CgminerRepository::maxReplyBytes)},
        {"plain text of more pairs than a reply may hold", pairs.join(',') + '\0',
         QStringLiteral("Reply has more than %1 key=value pairs").arg(CgminerRepository::maxPlainTextPairs)},
        {"a reply within its bounds", QByteArray("STATUS=S,Msg=fine") + '\0', {}},
    };
    // One repository serves all the cases, and the readable reply comes last, so it is read after
    // two exchanges that broke off; state left behind by either would show there.
    auto repository = std::make_shared<CgminerRepository>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, &c] {
            QTcpSocket* socket = server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, &c] {
                socket->readAll();
                socket->write(c.reply);
            });
        });
        const quint16 port = server.serverPort();
        const auto stats = runOnRoad<CgminerStatsDto>(
            Road::workerLoop,
            [repository, port] { return statsOf(repository, QStringLiteral("127.0.0.1"), port); },
            kPastTimeoutMs);
        ASSERT_TRUE(stats.finished);
        // A successful exchange has an empty error text, so this one comparison covers the failing
        // cases and the good one.
        EXPECT_EQ(stats.errorText(), c.error);
        // The value is looked at only when the exchange succeeded. If the good reply failed, the
        // comparison above has already reported it, and there would be no value to read.
        if (c.error.isEmpty() && !stats.error) {
            ASSERT_EQ(stats.value->status().size(), 1);
            EXPECT_EQ(stats.value->status()[0].msg, "fine");
        }
    }
}
