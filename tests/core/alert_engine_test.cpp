/*
 * Drives the alert engine with made-up miner samples on a hand-moved clock, so durations, mutes
 * and grouping windows are checked without waiting. A test builds a Rig, hands it one sample list
 * per refresh, then reads the alerts the engine keeps and the notices it has emitted. The two are
 * checked separately because an alert can be open without being announced. Further tests put the
 * rules through a settings file and the alert history through a database that is closed and
 * reopened, comparing what comes back with what went in.
 */
#include "core/alerts/alert_engine.h"
#include "core/alerts/alert_history.h"
#include "core/alerts/alert_rules.h"
#include "core/storage/range_store.h"
#include "core/util/clock.h"
#include "core/work/fleet.h"
#include "support/test_support.h"

#include <QSettings>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// At five seconds a refresh, twelve refreshes make one minute of driven time; the hash rate test
// counts its minutes that way.
constexpr qint64 refreshMs = 5'000;

// The baseline trips no rule used here: 70 °C lies below the 82 °C at which a hot alert with
// threshold 85 closes. A hash rate of 100 lets later rates be read directly as percentages of the
// median. The address is stored as text and as code, and both must name the same miner.
MinerSample healthySample(const QString& ip) {
    MinerSample s;
    s.ip = ip;
    s.ipCode = MinerIp(ip).code();
    s.hashrate = 100;
    s.hottest = 70;
    return s;
}

// An engine on a driven clock that refreshes a small fleet and records what it announces.
struct Rig {
    explicit Rig(AlertRules rules = AlertRules::defaults()) : engine(clock, rules) {
        // The engine is the context object, so the connection ends with it. Notices pile up over
        // the life of the rig and are not cleared between refreshes, so the tests compare running
        // totals.
        QObject::connect(&engine, &AlertEngine::noticesReady,
                         [this](const QList<AlertNotice>& list) { notices.append(list); });
    }
    // One refresh: time moves one period on, then the rules judge the samples.
    void refresh(const std::vector<MinerSample>& samples, bool isRefresh = true) {
        // The clock moves before the judging, so after this call clock.now() is still the time at
        // which the samples were judged. The checks on opening and closing times depend on this
        // order.
        clock.advance(refreshMs);
        engine.evaluateSamples(samples, isRefresh);
    }
    // Muted and acknowledged alerts are included here as long as they are open, unlike in the
    // engine's activeCount().
    QList<AlertPtr> open(AlertKind kind) const {
        QList<AlertPtr> out;
        for (const auto& a : engine.alerts())
            if (a->kind == kind && a->isOpen())
                out << a;
        return out;
    }
    // Closed alerts count too, so for a single miner the size of this list tells how many times
    // the rule has opened.
    QList<AlertPtr> all(AlertKind kind) const {
        QList<AlertPtr> out;
        for (const auto& a : engine.alerts())
            if (a->kind == kind)
                out << a;
        return out;
    }
    QStringList noticeTexts() const {
        QStringList out;
        for (const auto& n : notices)
            out << n.text;
        return out;
    }

    // The clock must be declared before the engine: members are built in declaration order, and
    // the engine's constructor is given the clock.
    ManualClock clock;
    AlertEngine engine;
    QList<AlertNotice> notices;
};

// Switches off every default rule, then replaces the one for this kind, so an alert of another
// kind cannot add to the notice counts. The unit of the duration depends on the rule: refreshes
// for hot, minutes for low hash rate.
AlertRules only(AlertKind kind, double threshold, int duration) {
    AlertRules rules = AlertRules::defaults();
    for (auto& rule : rules.rules)
        rule.enabled = false;
    rules.rule(kind) = {kind, true, threshold, duration};
    return rules;
}
} // namespace

