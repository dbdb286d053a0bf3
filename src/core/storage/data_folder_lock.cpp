#include "core/storage/data_folder_lock.h"

#include <QDir>
#include <QSysInfo>

DataFolderLock::DataFolderLock(const QString& folder)
    : folder_(QDir::cleanPath(folder)), lock_(QDir(folder).filePath(fileName)) {
    // The running program's pid decides, never the lock's age: a program runs for weeks, and a
    // time would hand its folder to a second one. A crashed program's lock names a pid that no
    // longer runs (or runs another program), which QLockFile tells apart and takes over.
    lock_.setStaleLockTime(0);
}

bool DataFolderLock::tryLock() {
    if (lock_.isLocked())
        return true;
    QDir().mkpath(folder_);
    if (lock_.tryLock(0)) {
        refusal_.clear();
        return true;
    }
    // A folder this program cannot write needs no lock: the range store cannot save there either,
    // and tells the operator so itself.
    if (lock_.error() != QLockFile::LockFailedError)
        return true;
    qint64 pid = 0;
    QString host;
    QString application;
    QString holder = QStringLiteral("Another program");
    if (lock_.getLockInfo(&pid, &host, &application)) {
        // A folder shared over the network may be held from another machine. Host names know no
        // case, and Windows writes the lock with the computer's name in capitals ("VM" for "vm").
        const bool elsewhere =
            !host.isEmpty() && host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) != 0;
        holder = QStringLiteral("Another program (%1, process %2%3)")
                     .arg(application.isEmpty() ? QStringLiteral("unnamed") : application)
                     .arg(pid)
                     .arg(elsewhere ? QStringLiteral(" on ") + host : QString());
    }
    refusal_ = QStringLiteral("%1 is using the data folder %2. Close it before starting this one, or give "
                              "this one another data folder.")
                   .arg(holder, QDir::toNativeSeparators(folder_));
    return false;
}
