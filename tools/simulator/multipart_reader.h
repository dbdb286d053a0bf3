#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace sim {

// Reads a multipart/form-data body as it streams in: it keeps only a delimiter's worth of bytes,
// counts each part's bytes and hashes file parts, so an upload of any size needs no memory.
class MultipartReader {
public:
    struct Part {
        QString name;
        QString filename;
        QString contentType;
        qint64 bytes = 0;
        QByteArray value;  // first bytes of a plain field
        QByteArray sha256; // hex digest of a file part
    };

    // `contentType` is the request's Content-Type header; without a boundary the reader fails.
    explicit MultipartReader(const QByteArray& contentType);

    void feed(const char* data, qsizetype size);
    void finish();

    bool ok() const { return error_.isEmpty(); }
    QString error() const { return error_; }
    const QList<Part>& parts() const { return parts_; }
    qint64 totalBytes() const { return total_; }
    QJsonObject toJson() const;

private:
    enum class State { Preamble, Headers, Data, AfterDelimiter, Epilogue, Failed };
    void fail(const QString& message);
    void parseHeaders(const QByteArray& block);
    void appendToPart(const char* data, qsizetype size);
    void closePart();

    State state_ = State::Preamble;
    QByteArray delimiter_; // "\r\n--" + boundary
    QByteArray pending_;
    QList<Part> parts_;
    QCryptographicHash hash_{QCryptographicHash::Sha256};
    qint64 total_ = 0;
    QString error_;
};

} // namespace sim
