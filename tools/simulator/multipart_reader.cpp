/*
 * Parses a multipart/form-data body as it streams in and summarises its parts as JSON without
 * keeping file contents. The constructor takes the delimiter from the content type, feed() runs a
 * state machine over pieces of whatever size, and finish() must follow the last piece to detect a
 * body cut short. pending_ holds the bytes not yet decided on, while the last entry of parts_ is
 * the part being read. Once an error is set the reader ignores further input, and toJson() reports
 * the error beside the parts found so far.
 */
#include "multipart_reader.h"

#include <QJsonArray>

namespace sim {

namespace {

constexpr qsizetype kMaxHeaderBlock = 16 * 1024;
// Longer field values are cut at this many bytes, though the part's byte count keeps growing.
constexpr qsizetype kMaxFieldValue = 4096;

// Value of a parameter such as boundary=... or name="..." in a header value.
QByteArray headerParameter(const QByteArray& value, const QByteArray& name) {
    // For the value form-data; name="file" and the parameter name, this returns file without its
    // quotes.
    for (QByteArray piece : value.split(';')) {
        piece = piece.trimmed();
        const auto eq = piece.indexOf('=');
        if (eq < 0 || piece.left(eq).trimmed().toLower() != name)
            continue;
        QByteArray v = piece.mid(eq + 1).trimmed();
        if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"'))
            v = v.mid(1, v.size() - 2);
        return v;
    }
    return {};
}

} // namespace

MultipartReader::MultipartReader(const QByteArray& contentType) {
    const auto mime = contentType.split(';').value(0).trimmed().toLower();
    const auto boundary = headerParameter(contentType, "boundary");
    if (mime != "multipart/form-data" || boundary.isEmpty() || boundary.size() > 200) {
        fail(QStringLiteral("expected multipart/form-data with a boundary"));
        return;
    }
    // The line break is part of the delimiter, so it does not end up in the data of the part
    // before it.
    delimiter_ = "\r\n--" + boundary;
    // The first delimiter may sit at the very start of the body, without the leading line break.
    pending_ = "\r\n";
}

// The first message wins; pending_ is emptied because nothing will be parsed from it any more.
void MultipartReader::fail(const QString& message) {
    if (error_.isEmpty())
        error_ = message;
    state_ = State::Failed;
    pending_.clear();
}

void MultipartReader::feed(const char* data, qsizetype size) {
    if (state_ == State::Failed)
        return;
    total_ += size;
    pending_.append(data, size);
    for (;;) {
        switch (state_) {
        case State::Preamble: {
            const auto at = pending_.indexOf(delimiter_);
            if (at < 0) {
                // Keeps a tail one byte shorter than the delimiter: for the boundary abc the
                // delimiter has 7 bytes, so the last 6 may be its beginning.
                pending_ = pending_.right(delimiter_.size() - 1);
                return;
            }
            pending_.remove(0, at + delimiter_.size());
            state_ = State::AfterDelimiter;
            break;
        }
        case State::AfterDelimiter: {
            if (pending_.size() < 2)
                return;
            // Two dashes after the boundary mark the last delimiter; otherwise the rest of the
            // line is skipped and another part begins.
            if (pending_.startsWith("--")) {
                state_ = State::Epilogue;
                break;
            }
            const auto eol = pending_.indexOf("\r\n");
            if (eol < 0) {
                if (pending_.size() > 256)
                    fail(QStringLiteral("malformed multipart delimiter line"));
                return;
            }
            pending_.remove(0, eol + 2); // transport padding after the delimiter is allowed
            // Must come before parseHeaders(), appendToPart() and closePart(), which work on
            // parts_.last().
            parts_.append(Part{});
            state_ = State::Headers;
            break;
        }
        case State::Headers: {
            const auto end = pending_.indexOf("\r\n\r\n");
            if (end < 0) {
                if (pending_.size() > kMaxHeaderBlock)
                    fail(QStringLiteral("multipart part headers too long"));
                return;
            }
            parseHeaders(pending_.left(end));
            pending_.remove(0, end + 4);
            hash_.reset();
            state_ = State::Data;
            break;
        }
        case State::Data: {
            const auto at = pending_.indexOf(delimiter_);
            if (at < 0) {
                // Hold back what could be the start of a delimiter split across two reads.
                const qsizetype safe = pending_.size() - (delimiter_.size() - 1);
                // With 100 bytes pending and a 7-byte delimiter, 94 are passed on and 6 held back.
                if (safe > 0) {
                    appendToPart(pending_.constData(), safe);
                    pending_.remove(0, safe);
                }
                return;
            }
            appendToPart(pending_.constData(), at);
            closePart();
            pending_.remove(0, at + delimiter_.size());
            state_ = State::AfterDelimiter;
            break;
        }
        case State::Epilogue:
            pending_.clear();
            return;
        case State::Failed:
            return;
        }
    }
}

void MultipartReader::finish() {
    if (state_ == State::Failed)
        return;
    // Only the closing delimiter leads to Epilogue, so another state means the body is incomplete.
    if (state_ != State::Epilogue)
        fail(QStringLiteral("multipart body ended before its closing delimiter"));
}

void MultipartReader::parseHeaders(const QByteArray& block) {
    Part& part = parts_.last();
    for (const QByteArray& line : block.split('\n')) {
        const auto colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-disposition") {
            part.name = QString::fromUtf8(headerParameter(value, "name"));
            part.filename = QString::fromUtf8(headerParameter(value, "filename"));
        } else if (name == "content-type") {
            part.contentType = QString::fromUtf8(value);
        }
    }
}

void MultipartReader::appendToPart(const char* data, qsizetype size) {
    Part& part = parts_.last();
    part.bytes += size;
    // Files are hashed and not stored. closePart() tests the same condition, and the two must stay
    // alike or a digest would be missing or taken from no data.
    if (!part.filename.isEmpty() || part.contentType == u"application/octet-stream")
        hash_.addData(QByteArrayView(data, size));
    else if (part.value.size() < kMaxFieldValue)
        part.value.append(data, std::min(size, kMaxFieldValue - part.value.size()));
}

void MultipartReader::closePart() {
    Part& part = parts_.last();
    if (!part.filename.isEmpty() || part.contentType == u"application/octet-stream")
        part.sha256 = hash_.result().toHex();
}

QJsonObject MultipartReader::toJson() const {
    QJsonArray parts;
    for (const Part& p : parts_) {
        QJsonObject o{{"name", p.name}, {"bytes", p.bytes}};
        if (!p.filename.isEmpty())
            o.insert(QStringLiteral("filename"), p.filename);
        if (!p.contentType.isEmpty())
            o.insert(QStringLiteral("content_type"), p.contentType);
        // The digest is set in closePart(), so a file part cut off midway is reported with an
        // empty value instead.
        if (!p.sha256.isEmpty())
            o.insert(QStringLiteral("sha256"), QString::fromLatin1(p.sha256));
        else
            o.insert(QStringLiteral("value"), QString::fromUtf8(p.value));
        parts.append(o);
    }
    QJsonObject o{{"parts", parts}, {"body_bytes", total_}};
    if (!error_.isEmpty())
        o.insert(QStringLiteral("error"), error_);
    return o;
}

} // namespace sim
