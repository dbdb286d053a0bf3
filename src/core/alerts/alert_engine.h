#pragma once

// The alert rules at work: evaluated on every map of miners the fleet hands out (after each
// refresh and discovery), on the thread that owns the miners, timed by the Clock.
//
// An alert opens once, when its rule's condition has held for the rule's duration, stays open while
// the condition holds and closes by itself when it clears (with hysteresis, see alert_rules.h); its
// opening and closing times are both kept. Value rules (low hash rate, hot, fan stopped, restart
// needed) judge fresh readings only: while a miner is silent they neither count nor close. When a
// miner leaves the table its value alerts close; its silent alert stays open until it answers again
// (or its address leaves the enabled ranges), since it is still silent.
//
// The operator acknowledges an alert (listed, no longer counted nor notified) or mutes a rule or a
// miner for a time: alerts that open while muted are kept in the list, born acknowledged, and never
// notified. Openings are announced in groups: every opening within groupingWindowMs of the first
// one goes into the same announcement, one notice per rule and range ("200 miners silent in
// 10.0.3.0-255"), so a failing switch gives one notice, never one per miner.

#include "core/alerts/alert_rules.h"
#include "core/miners/base_miner.h"
#include "core/storage/ip_range_info.h"
#include "core/util/clock.h"
#include "core/work/tasks/address_sequence.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <vector>

// What the rules read of one miner, as of one map of miners.
struct MinerSample {
    QString ip;
    quint32 ipCode = 0;
    // Refreshes in a row without an answer.
    int silentRefreshes = 0;
    // In the miner's own unit: only compared with its own recent median.
    std::optional<double> hashrate;
    // The hottest chip or board, °C.
    std::optional<int> hottest;
    // A fan at 0 RPM while the miner hashes.
    bool fanStopped = false;
    // "reboot required" or "restart required", when the firmware says so.
    std::optional<QString> restartNeeded;

    static MinerSample of(const BaseMiner& miner);
};

struct Alert {
    QString id;
    AlertKind kind = AlertKind::silent;
    QString ip;
    // The latest value while open, the last one once closed (°C, % of median, refreshes; else 0).
    double value = 0;
    QString valueText;
    QDateTime openedAt;
    std::optional<QDateTime> closedAt;
    bool acknowledged = false;
    // Opened while its rule or miner was muted: never notified.
    bool muted = false;

    bool isOpen() const { return !closedAt; }
    // Open, not acknowledged and not muted: what the badge counts.
    bool isActive() const { return isOpen() && !acknowledged && !muted; }
    bool operator==(const Alert&) const = default;
};
using AlertPtr = std::shared_ptr<Alert>;

// One announcement line: `count` alerts of one rule opened together.
struct AlertNotice {
    AlertKind kind = AlertKind::silent;
    int count = 0;
    // The enabled range the miners lie in ("10.0.3.0-255"), "3 ranges", or empty.
    QString where;
    QStringList ips;
    // "200 miners silent in 10.0.3.0-255", "10.0.3.7 running hot (92 °C)".
    QString text;
};

class AlertEngine : public QObject {
    Q_OBJECT
public:
    // Openings this close together are announced together: a little more than one refresh, so the
    // stragglers of a failing switch (answers timing out one refresh later) join the same notice.
    static constexpr qint64 defaultGroupingWindowMs = 6'000;
    // Closed alerts are kept in the list this long, and at most maxAlerts alerts in all.
    static constexpr qint64 keepClosedMs = 30LL * 24 * 3600 * 1000;
    static constexpr int maxAlerts = 50'000;
    // More ranges than this for one rule in one announcement become one notice naming their count.
    static constexpr int maxNoticesPerRule = 3;

    AlertEngine(Clock& clock, AlertRules rules = AlertRules::defaults(), QObject* parent = nullptr);
    ~AlertEngine() override;

    Clock& clock() const { return clock_; }
    const AlertRules& rules() const { return rules_; }
    // Disabling a rule closes its open alerts.
    void setRules(const AlertRules& rules);
    // The enabled ranges name the groups of announcements and bound the silent alerts of absent miners.
    void setRanges(const IpRangeMap& ranges);
    void setGroupingWindowMs(qint64 ms) { groupingWindowMs_ = ms; }

    // One map of miners from the fleet; `refresh` when it follows a refresh (fresh readings).
    void evaluate(const MinersMap& miners, bool refresh = true);
    void evaluateSamples(const std::vector<MinerSample>& samples, bool refresh = true);

    // Every alert kept, in the order they opened.
    const QList<AlertPtr>& alerts() const { return alerts_; }
    int activeCount() const { return activeCount_; }
    AlertPtr find(const QString& id) const;

    void acknowledge(const QStringList& ids);
    void muteRule(AlertKind kind, qint64 forMs);
    void muteMiner(const QString& ip, qint64 forMs);
    void unmuteRule(AlertKind kind);
    void unmuteMiner(const QString& ip);
    // Until when (Clock::nowMs) the rule or miner is muted; absent when it is not.
    std::optional<qint64> ruleMutedUntil(AlertKind kind) const;
    std::optional<qint64> minerMutedUntil(const QString& ip) const;

    // Alerts of an earlier run: listed before this run's; the open ones are taken over (they close when
    // their condition is seen cleared, and are not announced again).
    void adopt(QList<Alert> earlier);

Q_SIGNALS:
    void rulesChanged(const AlertRules& rules);
    // Alerts opened, closed or acknowledged in one step (their current state).
    void alertsChanged(const QList<AlertPtr>& changed);
    void activeCountChanged(int count);
    // One grouped announcement: the openings of one grouping window.
    void noticesReady(const QList<AlertNotice>& notices);

private:
    struct Track;
    struct RangeSpan {
        QString text;
        quint32 first;
        quint32 last;
    };

    qint64 beginStep();
    void endStep(bool refresh, qint64 nowMs);
    Track& trackOf(const QString& ip, quint32 code);
    void evaluateTrack(Track& track, const MinerSample& sample, bool refresh, qint64 nowMs);
    void evaluateAbsent(Track& track, qint64 nowMs);
    // An empty text is made from the value.
    void open(Track& track, AlertKind kind, double value, QString valueText = {});
    void close(Track& track, AlertKind kind);
    void update(Track& track, AlertKind kind, double value);
    bool isMuted(AlertKind kind, const QString& ip, qint64 nowMs) const;
    bool inEnabledRange(quint32 code) const;
    QString rangeOf(quint32 code) const;
    void finishStep();
    void flushNotices();
    void prune();
    void recount();

    Clock& clock_;
    AlertRules rules_;
    qint64 groupingWindowMs_ = defaultGroupingWindowMs;
    QList<AlertPtr> alerts_;
    QHash<QString, std::shared_ptr<Track>> tracks_;
    std::vector<RangeSpan> ranges_;
    bool rangesKnown_ = false;
    std::array<qint64, AlertKinds::count> ruleMutedUntil_{};
    QHash<QString, qint64> minerMutedUntil_;
    quint64 round_ = 0;
    bool firstDiscoverySeen_ = false;
    QDateTime stepTime_;
    QList<AlertPtr> changed_;
    QList<AlertPtr> toAnnounce_;
    TimerHandle noticeTimer_;
    int activeCount_ = 0;
    qint64 lastPruneMs_ = 0;
};