// Each case feeds one miner a series of refreshes and states, refresh by refresh, whether the rule's
// alert is open ('O') or not ('.').
TEST(AlertEngine, RulesOpenAfterTheirDurationAndCloseWithHysteresis) {
    using Change = std::function<void(MinerSample&, int value)>;
    // Each change edits a fresh healthy sample, so a value affects one refresh and leaves nothing
    // behind for the next.
    const Change temp = [](MinerSample& s, int v) { s.hottest = v; };
    const Change silent = [](MinerSample& s, int v) { s.silentRefreshes = v; };
    const Change fan = [](MinerSample& s, int v) { s.fanStopped = v != 0; };
    // Value 0 matches neither branch and leaves the flag text empty, which is how a case says that
    // no restart is needed.
    const Change restart = [](MinerSample& s, int v) {
        if (v == 1)
            s.restartNeeded = QStringLiteral("reboot required");
        if (v == 2)
            s.restartNeeded = QStringLiteral("restart required");
    };
    const Change hotWhileSilent = [](MinerSample& s, int v) {
        // Negative: silent for that many refreshes, with stale (cool) readings.
        if (v < 0) {
            // Both fields are set together so that a cool reading of 40 °C is present while the
            // miner is silent. If the engine judged it, the open hot alert would close and the
            // case would fail.
            s.silentRefreshes = -v;
            s.hottest = 40;
        } else {
            s.hottest = v;
        }
    };
    // The expected string holds one character per entry in values. The openings figure is checked
    // twice, against the alerts kept and against the notices sent.
    struct Case {
        const char* name;
        AlertKind kind;
        AlertRules rules;
        Change change;
        std::vector<int> values;
        const char* expected;
        int openings;
    };
    // In the first case the third 86 opens the alert, 84 and 83 keep it open, and 82 (85 minus 3)
    // closes it. The next 86 starts a new count that 84 resets, so three more are needed. In the
    // hovering case 85 is not above the threshold, and no run gets past two. In the case with
    // silent refreshes, 90, silent, 90 opens on the third value: the silence leaves the count at
    // one instead of resetting it.
    const Case cases[] = {
        {"hot: three refreshes above, closes only 3 °C below",
         AlertKind::hot,
         only(AlertKind::hot, 85, 3),
         temp,
         {86, 86, 86, 84, 83, 82, 86, 84, 86, 86, 86},
         "..OOO.....O",
         2},
        {"hot: a value hovering at the threshold never opens",
         AlertKind::hot,
         only(AlertKind::hot, 85, 3),
         temp,
         {85, 86, 85, 86, 86, 85, 86, 85},
         "........",
         0},
        {"hot: once open, hovering at the threshold keeps it open",
         AlertKind::hot,
         only(AlertKind::hot, 85, 2),
         temp,
         {90, 90, 84, 86, 83, 86, 84, 82},
         ".OOOOOO.",
         1},
        {"hot: silent refreshes neither count nor close",
         AlertKind::hot,
         only(AlertKind::hot, 85, 2),
         hotWhileSilent,
         {90, -1, 90, 90, -1, -2, 70},
         "..OOOO.",
         1},
        {"silent: opens at the duration, closes at the first answer",
         AlertKind::silent,
         only(AlertKind::silent, 0, 3),
         silent,
         {1, 2, 3, 4, 5, 0, 1, 2, 3},
         "..OOO...O",
         2},
        {"fan stopped for two refreshes",
         AlertKind::fanStopped,
         only(AlertKind::fanStopped, 0, 2),
         fan,
         {1, 0, 1, 1, 1, 0},
         "...OO.",
         1},
        {"restart needed opens at once, either flag",
         AlertKind::restartNeeded,
         only(AlertKind::restartNeeded, 0, 0),
         restart,
         {0, 1, 2, 0, 2},
         ".OO.O",
         2},
        {"a disabled rule never opens",
         AlertKind::fanStopped,
         AlertRules::defaults(),
         fan,
         {1, 1, 1, 1},
         "....",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.rules);
        // With no grouping window a notice is due in the refresh that opens its alert. This
        // matters for cases that open on their last value, since the clock does not move
        // afterwards.
        rig.engine.setGroupingWindowMs(0);
        const AlertKind kind = c.kind;
        std::string seen;
        for (int v : c.values) {
            MinerSample s = healthySample("10.0.0.5");
            c.change(s, v);
            rig.refresh({s});
            seen += rig.open(kind).isEmpty() ? '.' : 'O';
        }
        EXPECT_EQ(seen, c.expected);
        EXPECT_EQ(rig.all(kind).size(), c.openings);
        // Each opening is announced once, however long it stays open.
        EXPECT_EQ(rig.notices.size(), c.openings);
    }
}

