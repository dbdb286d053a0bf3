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

// The text form of any error caught as std::exception_ptr: an AppException's message, a standard
// exception's what(), or a fixed text for anything else.
QString errorText(const std::exception_ptr& error);
