/*
 * Turns successive samples of the fleet into alerts that open, change value and close, and gathers
 * new ones into notices. Each step takes the time and a new round number, judges the sampled
 * miners against their tracks, then treats the tracks the round did not touch as absent miners.
 * Opening and closing only queue an alert, so a public method that may do either ends in
 * finishStep(), which emits the changes and starts or flushes the notices. Rules, mutes and
 * address ranges are held beside the tracks and consulted during these steps. An alert object is
 * shared between the history list and its track's slot, so it outlives the moment it closes.
 */
#include "core/alerts/alert_engine.h"

#include "core/miners/base_miner.h"
#include "core/work/fleet.h"

#include <QMap>
#include <QUuid>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// The enum value is used directly as an index into arrays of AlertKinds::count entries, so the
// kinds must stay numbered from 0 without gaps.
constexpr int kindIndex(AlertKind kind) {
    return static_cast<int>(kind);
}

// The rules judged on fresh readings; they close when their miner leaves the table.
constexpr AlertKind valueKinds[] = {AlertKind::lowHashrate, AlertKind::hot, AlertKind::fanStopped,
                                    AlertKind::restartNeeded};

// Whole values print without decimals and others with one: 85 gives "85", 85.5 gives "85.5".
QString number(double value) {
    return QString::number(value, 'f', value == std::floor(value) ? 0 : 1);
}

// The text of a rule's value; rules whose value is a text of its own pass it themselves.
QString valueTextOf(AlertKind kind, double value) {
    switch (kind) {
    case AlertKind::silent:
        return QStringLiteral("%1 refreshes").arg(value);
    case AlertKind::hot:
        return QStringLiteral("%1 °C").arg(number(value));
    case AlertKind::lowHashrate:
        return QStringLiteral("%1 % of recent median").arg(number(std::round(value)));
    case AlertKind::fanStopped:
        return QStringLiteral("0 RPM");
    case AlertKind::disappeared:
    // These two have no number worth showing. evaluateTrack() and evaluateAbsent() hand open() a
    // finished text instead, and open() comes here only when that text is empty.
    case AlertKind::restartNeeded:
        break;
    }
    return {};
}
} // namespace

// Reduces a miner to the values the rules need. The hottest reading is the larger of the chip and
// board maxima, so chip 82 and board 70 give 82; with neither sensor read it stays empty and the
// hot rule is skipped.
MinerSample MinerSample::of(const BaseMiner& miner) {
    MinerSample s;
    s.ip = miner.ip();
    s.ipCode = static_cast<quint32>(miner.intCode());
    s.silentRefreshes = miner.notRespondingCount();
    s.hashrate = miner.readings().hashrate;
    // A temperature of 0 is a sensor not read, not a cold miner.
    for (const auto& range : {miner.readings().chipTemp, miner.readings().boardTemp})
        if (range && range->max > 0)
            s.hottest = std::max(s.hottest.value_or(range->max), range->max);
    // A fan at 0 RPM counts only while the miner hashes, so an idle miner raises no fan alert.
    // This reads s.hashrate and must come after it is set.
    if (const auto& fans = miner.readings().fanSpeed; fans && s.hashrate.value_or(0) > 0)
        s.fanStopped = std::any_of(fans->begin(), fans->end(), [](const Fan& fan) { return fan.rpm == 0; });
    s.restartNeeded = miner.restartNeeded();
    return s;
}

// What the engine remembers of one address between steps. A track is dropped once its miner is
// absent and no alert is open on it, and the median goes with it, so a miner that returns later
// has to build a new baseline.
struct AlertEngine::Track {
    static constexpr int bucketCapacity = AlertRules::baselineMinutes;

