#pragma once

// One program at a time on a data folder: two would each keep their own range list in memory and
// overwrite each other's saves (the last to save wins). The lock is a file in the folder, held for
// the program's life and removed when it ends. A lock left by a program that crashed is taken
// over: it names a process that no longer runs.

#include <QLockFile>
#include <QString>

class DataFolderLock {
public:
    static inline const QString fileName = QStringLiteral("instance.lock");

    explicit DataFolderLock(const QString& folder);
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    // False when another running program holds the folder; refusal() then tells the operator
    // which. True when this program now holds it (creating the folder if need be), and also when
    // the folder cannot be written at all, where there is nothing to protect.
    bool tryLock();
    bool held() const { return lock_.isLocked(); }
    const QString& refusal() const { return refusal_; }

private:
    QString folder_;
    QLockFile lock_;
    QString refusal_;
};
