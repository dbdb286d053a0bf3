#pragma once

// The persistent range list: an SQLite file in the operator's application data folder, with one
// table "query" whose rows hold a range text as key and the entry's typed record as value.
//
// All file work runs on one storage thread of its own, so a slow disk never stalls the window.
// Saves are applied in the order they were started, each in one transaction that replaces the
// whole list; a save that is overtaken by a newer one before it began is skipped, since the
// newer one replaces the same content. The file runs in WAL mode with synchronous=FULL: a commit
// is on disk when it returns, and a process killed (or a machine losing power) in the middle of a
// save leaves either the previous list or the new one.
//
// A file that is not a readable range store is never overwritten: it is renamed aside
// ("<name>.damaged-<time>"), the operator is told once, and a fresh store takes its place. When
// the file cannot be opened at all (no permission, locked), the list lives in memory only for this
// run and the operator is told so.

#include "core/storage/ip_range_info.h"
#include "core/storage/journal_table.h"

#include <QCoro/QCoroTask>

#include <QString>
#include <functional>
#include <memory>

class RangeStore {
public:
    // The store in the default location (application data folder).
    RangeStore();
    // The store in the given file: tests and tools.
    explicit RangeStore(QString filePath);
    // Writes every save already started, then closes the file.
    ~RangeStore();
    RangeStore(const RangeStore&) = delete;
    RangeStore& operator=(const RangeStore&) = delete;

    static constexpr const char* boxName = "query";
    static QString defaultFilePath();
    const QString& filePath() const;

    // Every stored entry, in stored order. A record that cannot be decoded gives a disabled entry
    // with an empty description. A store that cannot be read gives an empty map (and a problem).
    QCoro::Task<IpRangeMap> readIpRanges();
    // Replaces the whole stored list. Completes once the list is on disk (or fails with the reason);
    // the save goes ahead whether or not the task is awaited.
    QCoro::Task<void> saveIpRanges(const IpRangeMap& ranges);

    // Receives, on the calling thread, each text the operator must be told: a damaged store put
    // aside, a store that cannot be opened, the first failure of a series of failed saves.
    // Problems found before a handler is set are delivered when it is set.
    void setProblemHandler(std::function<void(const QString&)> handler);

    // A bounded journal in its own table of this file (see journal_table.h). The handle may outlive
    // the store: once the store is closed, it reads nothing and writes nothing.
    JournalTablePtr openJournal(JournalSpec spec);

    // Blocks until every save started so far is written, then closes the file. Later saves fail.
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