    QString ip;
    quint32 code = 0;
    // The round that last sampled this miner; endStep() takes a track with any other number for an
    // absent miner.
    quint64 round = 0;
    bool present = false;
    // Holds alerts taken over from an earlier run and has not been seen in this one.
    bool adopted = false;
    int lastSilent = 0;
    // Refreshes in a row on which a rule's condition held, by kind. Used by the hot and fan rules,
    // and set back to 0 when an alert opens or closes.
    std::array<int, AlertKinds::count> held{};
    // When the hash rate first fell below the threshold, in milliseconds; -1 while it is not under
    // watch. It stays set while the alert is open.
    qint64 lowSince = -1;
    // At most one open alert per kind; an empty slot means none is open.
    std::array<AlertPtr, AlertKinds::count> open{};

    // The recent hash rate: the means of the last completed minutes, and their median.
    std::array<float, bucketCapacity> buckets{};
    int bucketCount = 0;
    int bucketNext = 0;
    qint64 minute = std::numeric_limits<qint64>::min();
    double minuteSum = 0;
    int minuteSamples = 0;
    float median = std::numeric_limits<float>::quiet_NaN();

    bool hasOpen() const {
        return std::any_of(open.begin(), open.end(), [](const AlertPtr& a) { return a != nullptr; });
    }

    // Averages the samples of one clock minute and stores the mean when a sample of another minute
    // arrives: 119,999 ms is still minute 1, 120,000 ms starts minute 2. Minutes without samples
    // leave no bucket, so the median covers the last minutes that had data, which may reach back
    // further than the ring's length in time.
    void feed(qint64 nowMs, double hashrate) {
        const qint64 now = nowMs / 60'000;
        if (now != minute) {
            if (minuteSamples > 0) {
                buckets[bucketNext] = static_cast<float>(minuteSum / minuteSamples);
                // The ring overwrites its oldest mean once full. Until then the means fill it from
                // index 0, which is why copying the first bucketCount entries below takes exactly
                // the valid ones.
                bucketNext = (bucketNext + 1) % bucketCapacity;
                bucketCount = std::min(bucketCount + 1, bucketCapacity);
                if (bucketCount >= AlertRules::baselineMinimumMinutes) {
                    std::array<float, bucketCapacity> sorted;
                    std::copy_n(buckets.begin(), bucketCount, sorted.begin());
                    // With an even count this picks the upper of the two middle values, not their
                    // average: of 10 means, index 5, the sixth smallest. The selection reorders
                    // its input, so it works on a copy and leaves the ring's order alone.
                    auto middle = sorted.begin() + bucketCount / 2;
                    std::nth_element(sorted.begin(), middle, sorted.begin() + bucketCount);
                    median = *middle;
                }
            }
            minute = now;
            minuteSum = 0;
            minuteSamples = 0;
        }
        minuteSum += hashrate;
        ++minuteSamples;
    }
};

AlertEngine::AlertEngine(Clock& clock, AlertRules rules, QObject* parent)
    : QObject(parent), clock_(clock), rules_(std::move(rules)) {}

AlertEngine::~AlertEngine() {
    // The pending callback captures this engine, so it must not fire after destruction.
    if (noticeTimer_)
        noticeTimer_->cancel();
}

// Finds or creates the track of an address. The code is stored only on creation; a later call with
// another code for the same text does not change it. Tracks sit behind shared pointers, so the
// returned reference survives later inserts.
AlertEngine::Track& AlertEngine::trackOf(const QString& ip, quint32 code) {
    auto it = tracks_.find(ip);
    if (it == tracks_.end()) {
        auto track = std::make_shared<Track>();
        track->ip = ip;
        track->code = code;
        it = tracks_.insert(ip, std::move(track));
    }
    return **it;
}

void AlertEngine::setRules(const AlertRules& rules) {
    rules_ = rules;
    // close() stamps alerts with stepTime_, so the time must be taken before the loop.
    stepTime_ = clock_.now();
    for (const auto& track : std::as_const(tracks_)) {
        for (AlertKind kind : AlertKinds::all()) {
            if (rules_.rule(kind).enabled)
                continue;
            // Switching a rule off closes its alerts and forgets its progress, so switching it on
            // again starts the count afresh. Together with the checks before opening and in
            // adopt(), this keeps open alerts to enabled rules, which lets evaluateTrack() update
            // an open silent alert without asking.
            track->held[kindIndex(kind)] = 0;
            if (kind == AlertKind::lowHashrate)
                track->lowSince = -1;
            if (track->open[kindIndex(kind)])
                close(*track, kind);
        }
    }
    finishStep();
    Q_EMIT rulesChanged(rules_);
}

