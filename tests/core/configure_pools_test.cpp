/*
 * Follows a pool edit from the form to the miner. A PoolChange holds a marker and three texts, and
 * its setters return the first remaining problem of the whole change. ChangePoolsTarget turns
 * three changes into a list in which an empty optional means leave alone and a default pool means
 * erase. poolsForMiner then fills the worker placeholders with octets of each miner's address.
 */
#include "core/configure/pool_change.h"

#include <gtest/gtest.h>

namespace {
const QString allowedNames = QStringLiteral("ip1, ip2, ip3, ip4");
}

TEST(ConfigurePools, WorkerTemplateParsing) {
    struct Case {
        const char* worker;
        std::optional<QString> error;
    };
    // Placeholders are read from the left. A closing bracket is tolerated if an opening one still
    // follows, as in "a}b{ip1}", and is redundant if none does, as in "rig}". An insertion runs up
    // to the next closing bracket, so "a{b{ip1}" yields the name "b{ip1".
    const std::vector<Case> cases = {
        {"rig.{ip4}", std::nullopt},
        {"a}b{ip1}", std::nullopt},
        {"plain", std::nullopt},
        {"{ip1}{ip2}{ip3}{ip4}", std::nullopt},
        {"rig.{ip5}", QStringLiteral("Not supported insertion: {ip5}, allowed: ") + allowedNames},
        {"{}", QStringLiteral("Not supported insertion: {}, allowed: ") + allowedNames},
        {"a{b{ip1}", QStringLiteral("Not supported insertion: {b{ip1}, allowed: ") + allowedNames},
        {"rig.{ip4", QStringLiteral("A lack of \"}\" curly bracket")},
        {"rig}", QStringLiteral("Redundant \"}\" curly bracket ")},
        {"{ip1}x}", QStringLiteral("Redundant \"}\" curly bracket ")},
        // The first problem from the left wins.
        {"{ip9}}", QStringLiteral("Not supported insertion: {ip9}, allowed: ") + allowedNames},
        {"{ip1}{ip9", QStringLiteral("A lack of \"}\" curly bracket")},
    };
    for (const auto& c : cases) {
        PoolChange change = PoolChange::empty();
        // Marker, address and password are filled in first, because a problem in any of them would
        // be reported before the worker template is looked at.
        change.setMarker(PoolMarker::edit);
        change.setUrl(QStringLiteral("stratum+tcp://pool:3333"));
        change.setPass(QStringLiteral("x"));
        EXPECT_EQ(change.setWorker(QString::fromUtf8(c.worker)), c.error) << c.worker;
    }
}

TEST(ConfigurePools, ValidationOrderAndMarkers) {
    // A new change starts as skip and is valid while blank. Once it is set to edit, the checks run
    // in the order address, password, worker, whichever setter was called: the broken template
    // "rig{" stays unmentioned until the other two are filled.
    PoolChange change = PoolChange::empty();
    EXPECT_EQ(change.marker(), PoolMarker::skip);
    EXPECT_EQ(change.validate(), std::nullopt);
    EXPECT_EQ(change.setMarker(PoolMarker::edit), QStringLiteral("Address can not be empty"));
    EXPECT_EQ(change.setWorker(QStringLiteral("rig{")), QStringLiteral("Address can not be empty"));
    EXPECT_EQ(change.setUrl(QStringLiteral(" ")), QStringLiteral("Password can not be empty"))
        << "spaces are not empty";
    EXPECT_EQ(change.setPass(QStringLiteral("p")), QStringLiteral("A lack of \"}\" curly bracket"));
    EXPECT_EQ(change.setWorker(QString()), QStringLiteral("Worker can not be empty"));
    // The marker alone decides whether the texts are checked, so switching to empty clears the
    // error while the texts are kept.
    EXPECT_EQ(change.setMarker(PoolMarker::empty), std::nullopt) << "texts stay but are not checked";
    EXPECT_EQ(change.worker(), QString());
    EXPECT_EQ(change.url(), QStringLiteral(" "));
}

