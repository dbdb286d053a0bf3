#include "core/storage/range_list.h"

#include "core/net/miner_ip.h"
#include "core/storage/range_file.h"
#include "core/util/app_exception.h"

#include <QPointer>
#include <algorithm>
#include <vector>

namespace {
// The first few ranges of a list, for a message.
QString shortList(const QStringList& ranges) {
    constexpr qsizetype shown = 5;
    QString list = QStringList(ranges.mid(0, shown)).join(QStringLiteral(", "));
    if (ranges.size() > shown)
        list += QStringLiteral(", …");
    return list;
}
} // namespace

QString RangeList::tooLargeNotice(const QStringList& ranges) {
    return tr("%n stored range(s) are too large to scan (more than %1 addresses, a /%2) and were switched "
              "off: %3. Narrow them to scan them.",
              nullptr, int(ranges.size()))
        .arg(RangeIpSequence::maxAddresses)
        .arg(RangeIpSequence::smallestPrefix)
        .arg(shortList(ranges));
}

RangeList::RangeList(QObject* parent) : QObject(parent) {}

RangeList::~RangeList() = default;

void RangeList::addRange(const QString& range, const IpRangeInfo& info) {
    parseRangeIpAddress(range).first(); // throws on an invalid or empty range
    rangeList_.insert(range, info);
    refreshState();
}

void RangeList::updateRange(const QString& range, const QString& newRange) {
    try {
        if (isValidRange(newRange)) {
            if (const IpRangeInfo* found = rangeList_.find(range)) {
                const IpRangeInfo moved = *found;
                rangeList_.remove(range);
                rangeList_.insert(newRange, moved);
            }
        }
    } catch (...) {
        // A text that cannot be a range leaves the list as it is.
    }
    refreshState();
}

bool RangeList::removeRange(const QString& range) {
    if (!rangeList_.remove(range))
        return false;
    refreshState();
    return true;
}

void RangeList::addRangesIgnoringErrors(const IpRangeMap& ranges) {
    for (const auto& [range, info] : ranges) {
        if (isValidRange(range))
            rangeList_.insert(range, IpRangeInfo::create(info.checked, info.descr));
    }
    refreshState();
}

QStringList RangeList::enabledRanges() const {
    QStringList result;
    for (const auto& [range, info] : rangeList_) {
        if (info.checked)
            result.append(range);
    }
    return result;
}

void RangeList::refreshState(const RangeComparator* comparator) {
    const RangeComparator* chosen = comparator          ? comparator
                                    : state_.comparator ? state_.comparator
                                                        : &RangeComparators::ipRangeAscComparator;
    std::vector<IpRangeMap::Entry> entries(rangeList_.begin(), rangeList_.end());
    // Stable, so equal entries keep insertion order and the table does not shuffle on every change.
    std::stable_sort(
        entries.begin(), entries.end(),
        [chosen](const IpRangeMap::Entry& a, const IpRangeMap::Entry& b) { return (*chosen)(a, b) < 0; });
    RangeListState next;
    for (const auto& [range, info] : entries)
        next.ranges.insert(range, info);
    next.checkedRanges = enabledRanges();
    next.comparator = chosen;
    publish(std::move(next));
}

void RangeList::publish(RangeListState next) {
    state_ = std::move(next);
    // Saved before listeners run: a listener that changes the list again starts its save after
    // this one, so the store ends with the newest state.
    if (saving_ && storage_)
        storage_->saveIpRanges(state_.ranges);
    Q_EMIT stateChanged(state_);
}

void RangeList::setDescription(const QString& range, const QString& descr) {
    if (IpRangeInfo* info = rangeList_.find(range))
        info->descr = descr;
}

void RangeList::setEditedRange(const QString& range, const QString& text) {
    if (IpRangeInfo* info = rangeList_.find(range))
        info->editedRange = text;
}

void RangeList::setFilePickers(FilePicker openFile, FilePicker saveFile) {
    openFilePicker_ = std::move(openFile);
    saveFilePicker_ = std::move(saveFile);
}

QString RangeList::publicRangeQuestion(const QStringList& publicRanges, PublicRangeAction action) {
    const int n = int(publicRanges.size());
    const QString what =
        action == PublicRangeAction::import
            ? tr("The file holds %n range(s) outside the private address blocks (%1): %2.", nullptr, n)
            : tr("%2 lies outside the private address blocks (%1).", nullptr, n);
    const QString ask =
        action == PublicRangeAction::import ? tr("Import them anyway?") : tr("Scan it anyway?");
    return what.arg(privateBlocksText(), shortList(publicRanges)) + QStringLiteral("\n\n") +
           tr("Scanning such a range sends requests to networks that may not be yours.") +
           QStringLiteral(" ") + ask;
}

QCoro::Task<bool> RangeList::confirmPublicRanges(QStringList ranges, PublicRangeAction action) {
    QStringList publicRanges;
    for (const QString& range : ranges) {
        if (isPublicRange(range))
            publicRanges.append(range);
    }
    if (publicRanges.isEmpty() || !publicRangeConfirmer_)
        co_return true;
    // A copy: the list may go while the question is open.
    const PublicRangeConfirmer confirmer = publicRangeConfirmer_;
    co_return co_await confirmer(publicRanges, action);
}