// The opening time is that of the refresh which completes the duration, not of the first hot
// reading, and later readings change the value but not that time.
TEST(AlertEngine, KeepsBothTimesAndTheLatestValue) {
    Rig rig(only(AlertKind::hot, 85, 2));
    MinerSample s = healthySample("10.0.0.5");
    s.hottest = 90;
    rig.refresh({s});
    // Taken one refresh ahead: with a duration of 2 the alert opens on the next call, which first
    // moves the clock by refreshMs.
    const QDateTime openedAt = rig.clock.now().addMSecs(refreshMs);
    rig.refresh({s});
    s.hottest = 97;
    rig.refresh({s});
    ASSERT_EQ(rig.open(AlertKind::hot).size(), 1);
    // This pointer is kept across the closing refresh. The checks on closedAt below work because
    // the engine updates the same alert object instead of replacing it.
    const AlertPtr alert = rig.open(AlertKind::hot).front();
    EXPECT_EQ(alert->openedAt, openedAt);
    EXPECT_EQ(alert->valueText, QStringLiteral("97 °C"));
    s.hottest = 60;
    rig.refresh({s});
    ASSERT_TRUE(alert->closedAt);
    EXPECT_EQ(*alert->closedAt, rig.clock.now());
    EXPECT_EQ(alert->openedAt, openedAt);
    EXPECT_EQ(rig.engine.alerts().size(), 1) << "a closed alert stays listed";
}

// The threshold is 80 % of the median and the duration ten minutes. A steady 100 comes first, so
// the median is 100 and a rate of 79 reads as 79 %.
TEST(AlertEngine, LowHashRateAgainstTheMinersOwnRecentMedian) {
    Rig rig(only(AlertKind::lowHashrate, 80, 10));
    rig.engine.setGroupingWindowMs(0);
    MinerSample s = healthySample("10.0.0.5");
    // Leaves s.hashrate at the last rate given, so a direct refresh after this call goes on with
    // the same rate.
    auto minutes = [&](double rate, int count) {
        s.hashrate = rate;
        for (int i = 0; i < count * 12; ++i)
            rig.refresh({s});
    };
    // No judgement before ten minutes of history, however low.
    minutes(100, 5);
    // Only eight minutes of history exist at the end of this dip, so even 10 % of the usual rate
    // must open nothing.
    minutes(10, 3);
    EXPECT_TRUE(rig.all(AlertKind::lowHashrate).isEmpty());
    minutes(100, 15);
    // 79 % of the median for a little under ten minutes: not yet; then it opens.
    s.hashrate = 79;
    // The first and the 120th low refresh lie 119 periods apart, which is 595 seconds. The refresh
    // after the loop brings it to 600 seconds, the full ten minutes, and opens the alert.
    for (int i = 0; i < 120; ++i)
        rig.refresh({s});
    EXPECT_TRUE(rig.open(AlertKind::lowHashrate).isEmpty());
    rig.refresh({s});
    ASSERT_EQ(rig.open(AlertKind::lowHashrate).size(), 1);
    EXPECT_EQ(rig.open(AlertKind::lowHashrate).front()->valueText, QStringLiteral("79 % of recent median"));
    // A lasting drop does not become the new normal: still open an hour and a half later.
    minutes(70, 90);
    EXPECT_EQ(rig.open(AlertKind::lowHashrate).size(), 1);
    // Back to 84 %: inside the margin, stays; 85 % closes it.
    minutes(84, 1);
    EXPECT_EQ(rig.open(AlertKind::lowHashrate).size(), 1);
    // The alert closes five points above its threshold, at 80 + 5 = 85 %, so a rate wavering
    // around 80 % does not open and close it over and over.
    minutes(85, 1);
    EXPECT_TRUE(rig.open(AlertKind::lowHashrate).isEmpty());
    // One alert in total also proves that the early dip and the long stay at 70 never opened a
    // second one.
    EXPECT_EQ(rig.all(AlertKind::lowHashrate).size(), 1);
}

