#include "core/miners/antminer.h"

#include "core/util/app_exception.h"

#include <QDebug>
#include <cmath>
#include <limits>
#include <stdexcept>

Antminer::Antminer(QString ip, MinerClientsPtr clients)
    : BaseMiner(std::move(ip)), clients_(std::move(clients)) {
    ownReadings().kindName = kindName();
    ownReadings().hasDashboard = true;
}

AntminerApi& Antminer::api() const {
    AntminerApi* api = clients_ ? clients_->client<AntminerApi>() : nullptr;
    if (!api)
        throw AppException(QStringLiteral("No firmware client"));
    return *api;
}

std::optional<QString> Antminer::restartNeeded() const {
    if (!status_)
        return std::nullopt;
    if (status_->rebootRequired)
        return QStringLiteral("reboot required");
    if (status_->restartRequired)
        return QStringLiteral("restart required");
    return std::nullopt;
}

std::optional<QString> Antminer::identityOf(const AntminerInfoDto& info) {
    if (info.system) {
        const QString mac = info.system->networkStatus.mac.trimmed().toLower();
        if (!mac.isEmpty())
            return QStringLiteral("mac ") + mac;
    }
    if (!info.miner.isEmpty())
        return QStringLiteral("model ") + info.miner;
    return std::nullopt;
}

namespace {
// Whether the device that gave `info` is the one `miner` was found as. A miner that never read
// an info (made by hand) is the same device unless it holds authentication to lose.
bool infoNamesSameDevice(const Antminer& miner, const AntminerInfoDto& info) {
    if (!miner.info())
        return !miner.authHeader();
    return Antminer::identityOf(*miner.info()) == Antminer::identityOf(info);
}
} // namespace

QCoro::Task<MinerPtr> Antminer::discoverMiner(MinerClientsPtr clients, QString ip, MinerPtr existing) {
    std::shared_ptr<Antminer> miner;
    if (existing) {
        miner = std::dynamic_pointer_cast<Antminer>(existing);
        if (!miner)
            co_return MinerPtr{};
    }
    AntminerApi* api = clients ? clients->client<AntminerApi>() : nullptr;
    if (!api)
        co_return MinerPtr{};
    auto infoRead = api->getInfo(ip);
    auto info = co_await std::move(infoRead);
    if (!info) {
        // Whoever answers at the address next is not known to be this miner.
        if (miner)
            miner->identityConfirmed_ = false;
        co_return MinerPtr{};
    }
    if (miner && !infoNamesSameDevice(*miner, *info)) {
        // Another device at the address: found anew, with nothing of the old one. The old record
        // (a screen may still hold it) sends its authentication there no more.
        miner->identityConfirmed_ = false;
        miner.reset();
    }
    if (miner)
        miner->identityConfirmed_ = true;
    if (!miner)
        miner = std::make_shared<Antminer>(ip, clients);
    miner->setInfo(std::move(info));
    auto refresh = miner->updateStatisticsInfo(true);
    co_await std::move(refresh);
    co_return MinerPtr(miner);
}

// Readings -------------------------------------------------------------------------------------

