/*
 * Turns whatever goes wrong in an exchange into one AntminerApiException with a text for the
 * operator. fromError is the entry point: it sorts the failure by type and passes an
 * HttpClientError that carries an answer on to fromResponse, which builds the text from status,
 * content type and body. The body, decoded if it is JSON, also travels along as the exception's
 * error value.
 */
#include "core/protocol/firmware/antminer_api_exception.h"

#include "core/protocol/json/json_codec.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

// The initialisers depend on the order in which the members are declared: the message reads the
// status from answer_, the description copies the message, and utf8_ encodes the description.
// utf8_ is a member because what() returns a pointer into it.
HttpClientError::HttpClientError(HttpAnswer answer)
    : answer_(std::move(answer)), message_(QStringLiteral("HTTP status %1").arg(answer_->status)),
      description_(message_), utf8_(description_.toUtf8()) {}

HttpClientError::HttpClientError(QString message, QString description)
    : message_(std::move(message)), description_(std::move(description)), utf8_(description_.toUtf8()) {}

AntminerApiException::AntminerApiException(QString message, QVariant error, std::exception_ptr cause)
    : ApiException(std::move(message), std::move(cause)), error_(std::move(error)) {}

namespace {
// The mime type of a content-type value: before any parameter, trimmed, lower case.
QByteArray mimeTypeOf(const QByteArray& contentType) {
    // For example, "Application/JSON; charset=utf-8" becomes "application/json".
    const qsizetype semicolon = contentType.indexOf(';');
    return (semicolon < 0 ? contentType : contentType.left(semicolon)).trimmed().toLower();
}

// The body as the client hands it on: decoded when it is declared and parses as JSON, else text.
std::optional<QJsonValue> decodedJson(const HttpAnswer& answer) {
    const QByteArray mime = mimeTypeOf(answer.contentType);
    if (mime != "application/json" && !mime.endsWith("+json"))
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(answer.body, &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
}
} // namespace

AntminerApiException AntminerApiException::fromResponse(const HttpAnswer& answer) {
    const QString prefix =
        (answer.status == 401 || answer.status == 403) ? QStringLiteral("Unauthorized - ") : QString();
    const std::optional<QJsonValue> json = decodedJson(answer);
    const QVariant error = json ? json->toVariant() : QVariant(QString::fromUtf8(answer.body));

    // Only an exact "application/json" answer gets its "err" text shown as is; an "err" that is not
    // text falls back to the bracketed form rather than failing the conversion.
    if (answer.contentType == "application/json" && json && json->isObject()) {
        // The test above compares the raw header, so "application/json; charset=utf-8" takes the
        // bracketed form even with an "err" text, although its body was decoded.
        const QJsonValue err = json->toObject().value(QLatin1String("err"));
        if (err.isString())
            return AntminerApiException(prefix + err.toString(), error);
    }
    // JSON is shown in compact form whatever its spacing on the wire. With status 403, an empty
    // body and the reason "Forbidden", the result is "Unauthorized - [403]: Forbidden".
    QString body = json ? QString::fromUtf8(json::compactText(*json)) : QString::fromUtf8(answer.body);
    if (body.isEmpty())
        body = answer.reasonPhrase;
    return AntminerApiException(prefix + u'[' + QString::number(answer.status) + QStringLiteral("]: ") + body,
                                error);
}

// Rethrows the stored exception to sort it by type, so the pointer must not be null.
AntminerApiException AntminerApiException::fromError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AntminerApiException& already) {
        // Handed back unchanged, so converting an error twice does not wrap it again.
        return already;
    } catch (const HttpClientError& client) {
        if (client.answer())
            return fromResponse(*client.answer());
        // Without a short text the full description becomes the message; it is kept as the error
        // value and as the cause in either case.
        const QString message = client.message().isEmpty() ? client.description() : client.message();
        return AntminerApiException(message, client.description(),
                                    std::make_exception_ptr(AppException(client.description())));
    } catch (...) {
        // The operator sees only the generic message; the real text goes into the error value and
        // the exception itself is kept as the cause.
        const QString text = errorText(std::current_exception());
        return AntminerApiException(QStringLiteral("Unknown error"), text, std::current_exception());
    }
}