TEST(AlertEngine, DroppedMinerDisappearsAndItsSilentAlertWaitsForIt) {
    AlertRules rules = AlertRules::defaults();
    rules.rule(AlertKind::disappeared).enabled = true;
    Rig rig(rules);
    rig.engine.setGroupingWindowMs(0);
    // Both miners lie in an enabled range. Whether a missing miner counts as disappeared depends
    // on that, as the narrower range further down shows.
    rig.engine.setRanges({{"10.0.0.0-255", IpRangeInfo::create(true, "")}});
    MinerSample hot = healthySample("10.0.0.5");
    hot.hottest = 99;
    const MinerSample other = healthySample("10.0.0.6");
    for (int i = 0; i < 3; ++i)
        rig.refresh({hot, other});
    ASSERT_EQ(rig.open(AlertKind::hot).size(), 1);
    // Raises the silent count up to the fleet's limit while the sample still reads 99 °C. The
    // miner is still in the list at this stage, so it is silent but has not disappeared.
    for (int n = 1; n <= Fleet::maxNotResponding; ++n) {
        MinerSample s = hot;
        s.silentRefreshes = n;
        rig.refresh({s, other});
    }
    EXPECT_EQ(rig.open(AlertKind::silent).size(), 1);
    EXPECT_EQ(rig.open(AlertKind::hot).size(), 1) << "readings of a silent miner are stale";
    // Dropped by the fleet: it disappears; still silent; its value alerts end.
    rig.refresh({other});
    EXPECT_EQ(rig.open(AlertKind::disappeared).size(), 1);
    EXPECT_EQ(rig.open(AlertKind::silent).size(), 1);
    EXPECT_TRUE(rig.open(AlertKind::hot).isEmpty());
    // A miner that leaves because the operator took out its range is no disappearance, and the
    // alerts of miners outside every enabled range close.
    rig.engine.setRanges({{"10.0.0.6", IpRangeInfo::create(true, "")}});
    rig.refresh({other});
    EXPECT_TRUE(rig.open(AlertKind::disappeared).isEmpty());
    EXPECT_TRUE(rig.open(AlertKind::silent).isEmpty());
    rig.refresh({});
    EXPECT_EQ(rig.all(AlertKind::disappeared).size(), 1);
    // Back it comes (range enabled again): nothing stays open.
    rig.engine.setRanges({{"10.0.0.0-255", IpRangeInfo::create(true, "")}});
    rig.refresh({healthySample("10.0.0.5"), other});
    EXPECT_EQ(rig.engine.activeCount(), 0);
}