QCoro::Task<std::optional<bool>> RangeList::importRanges() {
    if (!openFilePicker_)
        co_return std::nullopt;
    QPointer<RangeList> self(this);
    const std::optional<QString> path = co_await openFilePicker_(QString::fromLatin1(importDialogTitle));
    if (!self || !path || path->isEmpty())
        co_return std::nullopt;
    const std::optional<IpRangeMap> ranges = self->readImportFile(*path);
    if (!ranges)
        co_return false;
    const bool confirmed = co_await self->confirmPublicRanges(ranges->keys(), PublicRangeAction::import);
    if (!self || !confirmed)
        co_return std::nullopt;
    self->importRangeMap(*ranges);
    co_return true;
}

QCoro::Task<std::optional<bool>> RangeList::exportRanges() {
    if (!saveFilePicker_)
        co_return std::nullopt;
    QPointer<RangeList> self(this);
    const std::optional<QString> path = co_await saveFilePicker_(QString::fromLatin1(exportDialogTitle));
    if (!self || !path || path->isEmpty())
        co_return std::nullopt;
    co_return self->exportToFile(*path);
}

std::optional<IpRangeMap> RangeList::readImportFile(const QString& path) {
    auto read = RangeFile::readFile(path);
    if (auto* problem = std::get_if<QString>(&read)) {
        Q_EMIT problemReported(tr("Import failed"), *problem);
        return std::nullopt;
    }
    return std::get<IpRangeMap>(std::move(read));
}

bool RangeList::importFromFile(const QString& path) {
    const std::optional<IpRangeMap> ranges = readImportFile(path);
    if (ranges)
        importRangeMap(*ranges);
    return ranges.has_value();
}

void RangeList::importRangeMap(const IpRangeMap& ranges) {
    QStringList skipped;
    QStringList tooLarge;
    // A range already listed keeps its enabled flag: the file has none, and switching off a range in
    // use would clear the fleet's cache and drop its miners. Its description follows the file only
    // where the file has one.
    IpRangeMap merged;
    for (const auto& [range, info] : ranges) {
        if (!isValidRange(range)) {
            (parseRangeIpAddress(range).isTooLarge() ? tooLarge : skipped).append(range);
            continue;
        }
        if (const IpRangeInfo* listed = rangeList_.find(range))
            merged.insert(range, IpRangeInfo::create(listed->checked,
                                                     info.descr.isEmpty() ? listed->descr : info.descr));
        else
            merged.insert(range, info);
    }
    addRangesIgnoringErrors(merged);
    if (!skipped.isEmpty())
        Q_EMIT noticeReported(tr("Import"), tr("%n range(s) of the file are not valid and were skipped: %1",
                                               nullptr, int(skipped.size()))
                                                .arg(shortList(skipped)));
    if (!tooLarge.isEmpty())
        Q_EMIT noticeReported(tr("Import"),
                              tr("%n range(s) of the file are too large to scan (more than %1 addresses, a "
                                 "/%2) and were skipped: %3",
                                 nullptr, int(tooLarge.size()))
                                  .arg(RangeIpSequence::maxAddresses)
                                  .arg(RangeIpSequence::smallestPrefix)
                                  .arg(shortList(tooLarge)));
}

bool RangeList::exportToFile(const QString& path) {
    if (auto problem = RangeFile::writeFile(path, rangeList_)) {
        Q_EMIT problemReported(tr("Export failed"), *problem);
        return false;
    }
    return true;
}

void RangeList::addStorageSync(std::shared_ptr<RangeStore> storage) {
    if (storage_ || !storage)
        return;
    storage_ = std::move(storage);
    QPointer<RangeList> self(this);
    storage_->setProblemHandler([self](const QString& text) {
        if (self)
            Q_EMIT self->problemReported(storageProblemTitle(), text);
    });
    loadStorage(self, storage_->readIpRanges());
}

QCoro::Task<void> RangeList::loadStorage(QPointer<RangeList> self, QCoro::Task<IpRangeMap> loading) {
    IpRangeMap stored;
    try {
        stored = co_await std::move(loading);
    } catch (...) {
        // Only a store closed before it was read fails: nothing to add.
    }
    if (!self)
        co_return;
    // Ranges the operator added while the store was loading are not stored yet.
    const bool editedMeanwhile = !self->rangeList_.isEmpty();
    // A range stored before ranges were bounded in size stays listed, switched off, so that the next
    // save does not lose it; the operator can narrow it.
    QStringList tooLarge;
    for (const auto& [range, info] : stored) {
        if (isValidRange(range)) {
            self->rangeList_.insert(range, IpRangeInfo::create(info.checked, info.descr));
        } else if (parseRangeIpAddress(range).isTooLarge()) {
            self->rangeList_.insert(range, IpRangeInfo::create(false, info.descr));
            tooLarge.append(range);
        }
    }
    self->refreshState();
    if (!tooLarge.isEmpty())
        Q_EMIT self->noticeReported(storageProblemTitle(), tooLargeNotice(tooLarge));
    if (self->storage_) {
        self->saving_ = true;
        if (editedMeanwhile)
            self->storage_->saveIpRanges(self->state_.ranges);
    }
    self->storageLoaded_ = true;
    Q_EMIT self->storageLoaded();
}

void RangeList::closeStorage() {
    saving_ = false;
    if (storage_)
        storage_->close();
}
