#pragma once

// A firmware archive as the operator picked it: one open file and the SHA-256 of its bytes, read
// once. Every upload of an update reads from that one open file, so replacing the file on disk
// after the pick changes nothing that is sent; an upload that finds the file's bytes changed in
// place fails before the last of them leaves, so no miner receives a whole archive other than the
// one hashed.

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>
#include <memory>
#include <mutex>

class FirmwareArchive : public std::enable_shared_from_this<FirmwareArchive> {
public:
    // What an upload reports when the bytes it read are not the ones hashed.
    static inline const QString changedText =
        QStringLiteral("The firmware file changed after it was picked: not sent in full");
    static inline const QString outOfOrderText =
        QStringLiteral("The firmware upload skipped part of the archive: not sent in full");

    // Opens the file and hashes it, reading it whole once (tens of megabytes: run it on a worker).
    // Throws AppException "Cannot read the firmware file NAME: REASON".
    static std::shared_ptr<const FirmwareArchive> open(const QString& path);

    const QString& path() const { return path_; }
    // The part of the path after its last "/".
    QString fileName() const;
    qint64 size() const { return size_; }
    // The digest as 64 lower-case hexadecimal digits.
    const QString& sha256() const { return sha256_; }

    // A new reader of the whole archive for one upload, open for reading: a random-access device
    // of its own over the one open file, which fails (read gives -1, errorString() says why) when
    // the bytes differ from the hashed ones.
    std::unique_ptr<QIODevice> newReader() const;

private:
    FirmwareArchive() = default;
    class Reader;
    // Up to `max` bytes at `position`; -1 when the file cannot be read there or its size changed.
    qint64 readAt(qint64 position, char* into, qint64 max) const;

    QString path_;
    qint64 size_ = 0;
    QString sha256_;
    QByteArray digest_;
    // One file, one position: readers of several uploads (on several workers) take turns.
    mutable std::mutex mutex_;
    mutable QFile file_;
};

using FirmwareArchivePtr = std::shared_ptr<const FirmwareArchive>;