TEST(ConfigurePools, TargetConvertsMarkersAndIsACopy) {
    PoolChange edit = PoolChange::empty();
    edit.setMarker(PoolMarker::edit);
    edit.setUrl(QStringLiteral("pool.example:3333"));
    edit.setWorker(QStringLiteral("rig.{ip4}"));
    edit.setPass(QStringLiteral("x"));
    PoolChange erase = PoolChange::empty();
    erase.setMarker(PoolMarker::empty);

    // The clones detach the target from the form, so the edit on the next line must not reach the
    // pools about to be sent.
    ChangePoolsTarget target{edit.clone(), PoolChange::empty(), erase.clone()};
    edit.setUrl(QStringLiteral("changed later"));
    const auto pools = target.toBaseMinerPools();
    ASSERT_EQ(pools.size(), 3);
    EXPECT_EQ(pools[0], BaseMinerPool({QStringLiteral("pool.example:3333"), QStringLiteral("rig.{ip4}"),
                                       QStringLiteral("x")}));
    // Skip and erase must stay distinct: the first gives no pool at all, the second a pool whose
    // fields are at their defaults.
    EXPECT_EQ(pools[1], std::nullopt);
    EXPECT_EQ(pools[2], BaseMinerPool{});
}

TEST(ConfigurePools, WorkerTemplatesExpandPerMiner) {
    struct Case {
        const char* worker;
        const char* ip;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"rig.{ip3}x{ip4}", "10.0.5.37", "rig.5x37"},
        {"{ip1}.{ip2}.{ip3}.{ip4}", "192.168.10.255", "192.168.10.255"},
        {"rig.{ip4}", "127.0.0.1", "rig.1"},
        {"plainworker", "10.0.5.37", "plainworker"},
        {"a}b{ip1}", "10.0.5.37", "a}b10"},
        {"rig.{ip5}", "10.0.5.37", "rig.{ip5}"}, // never validated: sent as typed
    };
    for (const auto& c : cases)
        EXPECT_EQ(expandWorkerTemplate(QString::fromUtf8(c.worker), MinerIp(QString::fromUtf8(c.ip))),
                  QString::fromUtf8(c.expected))
            << c.worker << " on " << c.ip;

    const QList<std::optional<BaseMinerPool>> pools = {
        BaseMinerPool{QStringLiteral("u"), QStringLiteral("w.{ip4}"), QStringLiteral("p")}, std::nullopt,
        BaseMinerPool{}};
    // Works on a copy: the same list serves many miners, and a template expanded in place would
    // give the second miner the first one's octets.
    const auto forMiner = poolsForMiner(pools, QStringLiteral("10.0.0.7"));
    EXPECT_EQ(forMiner[0]->user, QStringLiteral("w.7"));
    EXPECT_EQ(forMiner[1], std::nullopt);
    EXPECT_EQ(forMiner[2], BaseMinerPool{});
    EXPECT_EQ(pools[0]->user, QStringLiteral("w.{ip4}")) << "the shared entries are not changed";
}

TEST(ConfigurePools, FieldCharacterFilters) {
    EXPECT_EQ(filterPoolAddress(QStringLiteral("stratum+tcp://pool.io:3333/x")),
              QStringLiteral("stratum+tcp:pool.io:3333x"));
    // In addresses the blank goes, while signs such as @, %, ~ and # stay; the row above shows
    // that slashes are dropped.
    EXPECT_EQ(filterPoolAddress(QStringLiteral("a b@c%d~e#f=g_h-i")), QStringLiteral("ab@c%d~e#f=g_h-i"));
    // In ASCII the bracket lies between Z and a, so a range written A-z includes it. The dash,
    // blank and umlaut are removed.
    EXPECT_EQ(filterPoolWorker(QStringLiteral("rig-1.{ip4} ü[")), QStringLiteral("rig1.{ip4}["))
        << "A-z admits [";
    ASSERT_EQ(dropdownItems().size(), 3);
    EXPECT_EQ(dropdownItems()[1].caption, QStringLiteral("Leave without changes"));
}
