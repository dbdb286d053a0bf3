#pragma once

// Errors of the firmware HTTP API, with the texts the operator sees.

#include "core/util/app_exception.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <exception>
#include <optional>

// An error of a device API.
class ApiException : public AppException {
public:
    using AppException::AppException;
};

// An HTTP answer as the client received it.
struct HttpAnswer {
    int status = 0;
    QString reasonPhrase;
    QByteArray contentType; // the whole header value, as sent
    QByteArray body;
};

// A failed exchange as the HTTP client reports it: an answer outside 2xx, or no answer at all
// (refused, timed out, cancelled). Thrown inside the repository only; callers see
// AntminerApiException.
class HttpClientError : public std::exception {
public:
    explicit HttpClientError(HttpAnswer answer);
    // `message` is the client's short text for the failure (may be empty), `description` the full one.
    HttpClientError(QString message, QString description);

    const std::optional<HttpAnswer>& answer() const { return answer_; }
    const QString& message() const { return message_; }
    const QString& description() const { return description_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    std::optional<HttpAnswer> answer_;
    QString message_;
    QString description_;
    QByteArray utf8_;
};

class AntminerApiException : public ApiException {
public:
    // `error` is the answer's body (decoded JSON or text), or the full text of the failure.
    explicit AntminerApiException(QString message, QVariant error = {}, std::exception_ptr cause = nullptr);

    const QVariant& error() const { return error_; }

    // Any failure of an exchange or of reading its answer, turned into the operator's text.
    static AntminerApiException fromError(const std::exception_ptr& error);
    // An answer outside 2xx: "Unauthorized - " for 401 and 403, then the JSON "err" text when the
    // content type is exactly application/json, else "[status]: " and the body or reason phrase.
    static AntminerApiException fromResponse(const HttpAnswer& answer);

private:
    QVariant error_;
};
