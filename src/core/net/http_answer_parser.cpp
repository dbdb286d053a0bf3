#include "core/net/http_answer_parser.h"

namespace {

using AnswerFailure = HttpFetchResult::Failure;

// Whether `line` (without its CR LF) names header `name`, ignoring case; `value` gets the trimmed
// rest.
bool headerIs(QByteArrayView line, QByteArrayView name, QByteArrayView& value) {
    if (line.size() <= name.size() || line.at(name.size()) != ':')
        return false;
    if (line.first(name.size()).compare(name, Qt::CaseInsensitive) != 0)
        return false;
    value = line.sliced(name.size() + 1).trimmed();
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

enum class ChunkSize { fits, tooLarge, malformed };

// A chunk's size from its hex digits, against the `room` left for the body: a size beyond it is
// told as such however many digits it has, without computing it (no overflow).
ChunkSize readChunkSize(QByteArrayView digits, qint64 room, qint64& size) {
    if (digits.isEmpty())
        return ChunkSize::malformed;
    size = 0;
    bool over = false;
    for (const char c : digits) {
        const int digit = hexDigit(c);
        if (digit < 0)
            return ChunkSize::malformed;
        // size * 16 + digit > room
        if (!over && (room < digit || size > (room - digit) / 16))
            over = true;
        if (!over)
            size = size * 16 + digit;
    }
    return over ? ChunkSize::tooLarge : ChunkSize::fits;
}

// A body is reserved up to this at once; a larger one grows as its bytes come. A device that
// announces four megabytes and sends one byte at a time costs what it sent.
constexpr qint64 bodyReserveBytes = 64 * 1024;

} // namespace

HttpAnswerParser::State HttpAnswerParser::take(QByteArray& buffer) {
    qsizetype position = 0;
    // The bytes taken leave the buffer: all of them at once, else the part before the rest.
    const auto keepRest = [&buffer, &position] {
        if (position >= buffer.size())
            buffer.clear();
        else if (position > 0)
            buffer.remove(0, position);
    };
    while (state_ == State::reading) {
        switch (stage_) {
        case Stage::statusLine:
        case Stage::headers:
        case Stage::chunkSize:
        case Stage::chunkEnd:
        case Stage::trailers: {
            const qsizetype end = buffer.indexOf('\n', position);
            if (end < 0) {
                // One byte more for the CR that may end it.
                if (buffer.size() - position > lineLimit() + 1)
                    lineTooLong();
                else
                    keepRest();
                return state_;
            }
            QByteArrayView line(buffer.constData() + position, end - position);
            if (line.endsWith('\r'))
                line.chop(1);
            headBytes_ += end + 1 - position;
            position = end + 1;
            if (!takeLine(line))
                return state_;
            break;
        }
        case Stage::sizedBody:
        case Stage::chunkData: {
            // remaining_ never exceeds bodyRoom(): the size was checked against it.
            const qint64 take = std::min<qint64>(remaining_, buffer.size() - position);
            answer_.body.append(buffer.constData() + position, take);
            position += take;
            remaining_ -= take;
            if (remaining_ > 0) {
                keepRest();
                return state_;
            }
            if (stage_ == Stage::sizedBody) {
                complete();
                return state_;
            }
            stage_ = Stage::chunkEnd;
            break;
        }
        case Stage::untilClose: {
            const qint64 take = buffer.size() - position;
            if (take > bodyRoom()) {
                tooLarge();
                return state_;
            }
            answer_.body.append(buffer.constData() + position, take);
            position = buffer.size();
            keepRest();
            return state_;
        }
        }
    }
    return state_;
}

HttpAnswerParser::State HttpAnswerParser::close() {
    if (state_ != State::reading)
        return state_;
    if (stage_ == Stage::untilClose)
        complete();
    else
        fail(AnswerFailure::closed, QStringLiteral("Connection closed"));
    return state_;
}

qint64 HttpAnswerParser::lineLimit() const {
    return stage_ == Stage::chunkSize || stage_ == Stage::chunkEnd ? 1024 : httpFetchMaxHeadBytes;
}

void HttpAnswerParser::lineTooLong() {
    if (stage_ == Stage::statusLine || stage_ == Stage::headers || stage_ == Stage::trailers)
        fail(AnswerFailure::malformed, QStringLiteral("The head of the answer is too large"));
    else
        malformed();
}

// Returns false once the answer is complete or has failed.
bool HttpAnswerParser::takeLine(QByteArrayView line) {
    if ((stage_ == Stage::statusLine || stage_ == Stage::headers || stage_ == Stage::trailers) &&
        headBytes_ > httpFetchMaxHeadBytes) {
        fail(AnswerFailure::malformed, QStringLiteral("The head of the answer is too large"));
        return false;
    }
    // The same bound as for a line still arriving, so that how the bytes are split does not matter.
    if ((stage_ == Stage::chunkSize || stage_ == Stage::chunkEnd) && line.size() > lineLimit()) {
        malformed();
        return false;
    }
    switch (stage_) {
    case Stage::statusLine:
        return takeStatusLine(line);
    case Stage::headers:
        return takeHeader(line);
    case Stage::chunkSize:
        return takeChunkSize(line);
    case Stage::chunkEnd:
        if (!line.isEmpty()) {
            malformed();
            return false;
        }
        stage_ = Stage::chunkSize;
        return true;
    case Stage::trailers:
        if (line.isEmpty()) {
            complete();
            return false;
        }
        return true;
    default:
        return true;
    }
}

bool HttpAnswerParser::takeStatusLine(QByteArrayView line) {
    // "HTTP/1.1 200 OK"
    if (!line.startsWith("HTTP/1.") || line.size() < 12 || line.at(8) != ' ') {
        malformed();
        return false;
    }
    bool ok = false;
    const int status = line.sliced(9, 3).toInt(&ok);
    if (!ok || status < 100 || (line.size() > 12 && line.at(12) != ' ')) {
        malformed();
        return false;
    }
    answer_.status = status;
    answer_.reasonPhrase = QString::fromLatin1(line.size() > 13 ? line.sliced(13) : QByteArrayView());
    answer_.contentType.clear();
    answer_.authenticate.clear();
    contentLength_ = -1;
    chunked_ = false;
    stage_ = Stage::headers;
    return true;
}

bool HttpAnswerParser::takeHeader(QByteArrayView line) {
    if (line.isEmpty())
        return headDone();
    QByteArrayView value;
    if (headerIs(line, "content-length", value)) {
        bool ok = false;
        // Past the range of qint64 the number does not read: the answer is then not valid HTTP.
        const qint64 length = value.toLongLong(&ok);
        if (!ok || length < 0 || (contentLength_ >= 0 && contentLength_ != length)) {
            malformed();
            return false;
        }
        contentLength_ = length;
    } else if (headerIs(line, "transfer-encoding", value)) {
        const QByteArrayView last = value.sliced(value.lastIndexOf(',') + 1).trimmed();
        chunked_ = last.compare("chunked", Qt::CaseInsensitive) == 0;
        if (!chunked_) {
            // Only chunked is understood; anything else cannot be read.
            malformed();
            return false;
        }
    } else if (headerIs(line, "content-type", value)) {
        answer_.contentType = value.toByteArray();
    } else if (answer_.authenticate.isEmpty() && headerIs(line, "www-authenticate", value)) {
        answer_.authenticate = value.toByteArray();
    }
    return true;
}

bool HttpAnswerParser::headDone() {
    const int status = answer_.status;
    if (status >= 100 && status < 200) {
        // An interim answer: the real one follows.
        if (status == 101) {
            malformed();
            return false;
        }
        stage_ = Stage::statusLine;
        return true;
    }
    headBytes_ = 0;
    if (status == 204 || status == 304) {
        complete();
        return false;
    }
    if (chunked_) {
        stage_ = Stage::chunkSize;
        return true;
    }
    if (contentLength_ >= 0) {
        if (contentLength_ > maxBodyBytes_) {
            tooLarge();
            return false;
        }
        if (contentLength_ == 0) {
            complete();
            return false;
        }
        answer_.body.reserve(std::min(contentLength_, bodyReserveBytes));
        remaining_ = contentLength_;
        stage_ = Stage::sizedBody;
        return true;
    }
    stage_ = Stage::untilClose;
    return true;
}

bool HttpAnswerParser::takeChunkSize(QByteArrayView line) {
    const qsizetype extension = line.indexOf(';');
    const QByteArrayView digits = (extension < 0 ? line : line.first(extension)).trimmed();
    qint64 size = 0;
    switch (readChunkSize(digits, bodyRoom(), size)) {
    case ChunkSize::malformed:
        malformed();
        return false;
    case ChunkSize::tooLarge:
        tooLarge();
        return false;
    case ChunkSize::fits:
        break;
    }
    if (size == 0) {
        headBytes_ = 0;
        stage_ = Stage::trailers;
        return true;
    }
    remaining_ = size;
    stage_ = Stage::chunkData;
    return true;
}

void HttpAnswerParser::malformed() {
    fail(AnswerFailure::malformed, QStringLiteral("The answer is not valid HTTP"));
}

void HttpAnswerParser::tooLarge() {
    fail(AnswerFailure::tooLarge, QStringLiteral("The answer is larger than %1 bytes").arg(maxBodyBytes_));
}

void HttpAnswerParser::complete() {
    answer_.failure = AnswerFailure::none;
    answer_.error.clear();
    state_ = State::complete;
}

void HttpAnswerParser::fail(HttpFetchResult::Failure failure, QString text) {
    answer_ = HttpFetchResult{};
    answer_.failure = failure;
    answer_.error = std::move(text);
    state_ = State::failed;
}
