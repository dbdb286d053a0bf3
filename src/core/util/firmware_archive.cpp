#include "core/util/firmware_archive.h"

#include "core/util/app_exception.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <algorithm>

// Reads the archive from the start, hashing what it hands on; before it hands on the last bytes it
// compares the digest with the archive's, so a changed file never goes out whole.
class FirmwareArchive::Reader : public QIODevice {
public:
    explicit Reader(std::shared_ptr<const FirmwareArchive> archive) : archive_(std::move(archive)) {}

    bool isSequential() const override { return false; }
    qint64 size() const override { return archive_->size(); }
    bool seek(qint64 position) override {
        if (position < 0 || position > archive_->size())
            return false;
        return QIODevice::seek(position);
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        if (failed_)
            return -1;
        const qint64 position = pos();
        if (position >= archive_->size())
            return 0;
        // A sender may start over (after a redirect, say): the digest starts over with it.
        if (position == 0) {
            hash_.reset();
            hashedTo_ = 0;
        }
        // Only bytes read in order are checked against the digest: a sender that skips ahead is
        // not given what it cannot be checked on.
        if (position != hashedTo_)
            return fail(FirmwareArchive::outOfOrderText);
        const qint64 read = archive_->readAt(position, data, maxSize);
        if (read <= 0)
            return fail(FirmwareArchive::changedText);
        hash_.addData(QByteArrayView(data, read));
        hashedTo_ += read;
        if (hashedTo_ == archive_->size() && hash_.result() != archive_->digest_)
            return fail(FirmwareArchive::changedText);
        return read;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 fail(const QString& text) {
        failed_ = true;
        setErrorString(text);
        return -1;
    }

    // Held as long as the upload holds the reader.
    std::shared_ptr<const FirmwareArchive> archive_;
    QCryptographicHash hash_{QCryptographicHash::Sha256};
    qint64 hashedTo_ = 0;
    bool failed_ = false;
};

std::shared_ptr<const FirmwareArchive> FirmwareArchive::open(const QString& path) {
    std::shared_ptr<FirmwareArchive> archive(new FirmwareArchive);
    archive->path_ = path;
    archive->file_.setFileName(path);
    const auto cannotRead = [&](const QString& reason) {
        return AppException(
            QStringLiteral("Cannot read the firmware file %1: %2").arg(QFileInfo(path).fileName(), reason));
    };
    if (!QFileInfo(path).isFile())
        throw cannotRead(QStringLiteral("No such file"));
    if (!archive->file_.open(QIODevice::ReadOnly))
        throw cannotRead(archive->file_.errorString());
    archive->size_ = archive->file_.size();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&archive->file_) || archive->file_.pos() != archive->size_)
        throw cannotRead(archive->file_.errorString());
    archive->digest_ = hash.result();
    archive->sha256_ = QString::fromLatin1(archive->digest_.toHex());
    return archive;
}

QString FirmwareArchive::fileName() const {
    return QFileInfo(path_).fileName();
}

qint64 FirmwareArchive::readAt(qint64 position, char* into, qint64 max) const {
    const std::lock_guard lock(mutex_);
    if (file_.size() != size_ || !file_.seek(position))
        return -1;
    return file_.read(into, std::min(max, size_ - position));
}

std::unique_ptr<QIODevice> FirmwareArchive::newReader() const {
    auto reader = std::make_unique<Reader>(shared_from_this());
    reader->open(QIODevice::ReadOnly);
    return reader;
}