// Replaces the spans used for grouping notices and for closing alerts of addresses no longer
// watched. Nothing closes here; that happens in the next step, when endStep() visits the absent
// miners.
void AlertEngine::setRanges(const IpRangeMap& ranges) {
    ranges_.clear();
    for (const auto& [text, info] : ranges) {
        if (!info.checked)
            continue;
        try {
            const AddressSequence parsed = AddressSequence::fromRangeTexts({text});
            for (const IpSequence& span : parsed.ranges())
                if (!span.isEmpty())
                    ranges_.push_back({text, span.firstCode(), span.lastCode()});
        } catch (const std::exception&) {
            // A range the list would not hold: nothing lies in it.
        }
    }
    // Set even when no range was usable: from then on an address outside the list counts as not
    // watched.
    rangesKnown_ = true;
}

// Before the first setRanges() every address counts as inside, so alerts adopted at startup are
// not closed merely because the ranges have not arrived yet. Both ends of a span are included.
bool AlertEngine::inEnabledRange(quint32 code) const {
    if (!rangesKnown_)
        return true;
    return std::any_of(ranges_.begin(), ranges_.end(),
                       [code](const RangeSpan& r) { return code >= r.first && code <= r.last; });
}

// The first matching span wins where ranges overlap. An address in none gives an empty text, which
// flushNotices() uses as a group of its own.
QString AlertEngine::rangeOf(quint32 code) const {
    for (const auto& r : ranges_)
        if (code >= r.first && code <= r.last)
            return r.text;
    return {};
}

void AlertEngine::evaluate(const MinersMap& miners, bool refresh) {
    // Sample by sample, without a copy of the whole fleet's readings.
    const qint64 nowMs = beginStep();
    for (const auto& miner : miners) {
        if (!miner)
            continue;
        const MinerSample sample = MinerSample::of(*miner);
        evaluateTrack(trackOf(sample.ip, sample.ipCode), sample, refresh, nowMs);
    }
    endStep(refresh, nowMs);
}

void AlertEngine::evaluateSamples(const std::vector<MinerSample>& samples, bool refresh) {
    const qint64 nowMs = beginStep();
    for (const auto& sample : samples)
        evaluateTrack(trackOf(sample.ip, sample.ipCode), sample, refresh, nowMs);
    endStep(refresh, nowMs);
}

qint64 AlertEngine::beginStep() {
    stepTime_ = clock_.now();
    ++round_;
    return clock_.nowMs();
}

void AlertEngine::endStep(bool refresh, qint64 nowMs) {
    // This comes before the loop so that the first discovery already settles adopted alerts: a
    // miner it did not find loses its value alerts in this same step.
    if (!refresh)
        firstDiscoverySeen_ = true;
    for (auto it = tracks_.begin(); it != tracks_.end();) {
        Track& track = **it;
        if (track.round != round_) {
            evaluateAbsent(track, nowMs);
            if (!track.hasOpen()) {
                it = tracks_.erase(it);
                continue;
            }
        }
        ++it;
    }
    // Closed alerts are cleared out about once a minute, or at once when the history is over its
    // limit.
    if (nowMs - lastPruneMs_ >= 60'000 || alerts_.size() > maxAlerts) {
        lastPruneMs_ = nowMs;
        prune();
    }
    finishStep();
}

