#pragma once

#include <QString>
#include <exception>
#include <memory>

// The general error of the program. Its text form, wherever an error is shown to the operator
// (history, error lines, cards), is its message.
class AppException : public std::exception {
public:
    explicit AppException(QString message, std::exception_ptr cause = nullptr)
        : message_(std::move(message)), utf8_(message_.toUtf8()), cause_(std::move(cause)) {}

    const QString& message() const { return message_; }
    std::exception_ptr cause() const { return cause_; }
    QString toString() const { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
    std::exception_ptr cause_;
};

// Thrown by the address parser for a text that is not a valid IPv4 address.
class InvalidArgumentException : public AppException {
public:
    using AppException::AppException;
};

// Thrown when the first element of an empty sequence is asked for.
class StateException : public AppException {
public:
    using AppException::AppException;
};

// At most this many characters of an error text are shown or stored: room for an address, a
// status and a sentence of the device's own (the longest texts of our own are about 150), while a
// device's whole answer body (an HTML page, megabytes of JSON) is cut.
constexpr qsizetype errorTextMaxChars = 400;

// The text form of any error caught as std::exception_ptr: an AppException's message, a standard
// exception's what(), or a fixed text for anything else; as one line of at most errorTextMaxChars
// (control characters and line breaks dropped), since the message may be a device's answer.
QString errorText(const std::exception_ptr& error);