namespace {
// Watts as a whole number: the fraction is dropped, not rounded.
std::optional<int> powerOf(const AntminerMinerSummaryDto& summary) {
    if (summary.powerConsumption)
        return summary.powerConsumption;
    if (!summary.powerUsage || !std::isfinite(*summary.powerUsage))
        return std::nullopt;
    const double watts = std::trunc(*summary.powerUsage);
    return static_cast<int>(
        std::clamp<double>(watts, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::optional<QString> nonEmpty(const QString& text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}
} // namespace

void Antminer::applySummary(const AntminerMinerSummaryDto& summary) {
    MinerReadings& r = ownReadings();
    summaryModel_ = summary.minerType;
    summaryState_ = summary.minerStatus.minerState;
    r.uptime = summary.minerStatus.minerStateTime;
    r.hashrate = summary.hrAverage;
    r.hashrateMeasure = summary.normalizedHrMeasure;
    r.power = powerOf(summary);
    r.chipTemp = summary.chipTemp;
    r.boardTemp = summary.pcbTemp;
    r.fanSpeed.reset();
    if (summary.cooling.fans) {
        QList<Fan> fans;
        fans.reserve(summary.cooling.fans->size());
        for (const AntminerFanDto& fan : *summary.cooling.fans)
            fans.append(fan);
        r.fanSpeed = std::move(fans);
    }
    // The chains' rates are in the unit the info names, as the miner's own before normalizing.
    const double toGhs = HrMeasure::getMultiplier(info_ ? info_->hrMeasure : HrMeasureEnum::tHs);
    r.boards.clear();
    r.boards.reserve(summary.chains.size());
    for (const AntminerChainDto& chain : summary.chains) {
        BoardReading board;
        board.index = chain.id;
        if (std::isfinite(chain.hashrateRt))
            board.hashrateGhs = chain.hashrateRt * toGhs;
        board.chipTemp = chain.chipTemp;
        board.boardTemp = chain.pcbTemp;
        board.hardwareErrors = chain.hwErrors;
        r.boards.append(board);
    }
    // The first pool with a URL: the firmware mines on it unless it fails over.
    r.poolUrl.reset();
    r.worker.reset();
    for (const AntminerPoolDto& pool : summary.pools) {
        if (!pool.url.isEmpty()) {
            r.poolUrl = pool.url;
            r.worker = pool.user;
            break;
        }
    }
    fillReadings();
}

void Antminer::fillReadings() {
    MinerReadings& r = ownReadings();
    const AntminerInfoDto* info = info_ ? &*info_ : nullptr;
    const AntminerStatusDto* status = status_ ? &*status_ : nullptr;

    r.model = info ? std::optional(info->miner) : summaryModel_;
    r.platform = info ? std::optional(info->platform) : std::nullopt;
    r.installType = info ? std::optional(info->installType) : std::nullopt;
    r.firmware = info ? std::optional(info->fwVersion) : std::nullopt;
    r.mac = info && info->system ? nonEmpty(info->system->networkStatus.mac) : std::nullopt;
    r.hostname = info && info->system ? nonEmpty(info->system->networkStatus.hostname) : std::nullopt;

    // The summary's state (else the status's), with ", locate LED on" while find_miner is set.
    std::optional<QString> state;
    if (!summaryState_.isEmpty())
        state = summaryState_;
    else if (status && !status->minerState.isEmpty())
        state = status->minerState;
    if (status && status->findMiner)
        state = state ? *state + QStringLiteral(", locate LED on") : QStringLiteral("locate LED on");
    r.minerState = std::move(state);
    r.unlocked = status && status->unlocked;
}

void Antminer::setInfo(std::optional<AntminerInfoDto> info) {
    info_ = std::move(info);
    fillReadings();
}

void Antminer::setStatus(std::optional<AntminerStatusDto> status) {
    status_ = std::move(status);
    fillReadings();
}

std::optional<std::function<void()>> Antminer::openDashboard() const {
    // The address is made a URL only when the operator opens it: every snapshot of the table
    // takes this action, thousands every few seconds.
    return std::function<void()>([address = ip(), clients = clients_] {
        const QUrl url(QStringLiteral("http://") + address);
        if (clients && clients->openUrl)
            clients->openUrl(url);
        else
            qDebug().noquote() << "No browser is set up to open" << url.toString();
    });
}

QString Antminer::toString() const {
    return ip() + QStringLiteral(" | ") + readings().model.value_or(QStringLiteral("null"));
}

// Refresh -------------------------------------------------------------------------------------------

QCoro::Task<void> Antminer::refreshSummary(quint64 reading) {
    auto read = api().updateSummary(endpoint());
    auto summary = co_await std::move(read);
    if (reading < summaryReading_)
        co_return; // a read that started later has answered already
    summaryReading_ = reading;
    if (!summary) {
        countRefresh(false);
        // The device may have left its address to another: no authentication until a discovery
        // reads the same identity there again.
        identityConfirmed_ = false;
        co_return;
    }
    summary->normalizeHashrateValue(info_ ? info_->hrMeasure : HrMeasureEnum::tHs);
    applySummary(*summary);
    countRefresh(true);
}

QCoro::Task<void> Antminer::updateStatisticsInfo(bool updateStatus) {
    const quint64 reading = ++readingsStarted_;
    if (!updateStatus) {
        auto refresh = refreshSummary(reading);
        co_await std::move(refresh);
        co_return;
    }
    // Both requests are under way before either is awaited.
    auto summaryDone = refreshSummary(reading);
    auto statusDone = api().updateStatus(endpoint());
    co_await std::move(summaryDone);
    auto status = co_await std::move(statusDone);
    if (status && reading >= statusReading_) {
        statusReading_ = reading;
        setStatus(std::move(status));
    }
    if (readings().unlocked && settingsText_.isEmpty())
        startBackgroundSettingsRead();
}

void Antminer::startBackgroundSettingsRead() {
    if (settingsReadRunning_)
        return;
    // Set before the coroutine is started, because it may run to its end at once and clear the
    // flag; setting it afterwards would then block later background reads.
    settingsReadRunning_ = true;
    // Not awaited: the refresh ends without it. The shared owner keeps the miner alive meanwhile.
    auto readInBackground = [](std::shared_ptr<Antminer> self, Antminer* plain) -> QCoro::Task<void> {
        // The miner is handed over as parameters because a coroutine copies those into its frame,
        // while lambda captures would die with the lambda when the enclosing function returns. The
        // plain pointer serves a miner without a shared owner, which must then outlive the read.
        Antminer& miner = self ? *self : *plain;
        try {
            auto settingsRead = miner.updateSettingsInfo();
            co_await std::move(settingsRead);
        } catch (...) {
        }
        // Placed after the catch so that a failed read clears the flag as well.
        miner.settingsReadRunning_ = false;
    };
    // lock() gives null for a miner that no shared_ptr owns, where shared_from_this() would throw.
    readInBackground(weak_from_this().lock(), this);
}

QCoro::Task<void> Antminer::updateSettingsInfo() {
    if (!readings().unlocked)
        co_return;
    auto read = readSettings();
    co_await std::move(read);
}

namespace {
QByteArray compressed(const QByteArray& text) {
    QByteArray packed = qCompress(text);
    // Gives back spare capacity, as the packed text is held for as long as the miner has settings.
    packed.squeeze();
    return packed;
}
} // namespace

std::optional<AntminerViewConfigDto> Antminer::settings() const {
    if (settingsText_.isEmpty())
        return std::nullopt;
    try {
        // Settings without a layout are still returned, just without one; a parse failure in
        // either text makes the whole result absent.
        auto held = AntminerViewConfigDto::fromJson(json::parseObject(qUncompress(settingsText_)));
        if (layoutText_.isEmpty())
            return held;
        return held.withLayout(
            AntminerConfigLayoutDto::fromJson(json::parseObject(qUncompress(layoutText_))));
    } catch (...) {
        // Both were checked when they arrived; nothing to show if that ever changes.
        return std::nullopt;
    }
}

QCoro::Task<bool> Antminer::readSettings() {
    // A failed read keeps what is held: the copy is then older, but clearing it would hide the
    // miner's settings (and its "Clone settings") until the next discovery.
    std::optional<QByteArray> text;
    try {
        auto settingsRead = api().getSettingsText(endpoint());
        text = co_await std::move(settingsRead);
    } catch (...) {
        // An exception and an empty answer mean the same to callers: false, with both held texts
        // untouched.
        co_return false;
    }
    if (!text)
        co_return false;
    // Stored before the layout is requested, so a settings() call during that wait combines the
    // new settings with the previous layout.
    settingsText_ = compressed(*text);
    auto layoutRead = api().getLayoutText(endpoint());
    if (auto layout = co_await std::move(layoutRead))
        layoutText_ = compressed(*layout);
    co_return true;
}

QCoro::Task<void> Antminer::refreshSettingsAfterWrite() {
    // The write has succeeded whatever this read gives; a failed read keeps the older copy.
    auto read = readSettings();
    co_await std::move(read);
}

// Unlock ---------------------------------------------------------------------------------------------

QCoro::Task<void> Antminer::unlock(std::optional<QString> password, std::optional<QString> apiKey) {
    std::exception_ptr failure;
    // A header obtained now belongs to whatever answers at the address now: the operator sent it
    // there. One kept from before still waits for a discovery to confirm the device.
    if (password) {
        try {
            auto tokenRead = api().getUnlockToken(endpoint(), *password);
            const QString token = co_await std::move(tokenRead);
            authHeader_ = AuthHeader::fromTokenString(token);
            identityConfirmed_ = true;
        } catch (...) {
            // The header held so far stays: a mistyped password must not lock a miner that an
            // earlier password or key has unlocked.
            failure = std::current_exception();
        }
    }
    if (apiKey) {
        authHeader_ = AuthHeader::apiKey(*apiKey);
        identityConfirmed_ = true;
    }
    auto refresh = updateStatisticsInfo(true);
    co_await std::move(refresh);
    // A refused password is reported even where the miner stays unlocked through what it held: the
    // operator learns that this password is not the miner's. An API key given beside it decides.
    if (failure && !apiKey)
        std::rethrow_exception(failure);
    if (readings().unlocked)
        co_return;
    if (failure)
        std::rethrow_exception(failure);
    throw std::runtime_error("Miner was not unlocked");
}

// Commands -------------------------------------------------------------------------------------------

bool Antminer::takes(CommandKind kind) {
    return kind != CommandKind::locateOn && kind != CommandKind::locateOff;
}

QCoro::Task<void> Antminer::run(MinerCommand command) {
    switch (command.kind) {
    case CommandKind::reboot:
        return reboot();
    case CommandKind::start:
    case CommandKind::wake:
        return start();
    case CommandKind::stop:
    case CommandKind::sleep:
        return stop();
    case CommandKind::restart:
        return restart();
    case CommandKind::changePools:
        return changePools(command.as<MinerCommand::Pools>());
    case CommandKind::changePassword: {
        const auto& password = command.as<MinerCommand::Password>();
        return changePassword(password.current, password.next);
    }
    case CommandKind::addApiKey: {
        const auto& key = command.as<MinerCommand::ApiKey>();
        return addApiKey(key.key, key.description);
    }
    case CommandKind::removeApiKey:
        return deleteApiKey(command.as<MinerCommand::ApiKey>().key);
    case CommandKind::removeFirmware:
        return removeFirmware();
    case CommandKind::updateFirmware: {
        const auto& firmware = command.as<MinerCommand::Firmware>();
        return updateFirmware(firmware.archive, firmware.onProgress);
    }
    case CommandKind::locateOn:
    case CommandKind::locateOff:
        break;
    }
    return BaseMiner::run(command);
}

QCoro::Task<void> Antminer::reboot() {
    // This is a plain function that hands on the client's task, so a miner without clients throws
    // at the call. In the coroutines here, such as removeFirmware, the same exception comes out
    // when the task is awaited.
    return api().reboot(endpoint());
}

QCoro::Task<void> Antminer::start() {
    return api().start(endpoint());
}

QCoro::Task<void> Antminer::stop() {
    return api().stop(endpoint());
}

QCoro::Task<void> Antminer::restart() {
    return api().restart(endpoint());
}

QCoro::Task<void> Antminer::removeFirmware() {
    auto removal = api().removeFirmware(endpoint());
    co_await std::move(removal);
}

QCoro::Task<void> Antminer::addApiKey(QString key, QString description) {
    return api().addApiKey(endpoint(), std::move(key), std::move(description));
}

QCoro::Task<void> Antminer::deleteApiKey(QString key) {
    return api().deleteApiKey(endpoint(), std::move(key));
}

QCoro::Task<void> Antminer::updateFirmware(FirmwareArchivePtr archive, ProgressFunction onProgress) {
    auto upload = api().updateFirmware(endpoint(), std::move(archive), std::move(onProgress));
    co_await std::move(upload);
}

QCoro::Task<void> Antminer::updateSettings(AntminerInputConfigDto config) {
    auto write = api().updateSettings(endpoint(), std::move(config));
    co_await std::move(write);
    auto refresh = refreshSettingsAfterWrite();
    co_await std::move(refresh);
}

QCoro::Task<void> Antminer::changePools(QList<std::optional<BaseMinerPool>> pools) {
    const bool keepsSome =
        std::any_of(pools.begin(), pools.end(), [](const auto& pool) { return !pool.has_value(); });
    // A kept position is sent back as the device has it: a stale or missing copy would overwrite or
    // clear a pool the operator chose to keep.
    if (keepsSome) {
        auto read = readSettings();
        if (!co_await std::move(read))
            throw AppException(
                QStringLiteral("Could not read the miner's current pools, so the pools to keep are "
                               "unknown; nothing was changed"));
    }

    // Decoded after the read above, so kept positions come from the fresh copy. When every
    // position is given, this copy may be old or absent, but then no entry is taken from it.
    const auto held = settings();
    const QList<AntminerMinerConfigPoolDto> current =
        held && held->miner.pools ? *held->miner.pools : QList<AntminerMinerConfigPoolDto>{};
    QList<AntminerMinerConfigPoolDto> entries;
    entries.reserve(pools.size());
    // Position decides, not content: with A, absent, absent requested and two pools on the device,
    // the result is A, the device's second pool and an empty entry.
    for (qsizetype i = 0; i < pools.size(); ++i) {
        if (pools[i])
            entries.append(AntminerMinerConfigPoolDto::fromBaseMinerPool(*pools[i]));
        else if (i < current.size())
            entries.append(current[i]);
        else
            entries.append(AntminerMinerConfigPoolDto{}); // the device has no pool there
    }
    AntminerInputConfigDto config;
    // Only the pools are filled in; the other parts of the config keep their defaults.
    config.miner = AntminerMinerConfigDto{};
    config.miner->pools = std::move(entries);
    auto write = api().updateSettings(endpoint(), std::move(config));
    co_await std::move(write);
    auto refresh = refreshSettingsAfterWrite();
    co_await std::move(refresh);
}

QCoro::Task<void> Antminer::changePassword(QString currentPassword, QString newPassword) {
    AntminerInputConfigDto config;
    // The new password is copied, not moved, because the unlock below still needs it.
    config.password = AntminerConfigPasswordDto{std::move(currentPassword), newPassword};
    auto write = api().updateSettings(endpoint(), std::move(config));
    co_await std::move(write);

    // From here on the device has the new password: a failure is no failed change.
    const std::optional<AuthHeader> before = authHeader_;
    std::exception_ptr failure;
    try {
        auto relock = unlock(newPassword, std::nullopt);
        co_await std::move(relock);
    } catch (...) {
        // Held until after the block, as the follow-up refresh has to be awaited outside the
        // handler.
        failure = std::current_exception();
    }
    if (!failure) {
        auto refresh = refreshSettingsAfterWrite();
        co_await std::move(refresh);
        co_return;
    }
    // A token still held was obtained with the old password; an API key is untouched by the change.
    if (authHeader_ && authHeader_ == before && !authHeader_->isApiKey()) {
        // Reached only when unlock brought no new token. Had the token arrived and just the status
        // check failed, the header would differ from the earlier one and be kept.
        authHeader_.reset();
        // Asks again without the header, so that a status answer replaces the one obtained with
        // the old token.
        auto refresh = updateStatisticsInfo(true);
        co_await std::move(refresh);
    }
    throw AppException(QStringLiteral("password changed; unlock with the new password failed: ") +
                           errorText(failure),
                       failure);
}