void AlertEngine::evaluateTrack(Track& track, const MinerSample& s, bool refresh, qint64 nowMs) {
    track.round = round_;
    track.present = true;
    track.adopted = false;
    track.lastSilent = s.silentRefreshes;
    // Any sample, even a silent one, shows that the miner is back in the table, which ends its
    // disappearance.
    if (track.open[kindIndex(AlertKind::disappeared)])
        close(track, AlertKind::disappeared);

    const AlertRule& silent = rules_.rule(AlertKind::silent);
    if (s.silentRefreshes > 0) {
        if (track.open[kindIndex(AlertKind::silent)])
            update(track, AlertKind::silent, s.silentRefreshes);
        else if (silent.enabled && s.silentRefreshes >= silent.duration)
            open(track, AlertKind::silent, s.silentRefreshes);
        return; // no fresh readings: the value rules wait for the next answer
    }
    if (track.open[kindIndex(AlertKind::silent)])
        close(track, AlertKind::silent);
    // A discovery step stops here, because the hot and fan durations are counted in refreshes and
    // an extra step would advance them too early.
    if (!refresh)
        return;

    // Hot: above the threshold for `duration` refreshes; closes below the threshold minus the margin.
    const AlertRule& hot = rules_.rule(AlertKind::hot);
    if (hot.enabled && s.hottest) {
        const double t = *s.hottest;
        int& held = track.held[kindIndex(AlertKind::hot)];
        if (track.open[kindIndex(AlertKind::hot)]) {
            // Between the closing level and the threshold an open alert stays open, so a
            // temperature hovering at the threshold does not open and close it repeatedly.
            if (t <= hot.threshold - AlertRules::hotMarginC)
                close(track, AlertKind::hot);
            else
                update(track, AlertKind::hot, t);
        } else if (t > hot.threshold) {
            // With a duration of 3 the alert opens on the third refresh in a row above the
            // threshold. One cooler reading starts the count over, while a refresh without a
            // temperature leaves it as it is.
            if (++held >= hot.duration)
                open(track, AlertKind::hot, t);
        } else {
            held = 0;
        }
    }

    // Fan stopped while hashing, for `duration` refreshes.
    const AlertRule& fan = rules_.rule(AlertKind::fanStopped);
    if (fan.enabled) {
        int& held = track.held[kindIndex(AlertKind::fanStopped)];
        if (track.open[kindIndex(AlertKind::fanStopped)]) {
            if (!s.fanStopped)
                close(track, AlertKind::fanStopped);
        } else if (s.fanStopped) {
            if (++held >= fan.duration)
                open(track, AlertKind::fanStopped, 0);
        } else {
            held = 0;
        }
    }

    const AlertRule& restart = rules_.rule(AlertKind::restartNeeded);
    if (restart.enabled) {
        if (track.open[kindIndex(AlertKind::restartNeeded)]) {
            if (!s.restartNeeded)
                close(track, AlertKind::restartNeeded);
        } else if (s.restartNeeded) {
            // This rule has no waiting time: the first refresh that reports a reason opens the
            // alert, with the reason as its text. A different reason while it is open does not
            // replace that text.
            open(track, AlertKind::restartNeeded, 0, *s.restartNeeded);
        }
    }

    // Low hash rate against the miner's own recent median. While the rate is under watch (below the
    // threshold, or an alert open) it does not feed the median, so a lasting drop cannot become
    // the new normal and close its own alert.
    if (!s.hashrate)
        return;
    const double rate = *s.hashrate;
    const AlertRule& low = rules_.rule(AlertKind::lowHashrate);
    // Nothing is judged until enough minutes have completed to give a median, and a median of 0 is
    // refused because it is the divisor below.
    if (low.enabled && std::isfinite(track.median) && track.median > 0) {
        // A rate of 60 against a median of 80 is 75 %.
        const double percent = 100.0 * rate / track.median;
        if (track.open[kindIndex(AlertKind::lowHashrate)]) {
            if (percent >= low.threshold + AlertRules::lowHashrateMarginPercent) {
                close(track, AlertKind::lowHashrate);
                track.lowSince = -1;
            } else {
                update(track, AlertKind::lowHashrate, percent);
            }
        } else if (percent < low.threshold) {
            if (track.lowSince < 0)
                track.lowSince = nowMs;
            // The duration is in minutes here, not refreshes: with 10, the alert opens on the
            // first refresh at least 600,000 ms after the drop was first seen, provided no refresh
            // in between was back at the threshold.
            if (nowMs - track.lowSince >= qint64(low.duration) * 60'000)
                open(track, AlertKind::lowHashrate, percent);
        } else {
            track.lowSince = -1;
        }
    }
    // This also runs while the rule is off, so a baseline is usually at hand when it is switched
    // on. A rate that has just closed the alert is fed in the same pass.
    if (!track.open[kindIndex(AlertKind::lowHashrate)] && track.lowSince < 0)
        track.feed(nowMs, rate);
}

// Handles a track without a sample this round. The work under `left` is done once, on the step the
// miner goes missing, whereas the range check repeats for as long as an alert keeps the track
// alive.
void AlertEngine::evaluateAbsent(Track& track, qint64) {
    const bool left = track.present;
    track.present = false;
    if (left) {
        // The fleet drops a miner after its last allowed silent refresh: that is a disappearance;
        // a range taken out or a rescan is not.
        if (track.lastSilent >= Fleet::maxNotResponding && rules_.rule(AlertKind::disappeared).enabled &&
            !track.open[kindIndex(AlertKind::disappeared)])
            open(track, AlertKind::disappeared, 0,
                 QStringLiteral("dropped after %1 silent refreshes").arg(track.lastSilent + 1));
    }
    // Adopted value alerts wait for the first discovery, since before it an absent miner may
    // simply not have been found yet. Silent and disappeared alerts are left open here; they end
    // when the miner answers or returns, or its range is taken out.
    if (left || (track.adopted && firstDiscoverySeen_)) {
        for (AlertKind kind : valueKinds)
            if (track.open[kindIndex(kind)])
                close(track, kind);
        track.held.fill(0);
        track.lowSince = -1;
    }
    if (!inEnabledRange(track.code)) {
        for (AlertKind kind : {AlertKind::silent, AlertKind::disappeared})
            if (track.open[kindIndex(kind)])
                close(track, kind);
    }
}

// Either mute is enough. A stored time of 0 means not muted, and a mute has ended at the very
// millisecond it names.
bool AlertEngine::isMuted(AlertKind kind, const QString& ip, qint64 nowMs) const {
    return ruleMutedUntil_[kindIndex(kind)] > nowMs || minerMutedUntil_.value(ip, 0) > nowMs;
}

void AlertEngine::open(Track& track, AlertKind kind, double value, QString valueText) {
    if (valueText.isEmpty())
        valueText = valueTextOf(kind, value);
    auto alert = std::make_shared<Alert>();
    alert->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    alert->kind = kind;
    alert->ip = track.ip;
    alert->value = value;
    alert->valueText = std::move(valueText);
    alert->openedAt = stepTime_;
    alert->muted = isMuted(kind, track.ip, clock_.nowMs());
    // An alert born under a mute counts as already seen. It is still recorded and reported as
    // changed but never queued for a notice, and unmuting later does not bring it back.
    alert->acknowledged = alert->muted;
    track.open[kindIndex(kind)] = alert;
    track.held[kindIndex(kind)] = 0;
    alerts_.append(alert);
    changed_.append(alert);
    if (!alert->muted)
        toAnnounce_.append(alert);
}

// Frees the track's slot so the same kind can open again as a new alert with its own id. The
// closed one stays in the history until prune() removes it.
void AlertEngine::close(Track& track, AlertKind kind) {
    AlertPtr& slot = track.open[kindIndex(kind)];
    if (!slot)
        return;
    slot->closedAt = stepTime_;
    changed_.append(slot);
    slot.reset();
    track.held[kindIndex(kind)] = 0;
}

// Changes the open alert in place without queueing it, so a step that only moves values emits no
// alertsChanged. The slot must be filled.
void AlertEngine::update(Track& track, AlertKind kind, double value) {
    const AlertPtr& alert = track.open[kindIndex(kind)];
    if (alert->value == value)
        return;
    alert->value = value;
    alert->valueText = valueTextOf(kind, value);
}

AlertPtr AlertEngine::find(const QString& id) const {
    for (const auto& alert : alerts_)
        if (alert->id == id)
            return alert;
    return nullptr;
}

void AlertEngine::acknowledge(const QStringList& ids) {
    for (const QString& id : ids) {
        if (AlertPtr alert = find(id); alert && !alert->acknowledged) {
            alert->acknowledged = true;
            changed_.append(alert);
        }
    }
    finishStep();
}

void AlertEngine::muteRule(AlertKind kind, qint64 forMs) {
    // A negative time counts as 0, which mutes nothing but still acknowledges the open alerts
    // below.
    ruleMutedUntil_[kindIndex(kind)] = clock_.nowMs() + std::max<qint64>(0, forMs);
    // What is open already has been told: it is taken as seen.
    QStringList ids;
    for (const auto& alert : std::as_const(alerts_))
        if (alert->kind == kind && alert->isOpen())
            ids << alert->id;
    acknowledge(ids);
}

void AlertEngine::muteMiner(const QString& ip, qint64 forMs) {
    minerMutedUntil_.insert(ip, clock_.nowMs() + std::max<qint64>(0, forMs));
    QStringList ids;
    for (const auto& alert : std::as_const(alerts_))
        if (alert->ip == ip && alert->isOpen())
            ids << alert->id;
    acknowledge(ids);
}

void AlertEngine::unmuteRule(AlertKind kind) {
    ruleMutedUntil_[kindIndex(kind)] = 0;
}

void AlertEngine::unmuteMiner(const QString& ip) {
    minerMutedUntil_.remove(ip);
}

std::optional<qint64> AlertEngine::ruleMutedUntil(AlertKind kind) const {
    const qint64 until = ruleMutedUntil_[kindIndex(kind)];
    return until > clock_.nowMs() ? std::optional<qint64>(until) : std::nullopt;
}

std::optional<qint64> AlertEngine::minerMutedUntil(const QString& ip) const {
    const qint64 until = minerMutedUntil_.value(ip, 0);
    return until > clock_.nowMs() ? std::optional<qint64>(until) : std::nullopt;
}

// Takes over alerts stored by an earlier run. Open ones go back into their track's slot, so the
// rule continues them rather than opening a second alert, and they are not queued for a notice
// again.
void AlertEngine::adopt(QList<Alert> earlier) {
    stepTime_ = clock_.now();
    QList<AlertPtr> adopted;
    for (Alert& stored : earlier) {
        auto alert = std::make_shared<Alert>(std::move(stored));
        adopted.append(alert);
        if (!alert->isOpen())
            continue;
        MinerIp ip = [&] {
            try {
                return MinerIp(alert->ip);
            } catch (const std::exception&) {
                // An address that cannot be parsed gets code 0, so its alerts still have a track
                // and can be closed by the range check.
                return MinerIp::fromIntCode(0);
            }
        }();
        Track& track = trackOf(alert->ip, ip.code());
        AlertPtr& slot = track.open[kindIndex(alert->kind)];
        // A slot holds one alert, so a second open one of the same kind and address is closed now,
        // as is one whose rule is off.
        if (slot || !rules_.rule(alert->kind).enabled) {
            alert->closedAt = stepTime_;
            changed_.append(alert);
            continue;
        }
        slot = alert;
        // If the miner has already been sampled in this run, the alert is treated as the run's own
        // and does not wait for the first discovery.
        track.adopted = !track.present;
        track.round = round_;
    }
    // Earlier alerts go in front, which keeps the list oldest first as prune() expects.
    alerts_ = adopted + alerts_;
    finishStep();
}

// Drops closed alerts past their keeping time, then the foremost closed ones until the limit is
// met: 3 over the limit removes the first 3 closed. Open alerts are never removed, so the list may
// stay above maxAlerts.
void AlertEngine::prune() {
    const QDateTime cutoff = clock_.now().addMSecs(-keepClosedMs);
    alerts_.removeIf([&](const AlertPtr& a) { return a->closedAt && *a->closedAt < cutoff; });
    qsizetype excess = alerts_.size() - maxAlerts;
    if (excess > 0)
        alerts_.removeIf([&](const AlertPtr& a) { return excess > 0 && !a->isOpen() && excess-- > 0; });
}

void AlertEngine::recount() {
    const int count = static_cast<int>(
        std::count_if(alerts_.begin(), alerts_.end(), [](const AlertPtr& a) { return a->isActive(); }));
    if (count != activeCount_) {
        activeCount_ = count;
        Q_EMIT activeCountChanged(count);
    }
}

void AlertEngine::finishStep() {
    if (!changed_.isEmpty()) {
        recount();
        // The queue is emptied before emitting, so a listener that calls back, for example to
        // acknowledge, fills a new list instead of changing the one being delivered. The count is
        // brought up to date first for the same reason.
        const QList<AlertPtr> changed = std::move(changed_);
        changed_.clear();
        Q_EMIT alertsChanged(changed);
    }
    // The window starts with the first opening and is not extended by later ones, which join the
    // same batch. Clearing the timer in the callback lets the next opening start a new window.
    if (!toAnnounce_.isEmpty() && !noticeTimer_) {
        if (groupingWindowMs_ <= 0)
            flushNotices();
        else
            noticeTimer_ = clock_.singleShot(groupingWindowMs_, this, [this] {
                noticeTimer_.reset();
                flushNotices();
            });
    }
}

void AlertEngine::flushNotices() {
    const QList<AlertPtr> openings = std::move(toAnnounce_);
    toAnnounce_.clear();
    // By rule, then by range, in the order they opened.
    std::map<int, QMap<QString, QList<AlertPtr>>> groups;
    for (const auto& alert : openings) {
        if (!alert->isActive())
            continue; // closed or acknowledged before it could be told
        quint32 code = 0;
        if (const auto t = tracks_.constFind(alert->ip); t != tracks_.constEnd())
            code = (*t)->code;
        else
            try {
                code = MinerIp(alert->ip).code();
            } catch (const std::exception&) {
            }
        groups[kindIndex(alert->kind)][rangeOf(code)].append(alert);
    }
    QList<AlertNotice> notices;
    auto text = [](AlertKind kind, const QList<AlertPtr>& alerts, const QString& where) {
        if (alerts.size() == 1) {
            const Alert& a = *alerts.front();
            return a.ip + u' ' + AlertKinds::groupPhrase(kind) +
                   (a.valueText.isEmpty() ? QString() : QStringLiteral(" (") + a.valueText + u')');
        }
        return QStringLiteral("%1 miners %2").arg(alerts.size()).arg(AlertKinds::groupPhrase(kind)) +
               (where.isEmpty() ? QString() : QStringLiteral(" in ") + where);
    };
    for (const auto& [index, byRange] : groups) {
        const auto kind = static_cast<AlertKind>(index);
        // A rule spread over too many ranges gets one combined notice, so a site-wide fault does
        // not produce one per range. With 40 alerts in 12 ranges and a limit below 12, it counts
        // 40 miners in "12 ranges".
        if (byRange.size() > maxNoticesPerRule) {
            AlertNotice notice{kind, 0, QStringLiteral("%1 ranges").arg(byRange.size()), {}, {}};
            QList<AlertPtr> all;
            for (const auto& list : byRange)
                all += list;
            notice.count = static_cast<int>(all.size());
            for (const auto& a : all)
                notice.ips << a->ip;
            notice.text = text(kind, all, notice.where);
            notices.append(notice);
            continue;
        }
        for (auto it = byRange.begin(); it != byRange.end(); ++it) {
            AlertNotice notice{kind, static_cast<int>(it.value().size()), it.key(), {}, {}};
            for (const auto& a : it.value())
                notice.ips << a->ip;
            notice.text = text(kind, it.value(), it.key());
            notices.append(notice);
        }
    }
    if (!notices.isEmpty())
        Q_EMIT noticesReady(notices);
}
