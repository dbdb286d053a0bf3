#pragma once

// The reading of one HTTP/1.1 answer as its bytes arrive, apart from the socket that brings them
// (core/net/http_fetch.cpp drives it; the fuzz targets feed it bytes directly). Content-Length,
// chunked, or up to the close; interim 1xx answers are skipped. The head is bounded by
// httpFetchMaxHeadBytes, every form of body by the limit it is given: each check compares a size
// against what is left of the limit, so no sum can overflow, and a body never holds more than the
// limit, whatever sizes a device announces.

#include "core/net/http_fetch.h"

#include <QByteArray>
#include <QByteArrayView>

class HttpAnswerParser {
public:
    enum class State { reading, complete, failed };

    explicit HttpAnswerParser(qint64 maxBodyBytes) : maxBodyBytes_(maxBodyBytes) {}

    // Takes what `buffer` holds as far as it goes; the bytes taken are removed, an incomplete rest
    // stays for the next call.
    State take(QByteArray& buffer);
    // The peer closed the connection after everything take() was given: a body that runs to the
    // close is then complete, anything else fails as "Connection closed".
    State close();

    State state() const { return state_; }
    // Whether a line of the answer has been taken (a rest waiting in the caller's buffer is not).
    bool started() const { return stage_ != Stage::statusLine; }
    // The answer once complete, or the failure (Failure and text) once failed.
    HttpFetchResult& result() { return answer_; }

    // More than this need not be read before take(): it fails anything longer.
    qint64 readLimit() const { return maxBodyBytes_ + httpFetchMaxHeadBytes + 1; }

private:
    enum class Stage { statusLine, headers, sizedBody, chunkSize, chunkData, chunkEnd, trailers, untilClose };

    bool takeLine(QByteArrayView line);
    bool takeStatusLine(QByteArrayView line);
    bool takeHeader(QByteArrayView line);
    bool headDone();
    bool takeChunkSize(QByteArrayView line);
    qint64 lineLimit() const;
    void lineTooLong();
    // What the body may still grow by.
    qint64 bodyRoom() const { return maxBodyBytes_ - answer_.body.size(); }

    void complete();
    void fail(HttpFetchResult::Failure failure, QString text);
    void malformed();
    void tooLarge();

    qint64 maxBodyBytes_;
    State state_ = State::reading;
    Stage stage_ = Stage::statusLine;
    qint64 headBytes_ = 0;
    qint64 contentLength_ = -1;
    bool chunked_ = false;
    qint64 remaining_ = 0;
    HttpFetchResult answer_;
};
