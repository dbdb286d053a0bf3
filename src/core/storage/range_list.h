#pragma once

// The operator's list of IP ranges: validates every range, orders the list for display and
// publishes a new immutable RangeListState after every change. Attached to a RangeStore it
// loads the stored list once and writes every later state back.

#include "core/storage/ip_range_info.h"
#include "core/storage/range_comparators.h"
#include "core/storage/range_list_state.h"
#include "core/storage/range_store.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class RangeList : public QObject {
    Q_OBJECT
public:
    // Asks the operator for a file; absent when the dialog was cancelled.
    using FilePicker = std::function<QCoro::Task<std::optional<QString>>(const QString& title)>;

    // What the operator is about to do with ranges outside the private address blocks.
    enum class PublicRangeAction { scan, import };
    // Asks the operator whether to go on with the public ranges; true to go on.
    using PublicRangeConfirmer =
        std::function<QCoro::Task<bool>(const QStringList& publicRanges, PublicRangeAction action)>;
    // The question put to the operator.
    static QString publicRangeQuestion(const QStringList& publicRanges, PublicRangeAction action);

    static constexpr const char* importDialogTitle = "Select file to import ip range list";
    static constexpr const char* exportDialogTitle = "Select file to save ip range list";
    // The title of the store's own problems (damaged, unusable, failing saves).
    static QString storageProblemTitle() { return tr("IP range list"); }

    // What the operator is told of stored ranges kept switched off for their size.
    static QString tooLargeNotice(const QStringList& ranges);

    explicit RangeList(QObject* parent = nullptr);
    ~RangeList() override;

    const RangeListState& state() const { return state_; }
    // The live list in insertion order.
    const IpRangeMap& ranges() const { return rangeList_; }

    // Adds the range, or replaces the entry of a range already listed in place. An invalid range
    // text throws the parser's failure; the list is then unchanged and nothing is published.
    void addRange(const QString& range, const IpRangeInfo& info);
    // Moves the entry of `range` to `newRange`. An invalid new text, or an unknown range, is ignored
    // silently. Publishes in every case.
    void updateRange(const QString& range, const QString& newRange);
    // Returns whether the range was listed; publishes only then.
    bool removeRange(const QString& range);
    // Adds every valid range of the map (disabled or not as given, description trimmed), skipping
    // invalid ones without a message; publishes once.
    void addRangesIgnoringErrors(const IpRangeMap& ranges);
    // The enabled ranges in insertion order.
    QStringList enabledRanges() const;
    // Publishes the list ordered by `comparator`, else by the one in force, else by range text.
    void refreshState(const RangeComparator* comparator = nullptr);
    void setComparator(const RangeComparator& comparator) { refreshState(&comparator); }

    // The scanner table's cells edit the entry in place without publishing; the next refreshState
    // publishes (and stores) the edit.
    void setDescription(const QString& range, const QString& descr);
    void setEditedRange(const QString& range, const QString& text);

    // The question asked before a range outside the private blocks is enabled or imported; the
    // window installs it. Without one nothing is asked.
    void setPublicRangeConfirmer(PublicRangeConfirmer confirmer) {
        publicRangeConfirmer_ = std::move(confirmer);
    }
    bool asksForPublicRanges() const { return bool(publicRangeConfirmer_); }
    // Whether the operator lets `ranges` be used for `action`: true at once when none of them is
    // public (or nothing asks), else the operator's answer.
    QCoro::Task<bool> confirmPublicRanges(QStringList ranges, PublicRangeAction action);

    // The file dialogs used by importRanges() and exportRanges(); the window installs them.
    void setFilePickers(FilePicker openFile, FilePicker saveFile);
    // Asks for a file and imports it: true when read, false on failure (told to the operator),
    // absent when cancelled (also when the file holds public ranges and the operator declines).
    QCoro::Task<std::optional<bool>> importRanges();
    // Asks for a file and exports the list to it; same results.
    QCoro::Task<std::optional<bool>> exportRanges();
    // The two steps after the dialog. A failure leaves the list (or the existing file) unchanged and
    // is reported through problemReported.
    bool importFromFile(const QString& path);
    // The import of the ranges read from a file.
    void importRangeMap(const IpRangeMap& ranges);
    bool exportToFile(const QString& path);

    // Attaches the store: loads it in the background, adds the stored ranges, then writes every
    // later state back. Only the first call has an effect.
    void addStorageSync(std::shared_ptr<RangeStore> storage);
    // Whether the stored list has been added; storageLoaded() once it has.
    bool isStorageLoaded() const { return storageLoaded_; }
    // Writes the saves already started and closes the store; later states are not stored.
    void closeStorage();

Q_SIGNALS:
    void stateChanged(const RangeListState& state);
    // Something the operator must be told, shown as an error card.
    void problemReported(const QString& title, const QString& message);
    // Something the operator should know that is not a failure, shown as a warning card.
    void noticeReported(const QString& title, const QString& message);
    // The stored list has been added (once, after addStorageSync).
    void storageLoaded();

private:
    void publish(RangeListState next);
    // The ranges of the file, or absent after telling the operator what is wrong with it.
    std::optional<IpRangeMap> readImportFile(const QString& path);
    static QCoro::Task<void> loadStorage(QPointer<RangeList> self, QCoro::Task<IpRangeMap> loading);

    IpRangeMap rangeList_;
    RangeListState state_;
    PublicRangeConfirmer publicRangeConfirmer_;
    FilePicker openFilePicker_;
    FilePicker saveFilePicker_;
    std::shared_ptr<RangeStore> storage_;
    bool saving_ = false;
    bool storageLoaded_ = false;
};