// Muting and acknowledging both stop the notice and take the alert out of the active count, but
// neither closes it: the alert stays open while the fault lasts.
TEST(AlertEngine, AcknowledgeAndMute) {
    struct Case {
        const char* name;
        std::function<void(AlertEngine&)> act; // before the fault starts
        int announced;
        int active;
    };
    // Mutes are set at the rig's starting time and the fault is judged 5,000 ms later. A mute of
    // 60,000 ms still holds then, while one of 1,000 ms has run out and changes nothing.
    const Case cases[] = {
        {"plain", [](AlertEngine&) {}, 1, 1},
        {"rule muted", [](AlertEngine& e) { e.muteRule(AlertKind::hot, 60'000); }, 0, 0},
        {"miner muted", [](AlertEngine& e) { e.muteMiner("10.0.0.5", 60'000); }, 0, 0},
        {"another miner muted", [](AlertEngine& e) { e.muteMiner("10.0.0.6", 60'000); }, 1, 1},
        {"mute already over", [](AlertEngine& e) { e.muteRule(AlertKind::hot, 1'000); }, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(only(AlertKind::hot, 85, 1));
        c.act(rig.engine);
        MinerSample s = healthySample("10.0.0.5");
        s.hottest = 95;
        rig.refresh({s});
        // Notices are held back for the grouping window, so the clock has to pass it before an
        // empty list can mean that nothing was announced.
        rig.clock.advance(AlertEngine::defaultGroupingWindowMs);
        EXPECT_EQ(rig.notices.size(), c.announced);
        EXPECT_EQ(rig.engine.activeCount(), c.active);
        ASSERT_EQ(rig.open(AlertKind::hot).size(), 1) << "muted alerts are still kept";
        EXPECT_EQ(rig.open(AlertKind::hot).front()->muted, c.announced == 0);
    }

    // Acknowledged: listed, not counted; acknowledged before its announcement, never announced.
    Rig rig(only(AlertKind::hot, 85, 1));
    QSignalSpy counts(&rig.engine, &AlertEngine::activeCountChanged);
    MinerSample s = healthySample("10.0.0.5");
    s.hottest = 95;
    rig.refresh({s});
    EXPECT_EQ(rig.engine.activeCount(), 1);
    // Must come before the clock passes the grouping window, while the notice is still pending;
    // that is what lets the acknowledgement cancel it.
    rig.engine.acknowledge({rig.open(AlertKind::hot).front()->id});
    rig.clock.advance(AlertEngine::defaultGroupingWindowMs);
    EXPECT_TRUE(rig.notices.isEmpty());
    EXPECT_EQ(rig.engine.activeCount(), 0);
    // The signal fires on changes of the count: once from 0 to 1 at the opening, and once from 1
    // to 0 at the acknowledgement.
    EXPECT_EQ(counts.size(), 2);
    rig.refresh({s});
    EXPECT_EQ(rig.open(AlertKind::hot).size(), 1);
    EXPECT_TRUE(rig.open(AlertKind::hot).front()->acknowledged);
    // Muting a rule takes its open alerts as seen.
    s.ip = "10.0.0.9";
    // The code has to follow the new address, or the sample would carry the text of one miner and
    // the code of another.
    s.ipCode = MinerIp(s.ip).code();
    rig.refresh({s});
    EXPECT_EQ(rig.engine.activeCount(), 1);
    rig.engine.muteRule(AlertKind::hot, 3'600'000);
    EXPECT_EQ(rig.engine.activeCount(), 0);
    ASSERT_TRUE(rig.engine.ruleMutedUntil(AlertKind::hot));
    rig.engine.unmuteRule(AlertKind::hot);
    EXPECT_FALSE(rig.engine.ruleMutedUntil(AlertKind::hot));
}

// Alerts that open within one grouping window are merged by range. A range with many miners gives
// a count and the range itself, while a range with a single miner gives that miner's address and
// value.
TEST(AlertEngine, ManyMinersAtOnceGroupIntoOneNoticePerRange) {
    Rig rig;
    rig.engine.setRanges({{"10.0.3.0-255", IpRangeInfo::create(true, "rack 3")},
                          {"10.0.4.0-255", IpRangeInfo::create(true, "rack 4")},
                          {"10.0.9.0-255", IpRangeInfo::create(false, "off")}});
    std::vector<MinerSample> fleet;
    for (int i = 1; i <= 200; ++i)
        fleet.push_back(healthySample(QStringLiteral("10.0.3.%1").arg(i)));
    // Lands at index 200, right after the 200 miners of the first range; the loop below relies on
    // that position.
    fleet.push_back(healthySample("10.0.4.7"));
    rig.refresh(fleet);
    // The switch fails: 190 miners miss their answers from this refresh, 10 one refresh later (their
    // timeouts fell the other side), and one miner of the next rack too.
    for (int step = 1; step <= 4; ++step) {
        std::vector<MinerSample> now = fleet;
        // At step 4 the first 190 miners have missed four answers and the last ten three. The late
        // ten open one refresh after the others, yet must still join the same notice, because the
        // window is open when they arrive.
        for (int i = 0; i < 200; ++i)
            now[i].silentRefreshes = i < 190 ? step : step - 1;
        now[200].silentRefreshes = step;
        rig.refresh(now);
    }
    rig.clock.advance(AlertEngine::defaultGroupingWindowMs);
    // The single miner reads 4 refreshes although its alert opened at step 3 or sooner, so the
    // text shows the value at the time of announcing, not at opening.
    EXPECT_EQ(rig.noticeTexts(),
              (QStringList{"200 miners silent in 10.0.3.0-255", "10.0.4.7 silent (4 refreshes)"}));
    EXPECT_EQ(rig.open(AlertKind::silent).size(), 201);
    EXPECT_EQ(rig.engine.activeCount(), 201);
    // Still silent: nothing is announced again. Healed: every alert closes by itself.
    rig.refresh(fleet);
    rig.clock.advance(60'000);
    EXPECT_EQ(rig.notices.size(), 2);
    EXPECT_TRUE(rig.open(AlertKind::silent).isEmpty());

    // Spread over more ranges than one announcement names: one notice counting them.
    Rig spread(only(AlertKind::hot, 85, 1));
    IpRangeMap ranges;
    std::vector<MinerSample> hot;
    for (int r = 0; r < 5; ++r) {
        ranges.insert(QStringLiteral("10.1.%1.0-255").arg(r), IpRangeInfo::create(true, ""));
        for (int i = 1; i <= 3; ++i) {
            MinerSample s = healthySample(QStringLiteral("10.1.%1.%2").arg(r).arg(i));
            s.hottest = 95;
            hot.push_back(s);
        }
    }
    spread.engine.setRanges(ranges);
    spread.refresh(hot);
    spread.clock.advance(AlertEngine::defaultGroupingWindowMs);
    EXPECT_EQ(spread.noticeTexts(), QStringList{"15 miners running hot in 5 ranges"});
}

TEST(AlertEngine, DisablingARuleClosesItsAlerts) {
    Rig rig;
    MinerSample s = healthySample("10.0.0.5");
    s.hottest = 99;
    for (int i = 0; i < 3; ++i)
        rig.refresh({s});
    ASSERT_EQ(rig.open(AlertKind::hot).size(), 1);
    AlertRules rules = rig.engine.rules();
    rules.rule(AlertKind::hot).enabled = false;
    // The alert must close within this call, as no refresh runs before the check.
    rig.engine.setRules(rules);
    EXPECT_TRUE(rig.open(AlertKind::hot).isEmpty());
    // Five refreshes at 99 °C are more than the three the hot rule needs, so a rule that was still
    // active would open a second alert here.
    for (int i = 0; i < 5; ++i)
        rig.refresh({s});
    EXPECT_EQ(rig.all(AlertKind::hot).size(), 1);
}

// Stored rules must come back equal, and values edited by hand must end up in the range of their
// rule or at its default.
TEST(AlertRules, SurviveTheSettingsAndAreClamped) {
    QTemporaryDir dir;
    const QString file = dir.filePath("settings.ini");
    {
        // The inner scope destroys this object before the file is opened again, which makes sure
        // the settings are written. On a file that does not exist yet, loading gives the defaults.
        QSettings settings(file, QSettings::IniFormat);
        EXPECT_EQ(AlertRules::load(settings), AlertRules::defaults());
        AlertRules rules = AlertRules::defaults();
        rules.rule(AlertKind::hot) = {AlertKind::hot, false, 91.5, 4};
        rules.rule(AlertKind::lowHashrate) = {AlertKind::lowHashrate, true, 70, 30};
        rules.save(settings);
    }
    {
        QSettings settings(file, QSettings::IniFormat);
        const AlertRules back = AlertRules::load(settings);
        EXPECT_EQ(back.rule(AlertKind::hot), (AlertRule{AlertKind::hot, false, 91.5, 4}));
        EXPECT_EQ(back.rule(AlertKind::lowHashrate), (AlertRule{AlertKind::lowHashrate, true, 70, 30}));
        EXPECT_TRUE(back.rule(AlertKind::silent).enabled);
    }
    struct Case {
        const char* key;
        const char* value;
        AlertKind kind;
        AlertRule expected;
    };
    // Each case sets one key, and the other fields come from the defaults. A silent duration of 0
    // becomes 1 and 99 becomes 5; a hot threshold of 900 becomes 150, while text that is no number
    // falls back to 85. The low hash rate case stays disabled, since setting a threshold does not
    // switch a rule on.
    const Case cases[] = {
        {"alerts/silent/duration", "0", AlertKind::silent, {AlertKind::silent, true, 0, 1}},
        {"alerts/silent/duration", "99", AlertKind::silent, {AlertKind::silent, true, 0, 5}},
        {"alerts/hot/threshold", "nonsense", AlertKind::hot, {AlertKind::hot, true, 85, 3}},
        {"alerts/hot/threshold", "900", AlertKind::hot, {AlertKind::hot, true, 150, 3}},
        {"alerts/low_hashrate/threshold",
         "-5",
         AlertKind::lowHashrate,
         {AlertKind::lowHashrate, false, 1, 10}},
        {"alerts/fan_stopped/enabled", "true", AlertKind::fanStopped, {AlertKind::fanStopped, true, 0, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        QSettings settings(dir.filePath("case.ini"), QSettings::IniFormat);
        // The cases share one file, so the key left by the previous case has to go first.
        settings.clear();
        settings.setValue(c.key, c.value);
        EXPECT_EQ(AlertRules::load(settings).rule(c.kind), c.expected);
    }
}

// The history lives in the same database file as the ranges. Each block below opens the file anew
// with its own engine, which stands for a restart of the program.
TEST(AlertHistory, SurvivesARestartIsBoundedAndExports) {
    QTemporaryDir dir;
    const QString path = dir.filePath("ip_ranges.sqlite");
    const IpRangeMap ranges{{"10.0.0.0-255", IpRangeInfo::create(true, "rack")}};
    MinerSample hot = healthySample("10.0.0.5");
    hot.hottest = 99;
    MinerSample fan = healthySample("10.0.0.6");
    fan.fanStopped = true;
    AlertRules rules = AlertRules::defaults();
    rules.rule(AlertKind::fanStopped).enabled = true;
    QList<Alert> before;
    {
        RangeStore store(path);
        ASSERT_TRUE(waitFor(track(store.saveIpRanges(ranges))));
        Rig rig(rules);
        // Declared after the store and the rig, so it is destroyed before them and the engine it
        // points to outlives it.
        AlertHistory history(&rig.engine, store.openJournal(AlertHistory::journalSpec()));
        // The journal loads asynchronously. Waiting here keeps the refreshes below from running
        // before the stored alerts are in the engine.
        ASSERT_TRUE(spinUntil([&] { return history.isLoaded(); }));
        // Three refreshes open both alerts: the fan rule needs two and the hot rule three, so the
        // fan alert comes first in the list.
        for (int i = 0; i < 3; ++i)
            rig.refresh({hot, fan});
        rig.refresh({hot, healthySample("10.0.0.6")}); // the fan alert closes
        rig.engine.acknowledge({rig.open(AlertKind::hot).front()->id});
        // Copies the alerts by value, because the engine that holds them is gone when the next
        // block compares. One is closed and the other open and acknowledged, so both states are
        // put through storage.
        for (const auto& a : rig.engine.alerts())
            before << *a;
        ASSERT_EQ(before.size(), 2);
    }
    {
        RangeStore store(path);
        Rig rig(rules);
        AlertHistory history(&rig.engine, store.openJournal(AlertHistory::journalSpec()));
        ASSERT_TRUE(spinUntil([&] { return history.isLoaded(); }));
        QList<Alert> after;
        for (const auto& a : rig.engine.alerts())
            after << *a;
        EXPECT_EQ(after, before);
        // The open hot alert is taken over: seen still hot, it is not opened nor announced again;
        // seen cool, it closes.
        rig.refresh({hot}, false);
        rig.clock.advance(AlertEngine::defaultGroupingWindowMs);
        EXPECT_TRUE(rig.notices.isEmpty());
        EXPECT_EQ(rig.all(AlertKind::hot).size(), 1);
        rig.refresh({healthySample("10.0.0.5")});
        EXPECT_TRUE(rig.open(AlertKind::hot).isEmpty());

        const QByteArray bytes = AlertRecords::csv(rig.engine.alerts());
        EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF")) << "UTF-8 with a byte order mark, as the table export";
        // Drops the three bytes of the byte order mark, which would otherwise become part of the
        // first header field.
        const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"));
        EXPECT_EQ(lines[0], QStringLiteral("IP,Rule,Value,Opened,Closed,Acknowledged"));
        ASSERT_GE(lines.size(), 3);
        EXPECT_TRUE(lines[1].startsWith(QStringLiteral("10.0.0.6,Fan stopped,0 RPM,")))
            << lines[1].toStdString();
        EXPECT_TRUE(lines[1].endsWith(QStringLiteral(",no")));
        EXPECT_TRUE(lines[2].startsWith(QStringLiteral("10.0.0.5,Hot,99 °C,"))) << lines[2].toStdString();
        EXPECT_TRUE(lines[2].endsWith(QStringLiteral(",yes")));
        // Reads the ranges back to show that writing alerts to the same file has left them
        // unchanged.
        auto read = track(store.readIpRanges());
        ASSERT_TRUE(waitFor(read));
        EXPECT_EQ(read.value(), ranges);
    }
    // A row that is no alert is skipped; the others load.
    {
        const QString name = QStringLiteral("alert-history-direct");
        {
            // The inner scope ends the query and the connection object before removeDatabase is
            // called, because Qt requires that neither is still in use at that point.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path);
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            // The lowest seq belongs to the fan alert. Its payload stays valid JSON but names an
            // unknown kind, so the hot alert is the one that must remain.
            ASSERT_TRUE(q.exec("UPDATE alert_history SET payload = '{\"kind\":\"nope\"}' WHERE seq = "
                               "(SELECT min(seq) FROM alert_history)"));
        }
        QSqlDatabase::removeDatabase(name);
        RangeStore store(path);
        Rig rig(rules);
        AlertHistory history(&rig.engine, store.openJournal(AlertHistory::journalSpec()));
        ASSERT_TRUE(spinUntil([&] { return history.isLoaded(); }));
        ASSERT_EQ(rig.engine.alerts().size(), 1);
        EXPECT_EQ(rig.engine.alerts().front()->kind, AlertKind::hot);
    }
    const JournalSpec spec = AlertHistory::journalSpec();
    // Thirty days in milliseconds are 2,592,000,000, more than a 32-bit int can hold, so the LL
    // suffix is needed to make the product 64-bit.
    EXPECT_EQ(spec.maxAgeMs, 30LL * 24 * 3600 * 1000);
}
